// The effect's diagnostic log ("PelkoCRT.log" in $TMPDIR), kept private to
// this run so the render loop can see a frame the effect could not render:
// the effect then falls back to a plain copy of its input and logs a line,
// and a plain copy must never be delivered as a rendered frame. The lines
// are appended to the user's own log when the run ends, so nothing is lost
// for support.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pelko::cli {

class EffectLog {
public:
    // Points $TMPDIR at a private folder; call before any thread starts.
    EffectLog();
    // Relays the lines to the user's log and removes the folder.
    ~EffectLog();
    EffectLog(const EffectLog &) = delete;
    EffectLog &operator=(const EffectLog &) = delete;

    // Lines written since the last call, without their time stamps.
    std::vector<std::string> newLines();
    // Lines that report a failure the effect absorbed ("" when none).
    static bool IsFailure(const std::string &line);

    static EffectLog *Current();  // null when not started

private:
    std::string dir_, savedTmp_;
    bool hadTmp_ = false;
    uint64_t offset_ = 0;
    std::mutex mutex_;
};

}  // namespace pelko::cli
