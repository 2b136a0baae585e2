// Checks that ofxapi/ lays out every record exactly as the standard does and
// names every constant as it does, against the layout facts (the generated
// tables say what to compare). Standalone, standard library only, so the
// Windows cross build runs it too, under wine, where Win64's layout counts.
// Prints one line per failure and "N passed, M failed"; non-zero on any failure.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"

namespace {

int passed = 0;
int failed = 0;

void Check(bool ok, const char *what, const char *why, long long want, long long got) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL %s: %s is %lld, the facts say %lld\n", what, why, got, want);
}

void Note(bool ok, const char *what, const char *why) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL %s: %s\n", what, why);
}

}  // namespace

#define SIZE(type, what, size, align)                                                         \
    Check(sizeof(type) == (size), what, "size", size, static_cast<long long>(sizeof(type))); \
    Check(alignof(type) == (align), what, "alignment", align, static_cast<long long>(alignof(type)))
#define MEMBER(type, member, what, offset, size)                                                   \
    Check(offsetof(type, member) == (offset), what, "offset", offset,                              \
          static_cast<long long>(offsetof(type, member)));                                         \
    Check(sizeof(static_cast<type *>(nullptr)->member) == (size), what, "size", size,              \
          static_cast<long long>(sizeof(static_cast<type *>(nullptr)->member)))
#define UNKNOWN(what) Note(false, what, "declared here but not in the facts")
#define MISSING(what) Note(false, what, "in the facts but not declared here")
#define ORDER(what, place) Note(false, what, "out of the facts' order")
#define PASS() Note(true, "", "")
#define STRING(what, value, want) Note(std::strcmp(value, want) == 0, what, "a different string from the facts'")
#define NUMBER(what, value, want) Check((value) == (want), what, "value", want, static_cast<long long>(value))

int main() {
#include "ofx_checks.inc"
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
