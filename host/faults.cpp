/*
 * Keeps one fault and one call counter per named point behind a mutex, so callbacks on different
 * threads can ask whether this call should fail.
 */
#include "faults.h"

#include <new>

namespace pelko::host {

void Faults::inject(const std::string &point, Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[point] = fault;
}

// The counts in calls_ survive; only the faults go.
void Faults::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

std::optional<Fault> Faults::take(const std::string &point) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_[point]++;
    auto it = faults_.find(point);
    if (it == faults_.end()) return std::nullopt;
    Fault &f = it->second;
    // With skip 2 and times 1, the first two calls only lower skip, the third fires and lowers
    // times to 0, and later calls pass. A negative times is not lowered, so it keeps firing.
    if (f.skip > 0) {
        f.skip--;
        return std::nullopt;
    }
    if (f.times == 0) return std::nullopt;
    if (f.times > 0) f.times--;
    return f;
}

PF_Err Faults::hit(const std::string &point) {
    const std::optional<Fault> fire = take(point);
    if (!fire) return PF_Err_NONE;
    switch (fire->kind) {
    case Fault::ThrowInt: throw static_cast<int>(fire->code);
    case Fault::ThrowBadAlloc: throw std::bad_alloc();
    case Fault::Error:
    case Fault::CallWithNullRefcon: break;
    }
    return fire->code;
}

int Faults::calls(const std::string &point) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = calls_.find(point);
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace pelko::host
