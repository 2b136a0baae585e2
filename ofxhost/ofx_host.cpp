/*
 * Loads one image-effect plug-in from a shared library and drives it in-process, recording
 * protocol mistakes as it renders. The handles given to the plug-in are addresses of this code's
 * own objects, and the functions in the suite tables cast them back. Those functions receive no
 * host argument, so calls that need one go through Host::Current, and image fetches also need the
 * per-thread context that Host::render installs. The order of use is constructor (load and
 * describe), createInstance, then setParam, setKeys or render, and last the destructor, which
 * destroys what is left and unloads.
 */
#include "ofxhost/ofx_host.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/module_platform.h"

namespace fs = std::filesystem;

namespace pelko::ofxhost {

const char *DepthString(Depth d) {
    switch (d) {
    case Depth::Byte: return kOfxBitDepthByte;
    case Depth::Short: return kOfxBitDepthShort;
    case Depth::Half: return kOfxBitDepthHalf;
    default: return kOfxBitDepthFloat;
    }
}

// Short and Half share the 2 that remains after Byte gives 1 and Float gives 4. A new depth of
// another size needs its own branch, or it is counted as 2 bytes.
int ChannelBytes(Depth d) { return d == Depth::Byte ? 1 : d == Depth::Float ? 4 : 2; }

// ---- properties --------------------------------------------------------------

int PropertySet::Property::dimension() const {
    // Only the vector that matches type holds values, because a change of type starts from an
    // empty Property. The default branch is the pointer case.
    switch (type) {
    case Type::Int: return static_cast<int>(ints.size());
    case Type::Double: return static_cast<int>(doubles.size());
    case Type::String: return static_cast<int>(strings.size());
    default: return static_cast<int>(pointers.size());
    }
}

// Replaces the property as a whole. Assigning a fresh Property first drops values left from
// another type, so the vector that type selects is the only filled one. The other setters follow
// the same steps.
void PropertySet::setInt(const std::string &name, std::vector<int> v) {
    std::lock_guard<std::mutex> lock(mutex);
    Property &p = props[name];
    p = Property{};
    p.type = Type::Int;
    p.ints = std::move(v);
}
void PropertySet::setDouble(const std::string &name, std::vector<double> v) {
    std::lock_guard<std::mutex> lock(mutex);
    Property &p = props[name];
    p = Property{};
    p.type = Type::Double;
    p.doubles = std::move(v);
}
void PropertySet::setString(const std::string &name, std::vector<std::string> v) {
    std::lock_guard<std::mutex> lock(mutex);
    Property &p = props[name];
    p = Property{};
    p.type = Type::String;
    p.strings = std::move(v);
}
void PropertySet::setPointer(const std::string &name, void *v) {
    std::lock_guard<std::mutex> lock(mutex);
    Property &p = props[name];
    p = Property{};
    p.type = Type::Pointer;
    // A null pointer is stored as one element too, so a later read succeeds and yields null
    // instead of failing as an unknown property.
    p.pointers = {v};
}
void PropertySet::erase(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex);
    props.erase(name);
}
// Takes no lock: the caller should hold mutex while it uses the result. Locking here would
// deadlock, since getInt and the other getters call this with the non-recursive mutex already
// held.
const PropertySet::Property *PropertySet::find(const std::string &name) const {
    const auto it = props.find(name);
    return it == props.end() ? nullptr : &it->second;
}
PropertySet::Property *PropertySet::find(const std::string &name) {
    const auto it = props.find(name);
    return it == props.end() ? nullptr : &it->second;
}
// Gives the fallback when the property is missing, has another type or is too short. There is no
// conversion between types: asking for an int where a double is stored also gives the fallback.
int PropertySet::getInt(const std::string &name, int index, int fallback) const {
    std::lock_guard<std::mutex> lock(mutex);
    const Property *p = find(name);
    return p && p->type == Type::Int && index < static_cast<int>(p->ints.size()) ? p->ints[static_cast<size_t>(index)]
                                                                                : fallback;
}
double PropertySet::getDouble(const std::string &name, int index, double fallback) const {
    std::lock_guard<std::mutex> lock(mutex);
    const Property *p = find(name);
    return p && p->type == Type::Double && index < static_cast<int>(p->doubles.size())
               ? p->doubles[static_cast<size_t>(index)]
               : fallback;
}
// Returns a copy, which stays valid after the lock is released, while propGetString hands out a
// pointer into the stored string.
std::string PropertySet::getString(const std::string &name, int index) const {
    std::lock_guard<std::mutex> lock(mutex);
    const Property *p = find(name);
    return p && p->type == Type::String && index < static_cast<int>(p->strings.size())
               ? p->strings[static_cast<size_t>(index)]
               : std::string();
}

namespace {

using Type = PropertySet::Type;

// Setting creates the property (a plug-in may set what the host did not
// list); setting index i of a shorter property grows it. Getting a missing
// property, another type or an index past the end fails, as strict hosts do.
template <class T, class Field>
OfxStatus Set(OfxPropertySetHandle h, const char *name, int index, T value, Type type, Field field) {
    if (!h || !name || index < 0) return kOfxStatErrBadHandle;
    PropertySet *set = PropertySet::From(h);
    std::lock_guard<std::mutex> lock(set->mutex);
    PropertySet::Property &p = set->props[name];
    // Storing another type discards the old values, so a property never mixes types. A property
    // just created by the lookup above gets its type the same way.
    if (p.type != type) {
        p = PropertySet::Property{};
        p.type = type;
    }
    auto &v = p.*field;
    // Grows but does not shrink. Setting index 2 of a one-element int property makes its size 3,
    // with element 1 filled in as 0.
    if (static_cast<size_t>(index) >= v.size()) v.resize(static_cast<size_t>(index) + 1);
    v[static_cast<size_t>(index)] = value;
    return kOfxStatOK;
}

template <class T, class Field>
OfxStatus Get(OfxPropertySetHandle h, const char *name, int index, T *out, Type type, Field field) {
    if (!h || !name || !out) return kOfxStatErrBadHandle;
    PropertySet *set = PropertySet::From(h);
    std::lock_guard<std::mutex> lock(set->mutex);
    PropertySet::Property *p = set->find(name);
    // The three failures stay distinct so that a plug-in can tell them apart: no such property, a
    // property of another type, and an index outside 0 to size - 1.
    if (!p) return kOfxStatErrUnknown;
    if (p->type != type) return kOfxStatErrValue;
    auto &v = p->*field;
    if (index < 0 || static_cast<size_t>(index) >= v.size()) return kOfxStatErrBadIndex;
    // Strings are handed out as a pointer into the stored std::string, without a copy. It goes
    // stale when that property is set again or erased, or when its set is destroyed.
    if constexpr (std::is_same_v<T, char *>)
        *out = v[static_cast<size_t>(index)].data();
    else
        *out = v[static_cast<size_t>(index)];
    return kOfxStatOK;
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char *n, int i, void *v) {
    return Set(h, n, i, v, Type::Pointer, &PropertySet::Property::pointers);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char *n, int i, const char *v) {
    // Null is turned away here because building a std::string from a null pointer is undefined.
    return v ? Set(h, n, i, std::string(v), Type::String, &PropertySet::Property::strings) : kOfxStatErrValue;
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char *n, int i, double v) {
    return Set(h, n, i, v, Type::Double, &PropertySet::Property::doubles);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char *n, int i, int v) {
    return Set(h, n, i, v, Type::Int, &PropertySet::Property::ints);
}
// Sets one element after another and stops at the first failure, leaving the earlier ones stored.
// The lock is taken per element, so another thread can see the array half written. Elements past
// count keep their values. The other array setters work the same way.
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char *n, int count, void *const *v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propSetPointer(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char *n, int count, const char *const *v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propSetString(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char *n, int count, const double *v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propSetDouble(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char *n, int count, const int *v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propSetInt(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char *n, int i, void **v) {
    return Get(h, n, i, v, Type::Pointer, &PropertySet::Property::pointers);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char *n, int i, char **v) {
    return Get(h, n, i, v, Type::String, &PropertySet::Property::strings);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char *n, int i, double *v) {
    return Get(h, n, i, v, Type::Double, &PropertySet::Property::doubles);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char *n, int i, int *v) {
    return Get(h, n, i, v, Type::Int, &PropertySet::Property::ints);
}
// Asking for more elements than the property has fails with kOfxStatErrBadIndex after the existing
// ones were written to v. A caller can use propGetDimension first to learn the count.
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char *n, int count, void **v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propGetPointer(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char *n, int count, char **v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propGetString(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char *n, int count, double *v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propGetDouble(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char *n, int count, int *v) {
    for (int i = 0; i < count; ++i)
        if (OfxStatus s = propGetInt(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus propReset(OfxPropertySetHandle h, const char *n) {
    if (!h || !n) return kOfxStatErrBadHandle;
    return PropertySet::From(h)->find(n) ? kOfxStatOK : kOfxStatErrUnknown;
}
OfxStatus propGetDimension(OfxPropertySetHandle h, const char *n, int *count) {
    if (!h || !n || !count) return kOfxStatErrBadHandle;
    PropertySet *set = PropertySet::From(h);
    std::lock_guard<std::mutex> lock(set->mutex);
    const PropertySet::Property *p = set->find(n);
    if (!p) return kOfxStatErrUnknown;
    *count = p->dimension();
    return kOfxStatOK;
}

// Filled by position, so the order has to follow the struct. Some entries share a signature, and
// swapping two of those would compile without a warning. The same holds for the other suite tables
// below.
const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer, propSetString, propSetDouble, propSetInt, propSetPointerN, propSetStringN,
    propSetDoubleN, propSetIntN,   propGetPointer, propGetString, propGetDouble, propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN, propReset, propGetDimension};

// ---- parameters ----------------------------------------------------------------

ParamSet *SetOf(OfxParamSetHandle h) { return reinterpret_cast<ParamSet *>(h); }
Param *ParamOf(OfxParamHandle h) { return reinterpret_cast<Param *>(h); }
// These types travel as int through the variadic calls although Param stores its value as a
// double. A type that is neither one of these nor a double can be defined but has no value to read
// or set.
bool IsIntType(const std::string &type) {
    return type == kOfxParamTypeBoolean || type == kOfxParamTypeChoice || type == "OfxParamTypeInteger";
}

OfxStatus paramDefine(OfxParamSetHandle set, const char *type, const char *name, OfxPropertySetHandle *props) {
    if (!set || !type || !name) return kOfxStatErrBadHandle;
    ParamSet *s = SetOf(set);
    // Names are unique within a set, because find returns the first match and a second parameter
    // of that name could not be reached.
    if (s->find(name)) return kOfxStatErrExists;
    auto p = std::make_unique<Param>();
    p->type = type;
    p->name = name;
    p->props.setString(kOfxParamPropType, {type});
    p->props.setString(kOfxPropName, {name});
    if (props) *props = p->props.handle();
    // The set holds pointers to Params, so the vector can grow without moving them, and the
    // handles and property sets already given out stay valid.
    s->params.push_back(std::move(p));
    return kOfxStatOK;
}
OfxStatus paramGetHandle(OfxParamSetHandle set, const char *name, OfxParamHandle *param, OfxPropertySetHandle *props) {
    if (!set || !name || !param) return kOfxStatErrBadHandle;
    Param *p = SetOf(set)->find(name);
    if (!p) return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(p);
    if (props) *props = p->props.handle();
    return kOfxStatOK;
}
OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle *props) {
    if (!set || !props) return kOfxStatErrBadHandle;
    *props = SetOf(set)->props.handle();
    return kOfxStatOK;
}
OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle *props) {
    if (!param || !props) return kOfxStatErrBadHandle;
    *props = ParamOf(param)->props.handle();
    return kOfxStatOK;
}
// Set during a render of a host whose parameter suite refuses reads.
thread_local bool RefuseParams = false;

// Reads the parameter at the given time and stores it through the one pointer left in args. The
// type decides which pointer type is taken, so it has to be tested before va_arg. The callers may
// only call va_end on args afterwards.
OfxStatus GetAt(Param *p, double time, va_list args) {
    if (RefuseParams) return kOfxStatErrUnknown;
    if (p->type == kOfxParamTypeDouble) {
        double *out = va_arg(args, double *);
        if (!out) return kOfxStatErrBadHandle;
        *out = p->at(time);
        return kOfxStatOK;
    }
    if (IsIntType(p->type)) {
        // at() steps between keys for these types, so the cast does not meet fractions that come
        // from interpolation.
        int *out = va_arg(args, int *);
        if (!out) return kOfxStatErrBadHandle;
        *out = static_cast<int>(p->at(time));
        return kOfxStatOK;
    }
    return kOfxStatErrUnsupported;
}
OfxStatus paramGetValue(OfxParamHandle param, ...) {
    if (!param) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, param);
    // A read without a time uses time 0. For a parameter with keys that is the curve at 0, not at
    // the frame being rendered.
    const OfxStatus s = GetAt(ParamOf(param), 0.0, args);
    va_end(args);
    return s;
}
OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    if (!param) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus s = GetAt(ParamOf(param), time, args);
    va_end(args);
    return s;
}
// Stores a constant value. The keys have to go as well, since at() ignores value as long as one
// key exists. For an unsupported type it returns before touching either.
OfxStatus SetFrom(Param *p, va_list args) {
    if (p->type == kOfxParamTypeDouble)
        p->value = va_arg(args, double);
    else if (IsIntType(p->type))
        p->value = va_arg(args, int);
    else
        return kOfxStatErrUnsupported;
    p->keys.clear();
    return kOfxStatOK;
}
OfxStatus paramSetValue(OfxParamHandle param, ...) {
    if (!param) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, param);
    const OfxStatus s = SetFrom(ParamOf(param), args);
    va_end(args);
    return s;
}
OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    if (!param) return kOfxStatErrBadHandle;
    Param *p = ParamOf(param);
    va_list args;
    va_start(args, time);
    double v = 0;
    OfxStatus s = kOfxStatOK;
    if (p->type == kOfxParamTypeDouble)
        v = va_arg(args, double);
    else if (IsIntType(p->type))
        v = va_arg(args, int);
    else
        s = kOfxStatErrUnsupported;
    va_end(args);
    // Adds a key, or overwrites one at exactly this time. The constant value stays stored but is
    // no longer read once a key exists.
    if (s == kOfxStatOK) p->keys[time] = v;
    return s;
}
OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramGetNumKeys(OfxParamHandle param, unsigned int *n) {
    if (!param || !n) return kOfxStatErrBadHandle;
    *n = static_cast<unsigned int>(ParamOf(param)->keys.size());
    return kOfxStatOK;
}
OfxStatus paramGetKeyTime(OfxParamHandle param, unsigned int nth, OfxTime *time) {
    if (!param || !time) return kOfxStatErrBadHandle;
    const Param *p = ParamOf(param);
    // The keys are ordered by time, so stepping nth places from the first gives the nth key; the
    // check keeps that step inside the map.
    if (nth >= p->keys.size()) return kOfxStatErrBadIndex;
    *time = std::next(p->keys.begin(), nth)->first;
    return kOfxStatOK;
}
OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int *) { return kOfxStatFailed; }
OfxStatus paramDeleteKey(OfxParamHandle param, OfxTime time) {
    if (!param) return kOfxStatErrBadHandle;
    // The time has to equal the key's time exactly. With a key at 1.0, deleting 1.0001 removes
    // nothing and gives kOfxStatErrBadIndex.
    return ParamOf(param)->keys.erase(time) ? kOfxStatOK : kOfxStatErrBadIndex;
}
OfxStatus paramDeleteAllKeys(OfxParamHandle param) {
    if (!param) return kOfxStatErrBadHandle;
    ParamOf(param)->keys.clear();
    return kOfxStatOK;
}
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD *) { return kOfxStatErrUnsupported; }
// Begin and end only check the handle. The setters between them take effect at once, and nothing
// is grouped.
OfxStatus paramEditBegin(OfxParamSetHandle set, const char *) { return set ? kOfxStatOK : kOfxStatErrBadHandle; }
OfxStatus paramEditEnd(OfxParamSetHandle set) { return set ? kOfxStatOK : kOfxStatErrBadHandle; }

const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,      paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,     paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,  paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,        paramEditBegin,     paramEditEnd};

// ---- image effects ---------------------------------------------------------------

Effect *EffectOf(OfxImageEffectHandle h) { return reinterpret_cast<Effect *>(h); }
Clip *ClipOf(OfxImageClipHandle h) { return reinterpret_cast<Clip *>(h); }

OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle *props) {
    if (!effect || !props) return kOfxStatErrBadHandle;
    *props = EffectOf(effect)->props.handle();
    return kOfxStatOK;
}
OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle *set) {
    if (!effect || !set) return kOfxStatErrBadHandle;
    *set = reinterpret_cast<OfxParamSetHandle>(&EffectOf(effect)->params);
    return kOfxStatOK;
}
OfxStatus clipDefine(OfxImageEffectHandle effect, const char *name, OfxPropertySetHandle *props) {
    if (!effect || !name) return kOfxStatErrBadHandle;
    Effect *e = EffectOf(effect);
    // Clips are defined on descriptors; an instance gets copies of them in createInstance.
    if (e->instance) return kOfxStatErrBadHandle;
    auto &clip = e->clips[name];
    // Defining the same name again keeps the existing Clip, so handles and property sets given out
    // for it earlier stay valid.
    if (!clip) clip = std::make_unique<Clip>();
    clip->name = name;
    clip->effect = e;
    clip->props.setString(kOfxPropName, {name});
    if (props) *props = clip->props.handle();
    return kOfxStatOK;
}
OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char *name, OfxImageClipHandle *clip,
                        OfxPropertySetHandle *props) {
    if (!effect || !name || !clip) return kOfxStatErrBadHandle;
    Effect *e = EffectOf(effect);
    const auto it = e->clips.find(name);
    if (it == e->clips.end()) return kOfxStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
    if (props) *props = it->second->props.handle();
    return kOfxStatOK;
}
OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle *props) {
    if (!clip || !props) return kOfxStatErrBadHandle;
    *props = ClipOf(clip)->props.handle();
    return kOfxStatOK;
}
// The region argument is ignored and the whole image is returned. The work happens in
// Host::getImage, which needs a render to be active on the calling thread.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD *, OfxPropertySetHandle *image) {
    if (!clip || !image || !Host::Current) return kOfxStatErrBadHandle;
    return Host::Current.load()->getImage(ClipOf(clip), time, image);
}
OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
    if (!image || !Host::Current) return kOfxStatErrBadHandle;
    return Host::Current.load()->releaseImage(image);
}
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD *bounds) {
    if (!clip || !bounds) return kOfxStatErrBadHandle;
    // Width and height are the two properties that render stores on the clip before it calls an
    // action; the rectangle starts at 0, 0.
    const PropertySet &p = ClipOf(clip)->props;
    *bounds = {0, 0, p.getDouble("PelkoTestWidth"), p.getDouble("PelkoTestHeight")};
    return kOfxStatOK;
}
// Zero tells the plug-in to carry on, so a render here is not interrupted.
int abortRender(OfxImageEffectHandle) { return 0; }
// Allocation is refused, so no memory handle exists, and the three calls below can answer
// kOfxStatErrBadHandle whatever they are given.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle *) { return kOfxStatErrMemory; }
OfxStatus imageMemoryFree(OfxImageMemoryHandle) { return kOfxStatErrBadHandle; }
OfxStatus imageMemoryLock(OfxImageMemoryHandle, void **) { return kOfxStatErrBadHandle; }
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) { return kOfxStatErrBadHandle; }

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,    getParamSet,  clipDefine,      clipGetHandle,   clipGetPropertySet,
    clipGetImage,      clipReleaseImage, clipGetRegionOfDefinition, abortRender, imageMemoryAlloc,
    imageMemoryFree,   imageMemoryLock, imageMemoryUnlock};

// ---- threads and memory ------------------------------------------------------------

thread_local unsigned int ThreadIndex = 0;
// Both variables are per thread and are set at the start of a worker in multiThread. A thread not
// started there keeps index 0 and counts as not spawned.
thread_local bool Spawned = false;
unsigned int ThreadCount = 3;

OfxStatus multiThread(OfxThreadFunctionV1 *func, unsigned int n, void *arg) {
    if (!func) return kOfxStatErrBadHandle;
    // One thread or none runs the function directly on the caller's thread, which therefore still
    // counts as not spawned and keeps its own index.
    if (n <= 1) {
        func(0, 1, arg);
        return kOfxStatOK;
    }
    std::vector<std::thread> threads;
    // Starts exactly n threads, even if that is more than multiThreadNumCPUs reports. The lambda
    // copies i, so a worker keeps its own index while the loop moves on.
    for (unsigned int i = 0; i < n; ++i)
        threads.emplace_back([=] {
            ThreadIndex = i;
            Spawned = true;
            func(i, n, arg);
        });
    // The join makes the call blocking: when it returns, the work is finished and arg is no longer
    // in use.
    for (std::thread &t : threads) t.join();
    return kOfxStatOK;
}
OfxStatus multiThreadNumCPUs(unsigned int *n) {
    if (!n) return kOfxStatErrBadHandle;
    *n = ThreadCount;
    return kOfxStatOK;
}
OfxStatus multiThreadIndex(unsigned int *i) {
    if (!i) return kOfxStatErrBadHandle;
    *i = ThreadIndex;
    return kOfxStatOK;
}
int multiThreadIsSpawnedThread() { return Spawned ? 1 : 0; }
OfxStatus mutexCreate(OfxMutexHandle *m, int) {
    if (!m) return kOfxStatErrBadHandle;
    *m = reinterpret_cast<OfxMutexHandle>(new std::recursive_mutex);
    return kOfxStatOK;
}
OfxStatus mutexDestroy(const OfxMutexHandle m) {
    delete reinterpret_cast<std::recursive_mutex *>(m);
    return kOfxStatOK;
}
OfxStatus mutexLock(const OfxMutexHandle m) {
    reinterpret_cast<std::recursive_mutex *>(m)->lock();
    return kOfxStatOK;
}
OfxStatus mutexUnLock(const OfxMutexHandle m) {
    reinterpret_cast<std::recursive_mutex *>(m)->unlock();
    return kOfxStatOK;
}
OfxStatus mutexTryLock(const OfxMutexHandle m) {
    // A try fails when another thread holds the mutex; the owning thread succeeds and adds one
    // level.
    return reinterpret_cast<std::recursive_mutex *>(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}
const OfxMultiThreadSuiteV1 kMultiThreadSuite = {multiThread, multiThreadNumCPUs, multiThreadIndex,
                                                 multiThreadIsSpawnedThread, mutexCreate, mutexDestroy,
                                                 mutexLock, mutexUnLock, mutexTryLock};

OfxStatus memoryAlloc(void *, size_t n, void **out) {
    if (!out) return kOfxStatErrBadHandle;
    *out = std::malloc(n ? n : 1);
    return *out ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus memoryFree(void *p) {
    std::free(p);
    return kOfxStatOK;
}
const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

// The plain C entry that the plug-in gets in ofxHost. It has no host to refer to, so it asks the
// current one and gives null when there is none.
const void *FetchSuite(OfxPropertySetHandle, const char *name, int version) {
    return Host::Current ? Host::Current.load()->fetchSuite(name, version) : nullptr;
}

// Replaces the target's properties wholesale, so anything specific to the target has to be set
// after the copy. Only the source is locked: the callers pass a target that they have just created
// and not yet shared.
void CopyProps(const PropertySet &from, PropertySet &to) {
    std::lock_guard<std::mutex> lock(from.mutex);
    to.props = from.props;
}

}  // namespace

// The host that suite calls are routed to. It is set by the constructor, createInstance, setParam
// and render, so with several hosts alive the one that did any of these last receives the calls.
std::atomic<Host *> Host::Current{nullptr};

// Without keys the value is constant. Before the first key and after the last, the nearest key's
// value is held, so nothing is extrapolated.
double Param::at(double time) const {
    if (keys.empty()) return value;
    const auto after = keys.lower_bound(time);
    if (after == keys.begin()) return after->second;
    if (after == keys.end()) return std::prev(after)->second;
    if (after->first == time) return after->second;
    const auto before = std::prev(after);
    // Booleans and choices hold the earlier key's value until the next key, since a blend such as
    // choice 1.5 has no meaning.
    if (type != kOfxParamTypeDouble) return before->second;
    // Linear between the neighbours. With keys 0 -> 10 and 10 -> 20, time 2.5 gives f = 0.25 and
    // 12.5. The divisor cannot be zero, as two keys in the map have different times.
    const double f = (time - before->first) / (after->first - before->first);
    return before->second + (after->second - before->second) * f;
}

Param *ParamSet::find(const std::string &name) const {
    for (const auto &p : params)
        if (p->name == name) return p.get();
    return nullptr;
}

const char *ArchFolder() {
#if defined(_WIN32)
    return "Win64";
#else
    return "Linux-x86-64";
#endif
}

// Walks the folders in searchPath and returns the binaries of the bundles found there for this
// platform, sorted. Entries that are empty or not folders are skipped, as is a bundle without a
// binary for this platform.
std::vector<std::string> FindPluginBinaries(const std::string &searchPath) {
#if defined(_WIN32)
    const char separator = ';';
#else
    const char separator = ':';
#endif
    std::vector<std::string> found;
    size_t start = 0;
    while (start <= searchPath.size()) {
        // A missing separator gives npos, which min turns into the end of the string. "a:b" gives
        // "a" with the next start at 2, then "b" with the next start at 4, which exceeds the
        // length 3 and ends the loop.
        const size_t end = std::min(searchPath.find(separator, start), searchPath.size());
        const fs::path root = searchPath.substr(start, end - start);
        start = end + 1;
        std::error_code ec;
        if (root.empty() || !fs::is_directory(root, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Names that begin with '@' are skipped, and such a folder is not descended into, so
            // bundles below it stay hidden.
            if (!name.empty() && name[0] == '@') {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            const std::string suffix = ".ofx.bundle";
            // The length test comes first because size() is unsigned and the subtraction would
            // wrap for short names. It also turns away a folder called just ".ofx.bundle", which
            // leaves no name for the binary.
            if (!it->is_directory(ec) || name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // The inside of a bundle is not searched. Blur.ofx.bundle leads directly to Contents,
            // the platform folder and then Blur.ofx.
            it.disable_recursion_pending();
            const fs::path binary = it->path() / "Contents" / ArchFolder() /
                                    (name.substr(0, name.size() - suffix.size()) + ".ofx");
            if (fs::is_regular_file(binary, ec)) found.push_back(binary.string());
        }
    }
    // Directory iteration has no defined order. Sorting makes the result repeatable, which matters
    // to the Host constructor, since it takes the first entry.
    std::sort(found.begin(), found.end());
    return found;
}

// One image lent to the plug-in. It owns the pixels that the data property points into, so it has
// to stay in images_, at a fixed address, until it is released.
struct Host::Image {
    PropertySet props;
    std::vector<uint8_t> storage;
    Picture *writeBack = nullptr;  // the output: read back into the render's picture
    RenderContext *owner = nullptr;
    uint8_t *top = nullptr;        // first byte of the top row in storage
    int32_t stride = 0;            // bytes from one row to the next going down
};

// What getImage needs to know about the render in progress. It lives on render's stack and borrows
// the source, the output picture and the log from render's caller, so it is valid only during that
// call.
struct Host::RenderContext {
    double time = 0;
    double scale = 1;
    const SourceFn *source = nullptr;
    Depth depth = Depth::Byte;
    int components = 4;
    Picture *output = nullptr;
    int32_t width = 0, height = 0;
    RenderLog *log = nullptr;
    std::atomic<int> outstanding{0};  // images of this render not given back yet
};
namespace {
// Per thread, so renders on different threads do not mix. Threads started by multiThread see null
// here, and a fetch from one of them fails.
thread_local Host::RenderContext *ThisRender = nullptr;
}
Host::RenderContext *Host::context() { return ThisRender; }

// Turns path into a binary, loads it and takes the plug-in through load, describe and
// describe-in-context. path may be a bundle folder, a folder that contains bundles, or the binary
// itself. Failures are thrown as OfxHostError.
Host::Host(const std::string &path, HostOptions options) : options_(std::move(options)) {
    std::string binary = path;
    std::error_code ec;
    const std::string suffix = ".ofx.bundle";
    // With a trailing slash the last path component is empty, so the folder's name is taken from
    // the parent path instead.
    const std::string folder = fs::path(path).filename().string().empty() ? fs::path(path).parent_path().filename().string()
                                                                          : fs::path(path).filename().string();
    if (fs::is_directory(path, ec) && folder.size() > suffix.size() &&
        folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0) {
        binary = (fs::path(path) / "Contents" / ArchFolder() / (folder.substr(0, folder.size() - suffix.size()) + ".ofx"))
                     .string();
    } else if (fs::is_directory(path, ec)) {
        const std::vector<std::string> found = FindPluginBinaries(path);
        if (found.empty()) throw OfxHostError("no plug-in bundle under " + path);
        binary = found.front();
    }
    std::string error;
    library_ = host::platform::OpenLibrary(binary, &error);
    if (!library_) throw OfxHostError("cannot load " + binary + ": " + error);
    auto count = reinterpret_cast<int (*)()>(host::platform::FindSymbol(library_, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxPlugin *(*)(int)>(host::platform::FindSymbol(library_, "OfxGetPlugin"));
    if (!count || !get) throw OfxHostError(binary + " exports no OfxGetNumberOfPlugins or OfxGetPlugin");
    // Only the plug-in at index 0 is used, even if the binary holds more.
    if (count() < 1) throw OfxHostError(binary + " holds no plug-in");
    plugin_ = get(0);
    if (!plugin_ || !plugin_->pluginApi || std::strcmp(plugin_->pluginApi, kOfxImageEffectPluginApi) != 0 ||
        plugin_->apiVersion != kOfxImageEffectPluginApiVersion || !plugin_->mainEntry)
        throw OfxHostError(binary + ": not an image effect plug-in of API version 1");

    // Has to come before setHost and the load action, because the plug-in may fetch suites in
    // either, and FetchSuite gives null without a current host.
    Current = this;
    ThreadCount = options_.threads;
    hostProps.setString(kOfxPropType, {kOfxTypeImageEffectHost});
    hostProps.setString(kOfxPropName, {"example.pelko.testhost"});
    hostProps.setString(kOfxPropLabel, {"Pelko test host"});
    hostProps.setInt(kOfxImageEffectPropTemporalClipAccess, {options_.temporalAccess ? 1 : 0});
    hostProps.setInt(kOfxImageEffectPropSupportsTiles, {1});
    hostProps.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    hostProps.setString(kOfxImageEffectPropSupportedPixelDepths,
                        {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthHalf, kOfxBitDepthFloat});
    hostProps.setString(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA, kOfxImageComponentRGB});
    hostProps.setString(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    // The host properties are complete before the plug-in receives the struct, so they can be read
    // already inside setHost. ofxHost is a member, as the plug-in keeps the pointer beyond this
    // call.
    ofxHost.host = hostProps.handle();
    ofxHost.fetchSuite = FetchSuite;
    if (plugin_->setHost) plugin_->setHost(&ofxHost);

    // Load may also answer kOfxStatReplyDefault, meaning it had nothing to do. The describe
    // actions below have to answer OK, since their results are needed.
    if (OfxStatus s = plugin_->mainEntry(kOfxActionLoad, nullptr, nullptr, nullptr); s != kOfxStatOK && s != kOfxStatReplyDefault)
        throw OfxHostError("load action failed, status " + std::to_string(s));
    descriptor_ = std::make_unique<Effect>();
    descriptor_->props.setString(kOfxPropType, {kOfxTypeImageEffect});
    // Three steps up from the binary, past the platform folder and Contents, is the bundle folder
    // itself.
    descriptor_->props.setString(kOfxPluginPropFilePath, {fs::path(binary).parent_path().parent_path().parent_path().string()});
    if (OfxStatus s = callAction(kOfxActionDescribe, descriptor_.get(), nullptr, nullptr); s != kOfxStatOK)
        throw OfxHostError("describe action failed, status " + std::to_string(s));
    context_ = std::make_unique<Effect>();
    // The in-context descriptor starts with what describe set on the general one. Only the
    // properties are carried over, so parameters and clips for instances have to be defined during
    // the action that follows.
    CopyProps(descriptor_->props, context_->props);
    context_->props.setString(kOfxImageEffectPropContext, {kOfxImageEffectContextFilter});
    PropertySet in;
    in.setString(kOfxImageEffectPropContext, {kOfxImageEffectContextFilter});
    if (OfxStatus s = callAction(kOfxImageEffectActionDescribeInContext, context_.get(), &in, nullptr); s != kOfxStatOK)
        throw OfxHostError("describe-in-context action failed, status " + std::to_string(s));
}

Host::~Host() {
    // Instances go before the unload action, because the plug-in has to be loaded to free its
    // instance data. The null test skips places emptied by destroyInstance.
    for (auto &instance : instances_)
        if (instance) callAction(kOfxActionDestroyInstance, instance.get(), nullptr, nullptr);
    instances_.clear();
    if (plugin_) plugin_->mainEntry(kOfxActionUnload, nullptr, nullptr, nullptr);
    // Clears Current only if it still names this host, so a newer one stays current. The exchange
    // writes into its first argument on failure, hence the local copy of this.
    Host *self = this;
    Current.compare_exchange_strong(self, nullptr);
    // The library stays loaded: its thread-locals may still be torn down.
}

const void *Host::fetchSuite(const char *name, int version) {
    if (!name || version != 1) return nullptr;
    if (std::strcmp(name, kOfxPropertySuite) == 0) return &kPropertySuite;
    if (std::strcmp(name, kOfxImageEffectSuite) == 0) return &kImageEffectSuite;
    if (std::strcmp(name, kOfxParameterSuite) == 0) return &kParameterSuite;
    // With threads set to 0 the host behaves like one that offers no threading suite, and the
    // plug-in has to manage without it.
    if (std::strcmp(name, kOfxMultiThreadSuite) == 0) return options_.threads ? &kMultiThreadSuite : nullptr;
    if (std::strcmp(name, kOfxMemorySuite) == 0) return &kMemorySuite;
    return nullptr;
}

// The effect's address itself is passed as the handle, which EffectOf turns back. Argument sets
// may be null and are passed on as null.
OfxStatus Host::callAction(const char *action, Effect *effect, PropertySet *inArgs, PropertySet *outArgs) {
    return plugin_->mainEntry(action, effect, inArgs ? inArgs->handle() : nullptr, outArgs ? outArgs->handle() : nullptr);
}

// Builds an effect from the in-context descriptor and lets the plug-in attach its own data to it.
// The host keeps ownership; the returned pointer is valid until destroyInstance or the host's
// destructor. Later changes to the instance do not reach the descriptor.
Effect *Host::createInstance() {
    Current = this;
    auto e = std::make_unique<Effect>();
    e->instance = true;
    CopyProps(context_->props, e->props);
    // These follow the copy because it would overwrite them. The type now says instance, and the
    // instance data pointer starts as null until the plug-in sets it.
    e->props.setString(kOfxPropType, {kOfxTypeImageEffectInstance});
    e->props.setString(kOfxImageEffectPropContext, {kOfxImageEffectContextFilter});
    e->props.setPointer(kOfxPropInstanceData, nullptr);
    for (const auto &[name, clip] : context_->clips) {
        auto c = std::make_unique<Clip>();
        c->name = name;
        c->effect = e.get();
        CopyProps(clip->props, c->props);
        c->props.setString(kOfxPropType, {kOfxTypeClip});
        c->props.setInt(kOfxImageClipPropConnected, {1});
        e->clips[name] = std::move(c);
    }
    for (const auto &p : context_->params.params) {
        auto q = std::make_unique<Param>();
        q->type = p->type;
        q->name = p->name;
        CopyProps(p->props, q->props);
        const bool isDouble = p->type == kOfxParamTypeDouble;
        // The default has to be read with the getter of its own type, since the property getters
        // do not convert. Types without an int default get getInt's fallback.
        q->value = isDouble ? p->props.getDouble(kOfxParamPropDefault) : p->props.getInt(kOfxParamPropDefault);
        e->params.params.push_back(std::move(q));
    }
    Effect *raw = e.get();
    instances_.push_back(std::move(e));
    const OfxStatus s = callAction(kOfxActionCreateInstance, raw, nullptr, nullptr);
    if (s != kOfxStatOK) {
        // The new instance is still the last element, so this removes just that one. No destroy
        // action is sent, because the plug-in did not complete the creation.
        instances_.pop_back();
        throw OfxHostError("create-instance action answered " + std::to_string(s) + ", not OK");
    }
    return raw;
}

void Host::destroyInstance(Effect *instance) {
    for (auto &e : instances_)
        if (e.get() == instance) {
            callAction(kOfxActionDestroyInstance, instance, nullptr, nullptr);
            // Frees the effect after the action, which may still use it, and leaves a null in the
            // vector. A pointer that is not in the list is ignored.
            e.reset();
        }
}

// Stores the value first and then sends the instance-changed action, so the plug-in reads the new
// value when it reacts. userEdit only selects the reason it is told. The plug-in's status is
// returned, not thrown.
OfxStatus Host::setParam(Effect *instance, const std::string &name, double value, bool userEdit) {
    Current = this;
    Param *p = instance->params.find(name);
    if (!p) throw OfxHostError("no parameter " + name);
    // A remaining key would hide the new constant value from at().
    p->keys.clear();
    p->value = value;
    PropertySet in;
    in.setString(kOfxPropType, {kOfxTypeParameter});
    in.setString(kOfxPropName, {name});
    in.setString(kOfxPropChangeReason, {userEdit ? kOfxChangeUserEdited : kOfxChangePluginEdited});
    in.setDouble(kOfxPropTime, {0.0});
    in.setDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    return callAction(kOfxActionInstanceChanged, instance, &in, nullptr);
}

// Replaces the keys without telling the plug-in: unlike setParam, this sends no action. An empty
// map brings the constant value back into effect.
void Host::setKeys(Effect *instance, const std::string &name, std::map<double, double> keys) {
    Param *p = instance->params.find(name);
    if (!p) throw OfxHostError("no parameter " + name);
    p->keys = std::move(keys);
}

double Host::param(Effect *instance, const std::string &name, double time) const {
    const Param *p = instance->params.find(name);
    if (!p) throw OfxHostError("no parameter " + name);
    return p->at(time);
}

// Counts across the renders of this host, while a context's outstanding counts those of a single
// render.
size_t Host::outstandingImages() {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    return images_.size();
}

// Lends the plug-in a copy of a source frame or a blank output image. The failure returns come
// before anything is registered, so a failed fetch needs no release.
OfxStatus Host::getImage(Clip *clip, double time, OfxPropertySetHandle *out) {
    RenderContext *r = ThisRender;
    if (!r) return kOfxStatFailed;  // only renders fetch here
    auto image = std::make_unique<Image>();
    const bool isOutput = clip->name == kOfxImageEffectOutputClipName;
    Picture picture;
    if (isOutput) {
        // The output exists only for the time being rendered, compared exactly.
        if (time != r->time) return kOfxStatFailed;
        picture.width = r->width;
        picture.height = r->height;
        picture.depth = r->depth;
        picture.components = r->components;
        // Output pixels the plug-in leaves alone come back as 0xcd bytes, which sets them apart
        // from the zeros that render puts into the picture beforehand.
        picture.pixels.assign(static_cast<size_t>(picture.rowBytes()) * static_cast<size_t>(picture.height), 0xcd);
        image->writeBack = r->output;
    } else {
        if (r->log) r->log->fetchedTimes.push_back(time);
        // A fetch outside the announced range is logged but still served. The check is skipped if
        // the plug-in did not answer the frames-needed action with OK.
        if (r->log && r->log->framesNeededStatus == kOfxStatOK &&
            (time < r->log->neededFirst || time > r->log->neededLast))
            r->log->protocolErrors.push_back("fetched time " + std::to_string(time) + " outside the frames needed");
        double t = time;
        // Without temporal access another time either fails or, with otherTimesGiveCurrent,
        // quietly yields the current frame. The log above keeps the time that was asked for.
        if (!options_.temporalAccess && time != r->time) {
            if (!options_.otherTimesGiveCurrent) return kOfxStatFailed;
            t = r->time;
        }
        // Rounds to the nearest frame: 2.5 gives 3. floor is needed for negative times: -1.2
        // becomes -0.7 and then -1, while the cast alone would give 0.
        const int64_t frame = static_cast<int64_t>(std::floor(t + 0.5));
        if (options_.failingFrames.count(frame)) return kOfxStatFailed;
        if (options_.limitFrameRange && (frame < options_.firstFrame || frame > options_.lastFrame)) return kOfxStatFailed;
        // The source fills in the picture including its size, which the code below relies on for
        // the bounds and the storage.
        if (!(*r->source)(frame, r->scale, r->depth, r->components, picture)) return kOfxStatFailed;
        // The same frame at the same scale gives the same identifier on a later fetch, so a
        // plug-in that caches by it would reuse its result. Changing idSalt makes the identifiers
        // differ.
        if (options_.uniqueIds)
            image->props.setString(kOfxImagePropUniqueIdentifier,
                                   {"frame " + std::to_string(frame) + " scale " + std::to_string(r->scale) + options_.idSalt});
    }
    // The standard's layout: rows bottom to top from the data pointer.
    const int32_t rowBytes = picture.rowBytes() + options_.rowPadding;
    image->storage.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(picture.height), 0);
    uint8_t *data;
    int32_t signedRowBytes;
    if (options_.negativeRowBytes) {
        // Memory top row first: the bottom row is last, and going up is going back.
        image->top = image->storage.data();
        image->stride = rowBytes;
        // Example with 3 rows of 12 bytes and 4 of padding: a row takes 16 and storage 48. top is
        // byte 0 with stride 16, while data is byte 32 with row bytes -16, so adding the row bytes
        // still moves up the picture.
        data = image->storage.data() + static_cast<size_t>(picture.height - 1) * static_cast<size_t>(rowBytes);
        signedRowBytes = -rowBytes;
    } else {
        // The same picture the other way round: data is byte 0 with row bytes 16, and top is byte
        // 32 with stride -16.
        image->top = image->storage.data() + static_cast<size_t>(picture.height - 1) * static_cast<size_t>(rowBytes);
        image->stride = -rowBytes;
        data = image->storage.data();
        signedRowBytes = rowBytes;
    }
    // Picture rows are packed and run top to bottom, so top and stride place them correctly in
    // both layouts. The 64-bit product keeps the sign and cannot overflow. Padding bytes stay
    // zero.
    for (int32_t y = 0; y < picture.height; ++y)
        std::memcpy(image->top + static_cast<int64_t>(y) * image->stride,
                    picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.rowBytes()),
                    static_cast<size_t>(picture.rowBytes()));
    PropertySet &p = image->props;
    p.setString(kOfxPropType, {kOfxTypeImage});
    p.setPointer(kOfxImagePropData, data);
    p.setInt(kOfxImagePropBounds, {0, 0, picture.width, picture.height});
    p.setInt(kOfxImagePropRegionOfDefinition, {0, 0, picture.width, picture.height});
    p.setInt(kOfxImagePropRowBytes, {signedRowBytes});
    p.setString(kOfxImageEffectPropPixelDepth, {DepthString(picture.depth)});
    p.setString(kOfxImageEffectPropComponents,
                {picture.components == 4 ? kOfxImageComponentRGBA : kOfxImageComponentRGB});
    // The output is labelled unpremultiplied whatever the option says; the option affects source
    // images.
    p.setString(kOfxImageEffectPropPreMultiplication,
                {isOutput || !options_.premultiplied ? kOfxImageUnPreMultiplied : kOfxImagePreMultiplied});
    p.setDouble(kOfxImageEffectPropRenderScale, {r->scale, r->scale});
    p.setDouble(kOfxImagePropPixelAspectRatio, {1.0});
    p.setString(kOfxImagePropField, {kOfxImageFieldNone});
    *out = p.handle();
    image->owner = r;
    ++r->outstanding;
    std::lock_guard<std::mutex> lock(imagesMutex_);
    // Keyed by the address of the property set, which is what the plug-in hands back as its
    // handle. Moving the pointer into the map does not move the Image, so that address and the
    // data pointer stay valid.
    images_[&p] = std::move(image);
    return kOfxStatOK;
}

// Takes the image out of the map and, for the output, copies its pixels into the render's picture.
// Until then nothing the plug-in wrote is visible in that picture.
OfxStatus Host::releaseImage(OfxPropertySetHandle handle) {
    std::unique_ptr<Image> image;
    {
        std::lock_guard<std::mutex> lock(imagesMutex_);
        // Only the lookup and removal are locked; the copy below runs without the lock. A second
        // release of the same image no longer finds it, so it is logged when a render is active on
        // this thread, and refused.
        const auto it = images_.find(PropertySet::From(handle));
        if (it == images_.end()) {
            if (ThisRender && ThisRender->log) ThisRender->log->protocolErrors.push_back("release of an unknown image");
            return kOfxStatErrBadHandle;
        }
        image = std::move(it->second);
        images_.erase(it);
    }
    // Counts down on the render that fetched the image, found through the image and not through
    // ThisRender, so a worker thread may release it as well.
    --image->owner->outstanding;
    if (image->writeBack) {
        Picture &out = *image->writeBack;
        const int32_t rowBytes = out.rowBytes();
        // The reverse of the copy in getImage: padding is dropped and rows end up top to bottom.
        for (int32_t y = 0; y < out.height; ++y)
            std::memcpy(out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes),
                        image->top + static_cast<int64_t>(y) * image->stride, static_cast<size_t>(rowBytes));
    }
    return kOfxStatOK;
}

// Asks the plug-in which frames it needs and then has it render one frame into out. The plug-in's
// status is returned, while protocol mistakes go only to the log, so a caller that passes no log
// does not see them. A log used again keeps the entries of earlier renders.
OfxStatus Host::render(Effect *instance, double time, const SourceFn &source, int32_t width, int32_t height, Depth depth,
                       int components, double scale, Picture &out, RenderLog *log) {
    RenderLog own;
    if (!log) log = &own;
    Current = this;  // the suites serve the host that renders
    // Rounds up so that a partly covered pixel is kept: a width of 101 at scale 0.5 gives 50.5 and
    // so 51. The result is at least 1, even for a width of 0.
    const int32_t w = std::max(1, static_cast<int32_t>(std::ceil(width * scale)));
    const int32_t h = std::max(1, static_cast<int32_t>(std::ceil(height * scale)));
    for (const char *name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        PropertySet &c = instance->clips.at(name)->props;
        c.setString(kOfxImageEffectPropPixelDepth, {DepthString(depth)});
        c.setString(kOfxImageEffectPropComponents, {components == 4 ? kOfxImageComponentRGBA : kOfxImageComponentRGB});
        c.setDouble("PelkoTestWidth", {static_cast<double>(w)});
        c.setDouble("PelkoTestHeight", {static_cast<double>(h)});
        if (options_.limitFrameRange)
            c.setDouble(kOfxImageEffectPropFrameRange,
                        {static_cast<double>(options_.firstFrame), static_cast<double>(options_.lastFrame)});
        else
            c.erase(kOfxImageEffectPropFrameRange);
    }
    out = Picture{};
    out.width = w;
    out.height = h;
    out.depth = depth;
    out.components = components;
    // Has to be allocated before the actions run, since releasing the output image copies into
    // these pixels. A plug-in that does not fetch and release its output leaves them zero.
    out.pixels.assign(static_cast<size_t>(out.rowBytes()) * static_cast<size_t>(h), 0);

    RenderContext context;
    context.time = time;
    context.scale = scale;
    context.source = &source;
    context.depth = depth;
    context.components = components;
    context.output = &out;
    context.width = w;
    context.height = h;
    context.log = log;
    // From here on suite calls on this thread can fetch images.
    ThisRender = &context;

    PropertySet in, needed;
    in.setDouble(kOfxPropTime, {time});
    in.setDouble(kOfxImageEffectPropRenderScale, {scale, scale});
    // The property name carries the clip name at its end, here "Source", so that one argument set
    // can hold a range for more than one clip.
    const std::string rangeName = std::string("OfxImageClipPropFrameRange_") + kOfxImageEffectSimpleSourceClipName;
    // Prefilled with the current time, so a plug-in that answers OK without setting a range asks
    // for just this frame.
    needed.setDouble(rangeName, {time, time});
    log->framesNeededStatus = callAction(kOfxImageEffectActionGetFramesNeeded, instance, &in, &needed);
    if (log->framesNeededStatus == kOfxStatOK) {
        // Reads the first pair only; time stands in for an element that is missing or of another
        // type.
        log->neededFirst = needed.getDouble(rangeName, 0, time);
        log->neededLast = needed.getDouble(rangeName, 1, time);
    } else {
        log->neededFirst = log->neededLast = time;  // the default: the current frame only
    }
    // The render action gets the same argument set, so time and scale are already in it. The
    // window covers the whole output.
    in.setString(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.setInt(kOfxImageEffectPropRenderWindow, {0, 0, w, h});
    in.setInt(kOfxImageEffectPropSequentialRenderStatus, {0});
    in.setInt(kOfxImageEffectPropInteractiveRenderStatus, {0});
    in.setInt(kOfxImageEffectPropRenderQualityDraft, {0});
    // Switched on after the frames-needed action, so reads are refused only while the render
    // action runs, and only on this thread.
    RefuseParams = options_.failParamReads;
    log->renderStatus = callAction(kOfxImageEffectActionRender, instance, &in, nullptr);
    RefuseParams = false;
    // Cleared before returning, because context is about to go out of scope and a later fetch must
    // fail instead of reaching it.
    ThisRender = nullptr;
    // Catches images still held when the action ended. An output among them has not been copied
    // into out.
    if (context.outstanding != 0)
        log->protocolErrors.push_back("images not released before the render action returned");
    return log->renderStatus;
}

}  // namespace pelko::ofxhost
