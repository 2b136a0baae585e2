// A host suite acquired by name and version for the lifetime of the object
// and released on every way out, exceptions included. A failed acquisition
// leaves the suite absent (null), which callers treat as the host not
// offering it.
#pragma once

#include "SPBasic.h"

namespace pelko {

template <class Suite>
class SuiteLease {
public:
    SuiteLease(SPBasicSuite *basic, const char *name, int32_t version) : basic_(basic), name_(name), version_(version) {
        const void *p = nullptr;
        if (basic_ && basic_->AcquireSuite(name_, version_, &p) == 0 && p) suite_ = static_cast<const Suite *>(p);
    }
    ~SuiteLease() {
        if (suite_) basic_->ReleaseSuite(name_, version_);
    }
    SuiteLease(const SuiteLease &) = delete;
    SuiteLease &operator=(const SuiteLease &) = delete;

    const Suite *get() const { return suite_; }
    const Suite *operator->() const { return suite_; }
    explicit operator bool() const { return suite_ != nullptr; }

private:
    SPBasicSuite *basic_;
    const char *name_;
    int32_t version_;
    const Suite *suite_ = nullptr;
};

}  // namespace pelko
