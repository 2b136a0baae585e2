/*
 * Holds the effect's parameter definitions beside the host's own values, and works out the value
 * or the filled-in definition for a given time. Definitions and their texts are copied in;
 * setValue, setKeys and applyChanged then alter a static value or its keys, and valueAt reads them
 * back, keys first. Every method defined here locks the one mutex, which is not recursive, so a
 * method needing another's result must get it before locking. The methods that read or write a
 * value throw std::out_of_range for an index outside the list.
 */
#include "params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelko::host {

namespace {

double StoredValue(const PF_ParamDef &def) {
    switch (def.param_type) {
    case PF_Param_CHECKBOX: return def.u.bd.value;
    case PF_Param_POPUP: return def.u.pd.value;
    case PF_Param_FLOAT_SLIDER: return def.u.fs_d.value;
    default: return 0;
    }
}

bool Holds(PF_ParamType type) { return type == PF_Param_CHECKBOX || type == PF_Param_POPUP; }

}  // namespace

void ParamStore::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.clear();
}

// A negative index or one equal to the count appends, a smaller one replaces, and a larger one is
// refused: with 3 parameters, -1 and 3 append, 1 replaces and 4 gives PF_Err_INVALID_INDEX.
// Replacing starts from a fresh HostParam, so old keyframes go too.
PF_Err ParamStore::add(PF_ParamIndex index, const PF_ParamDef &def) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostParam p;
    p.def = def;
    p.name.assign(def.name, strnlen(def.name, sizeof def.name));
    if (def.param_type == PF_Param_POPUP && def.u.pd.u.namesptr) p.choices = def.u.pd.u.namesptr;
    if (def.param_type == PF_Param_CHECKBOX && def.u.bd.u.nameptr) p.label = def.u.bd.u.nameptr;
    p.value = StoredValue(def);
    if (index < 0 || index == static_cast<PF_ParamIndex>(params_.size())) {
        params_.push_back(std::move(p));
    } else if (index < static_cast<PF_ParamIndex>(params_.size())) {
        params_[static_cast<size_t>(index)] = std::move(p);
    } else {
        return PF_Err_INVALID_INDEX;
    }
    return PF_Err_NONE;
}

int ParamStore::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(params_.size());
}

int ParamStore::findById(A_long id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts at 1 so that the input layer's id cannot match; with duplicate ids the first wins.
    for (size_t i = 1; i < params_.size(); ++i)
        if (params_[i].def.uu.id == id) return static_cast<int>(i);
    return -1;
}

int ParamStore::findByName(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name) return static_cast<int>(i);
    return -1;
}

void ParamStore::setValue(int index, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostParam &p = params_.at(static_cast<size_t>(index));
    // valueAt prefers keys to the static value, so keys left here would hide the new one.
    p.keys.clear();
    p.value = value;
}

void ParamStore::setKeys(int index, std::vector<Keyframe> keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::sort(keys.begin(), keys.end(), [](const Keyframe &a, const Keyframe &b) { return a.seconds < b.seconds; });
    params_.at(static_cast<size_t>(index)).keys = std::move(keys);
}

double ParamStore::valueAt(int index, double seconds) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const HostParam &p = params_.at(static_cast<size_t>(index));
    const auto &k = p.keys;
    if (k.empty()) return p.value;
    if (seconds <= k.front().seconds) return k.front().value;
    if (seconds >= k.back().seconds) return k.back().value;
    // The two returns above leave only times strictly between the first and last key, so hi and lo
    // both exist and the divisor below is positive. Keys (0 s, 10) and (2 s, 20) give t = 0.25 and
    // 12.5 at 0.5 s; a popup or checkbox would hold 10 until 2 s.
    auto hi = std::upper_bound(k.begin(), k.end(), seconds,
                               [](double s, const Keyframe &key) { return s < key.seconds; });
    auto lo = hi - 1;
    if (Holds(p.def.param_type)) return lo->value;
    const double t = (seconds - lo->seconds) / (hi->seconds - lo->seconds);
    return lo->value + (hi->value - lo->value) * t;
}

PF_ParamDef ParamStore::defAt(int index, double seconds) const {
    const double v = valueAt(index, seconds);
    std::lock_guard<std::mutex> lock(mutex_);
    const HostParam &p = params_.at(static_cast<size_t>(index));
    PF_ParamDef def = p.def;
    switch (def.param_type) {
    case PF_Param_CHECKBOX:
        def.u.bd.value = static_cast<PF_ParamValue>(std::lround(v));
        // Points into the store's own string, so the returned copy must be used before the
        // parameter is replaced or the list grows.
        def.u.bd.u.nameptr = p.label.c_str();
        break;
    case PF_Param_POPUP:
        def.u.pd.value = static_cast<PF_ParamValue>(std::lround(v));
        def.u.pd.u.namesptr = p.choices.c_str();
        break;
    case PF_Param_FLOAT_SLIDER: def.u.fs_d.value = v; break;
    default: break;
    }
    return def;
}

void ParamStore::applyChanged(int index, const PF_ParamDef &def, double seconds) {
    const double v = StoredValue(def);
    std::lock_guard<std::mutex> lock(mutex_);
    HostParam &p = params_.at(static_cast<size_t>(index));
    if (p.keys.empty()) {
        p.value = v;
        return;
    }
    // Finds the first key at or after the time: an equal time is overwritten, otherwise inserting
    // before it keeps the order valueAt needs. With keys at 0, 1 and 2 s, a change at 1.5 s goes
    // in before the last.
    auto it = std::find_if(p.keys.begin(), p.keys.end(), [&](const Keyframe &k) { return k.seconds >= seconds; });
    if (it != p.keys.end() && it->seconds == seconds)
        it->value = v;
    else
        p.keys.insert(it, Keyframe{seconds, v});
}

std::vector<ParamInfo> ParamStore::list() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ParamInfo> out;
    std::vector<std::string> groups;
    for (size_t i = 0; i < params_.size(); ++i) {
        const HostParam &p = params_[i];
        ParamInfo info{static_cast<int>(i), p.name, p.def.uu.id, "", 0, 0, 0, 0,
                       (p.def.ui_flags & PF_PUI_INVISIBLE) != 0, (p.def.flags & PF_ParamFlag_CANNOT_TIME_VARY) == 0,
                       groups.empty() ? std::string() : groups.back(), p.choices};
        switch (p.def.param_type) {
        case PF_Param_LAYER: info.kind = "layer"; break;
        case PF_Param_POPUP:
            info.kind = "popup";
            info.min = 1;
            info.max = p.def.u.pd.num_choices;
            info.dephault = p.def.u.pd.dephault;
            break;
        case PF_Param_CHECKBOX:
            info.kind = "checkbox";
            info.max = 1;
            info.dephault = p.def.u.bd.dephault;
            break;
        case PF_Param_FLOAT_SLIDER:
            info.kind = "slider";
            info.min = p.def.u.fs_d.valid_min;
            info.max = p.def.u.fs_d.valid_max;
            info.dephault = p.def.u.fs_d.dephault;
            info.decimals = p.def.u.fs_d.precision;
            break;
        case PF_Param_GROUP_START:
            info.kind = "group";
            groups.push_back(p.name);
            break;
        case PF_Param_GROUP_END:
            info.kind = "group end";
            if (!groups.empty()) groups.pop_back();
            // Popping first gives the end the same enclosing group as its start: for a top-level
            // group A, the start and the end report an empty group and a slider between them
            // reports A.
            info.group = groups.empty() ? std::string() : groups.back();
            break;
        default: info.kind = "other"; break;
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace pelko::host
