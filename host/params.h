// The host's parameter store: definitions as the effect added them, and a
// value per parameter that may be keyframed over time. Sliders interpolate
// linearly between keys; checkboxes and popups hold the last key's value.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "AE_Effect.h"

namespace pelko::host {

struct Keyframe {
    double seconds;
    double value;
};

struct HostParam {
    PF_ParamDef def{};      // as added; names and choice texts point into the strings below
    std::string name;
    std::string choices;    // popup choice text, copied: the effect's text dies with its setup call
    std::string label;      // checkbox label
    double value = 0;       // value when there are no keyframes
    std::vector<Keyframe> keys;  // sorted by time
};

// A parameter as tools list it.
struct ParamInfo {
    int index;
    std::string name;
    A_long id;
    std::string kind;  // "layer", "popup", "slider", "checkbox", "group", "group end"
    double min, max, dephault;
    int decimals;
    bool hidden;
    bool canTimeVary;
    std::string group;  // enclosing group's name, "" at top level
    std::string choices;
};

class ParamStore {
public:
    void clear();
    // Appends (index -1) or replaces a definition; the host's own input
    // layer is parameter 0.
    PF_Err add(PF_ParamIndex index, const PF_ParamDef &def);
    int size() const;
    HostParam &at(int index) { return params_.at(static_cast<size_t>(index)); }
    const HostParam &at(int index) const { return params_.at(static_cast<size_t>(index)); }
    int findById(A_long id) const;
    int findByName(const std::string &name) const;

    void setValue(int index, double value);  // clears keyframes
    void setKeys(int index, std::vector<Keyframe> keys);
    double valueAt(int index, double seconds) const;
    // A copy of the definition with its value at that time filled in.
    PF_ParamDef defAt(int index, double seconds) const;
    // Writes a value the effect changed into the store, as a host applies
    // user-changed values: at the current time when keyframed, else statically.
    void applyChanged(int index, const PF_ParamDef &def, double seconds);

    std::vector<ParamInfo> list() const;

private:
    mutable std::mutex mutex_;
    std::vector<HostParam> params_;
};

}  // namespace pelko::host
