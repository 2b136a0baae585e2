/*
 * Passes a job through the host's C callback as an untyped pointer, turning exceptions into error
 * codes.
 */
#include "render/band_runner.h"

#include "base/log.h"

namespace pelko {

PF_Err BandCallback(void *refcon, A_long /*threadIndex*/, A_long i, A_long /*iterations*/) {
    try {
        const BandJob *job = static_cast<const BandJob *>(refcon);
        if (!job || !*job) throw std::bad_function_call();
        (*job)(i);
        return PF_Err_NONE;
    } catch (...) {
        try {
            LogMessage("exception in a render band");
        } catch (...) {
        }
        return PF_Err_OUT_OF_MEMORY;
    }
}

BandRunner MakeBandRunner(const PF_Iterate8Suite1 &suite, PF_Err &bandError) {
    // Both captures are references, so the suite and bandError must outlive the runner.
    return [&suite, &bandError](int32_t n, const BandJob &job) {
        if (n <= 0 || bandError != PF_Err_NONE) return;
        // The cast only satisfies the untyped refcon; BandCallback restores the const.
        bandError = suite.iterate_generic(n, const_cast<BandJob *>(&job), BandCallback);
    };
}

}  // namespace pelko
