// Fault injection: any host call can be made to fail with an error code,
// throw an int, or throw std::bad_alloc, on chosen calls; the iteration
// suite can also be made to misbehave the way a broken host would.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "AE_Effect.h"

namespace pelko::host {

struct Fault {
    // CallWithNullRefcon: "iterate_generic" only; the host calls the band
    // callback for every index with a null refcon instead of the effect's.
    enum Kind { Error, ThrowInt, ThrowBadAlloc, CallWithNullRefcon };
    Kind kind = Error;
    PF_Err code = PF_Err_INTERNAL_STRUCT_DAMAGED;
    int skip = 0;    // let this many calls through first
    int times = -1;  // then fail this many calls; -1: every later call
};

// Names of the injection points are the callback names ("add_param",
// "checkout_param", "checkin_param", "abort", "sprintf", "copy",
// "AEGP_RegisterWithAEGP", "checkout_layer", "checkout_layer_pixels",
// "checkin_layer_pixels", "checkout_output", "PF_GetPixelFormat",
// "iterate_generic", ...) and "AcquireSuite:<suite name>"; some take a
// suffix for one parameter index or checkout id ("checkout_param:<index>",
// "checkout_layer:<id>", "checkout_layer_pixels:<id>").
class Faults {
public:
    void inject(const std::string &point, Fault fault);
    void clear();
    // Called at the start of every host callback: returns the error to
    // answer (0 to proceed) or throws. Counts the call.
    PF_Err hit(const std::string &point);
    // Counts the call like hit and hands back the fault that fires now, if
    // any, without acting on it: for callbacks with kinds of their own.
    std::optional<Fault> take(const std::string &point);
    int calls(const std::string &point) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, int> calls_;
};

}  // namespace pelko::host
