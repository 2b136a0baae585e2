// A small host of the image-effect plug-in standard, written from its facts,
// for tests and for pelko-ofx-host: it finds a bundle by the standard's
// search rules, loads and describes the plug-in, creates an instance, sets
// parameters, and renders frames of a clip with the plug-in's temporal
// fetches at every depth. Hostile on request: no temporal access, fetches
// that fail, a clip shorter than the times asked, negative row bytes,
// render scales, renders at once on one instance, unknown actions. It
// records what a strict host would complain about (images not given back,
// times fetched outside the frames the plug-in said it needs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"

namespace pelko::ofxhost {

enum class Depth { Byte, Short, Half, Float };
const char *DepthString(Depth d);
int ChannelBytes(Depth d);

// A picture in the standard's channel order (R, G, B[, A]), rows top first,
// tightly packed.
struct Picture {
    int32_t width = 0, height = 0;
    Depth depth = Depth::Byte;
    int32_t components = 4;
    std::vector<uint8_t> pixels;
    int32_t rowBytes() const { return width * components * ChannelBytes(depth); }
};

// A property set: named, typed, multi-dimensional values.
class PropertySet {
public:
    enum class Type { Int, Double, String, Pointer };
    struct Property {
        Type type = Type::Int;
        std::vector<int> ints;
        std::vector<double> doubles;
        std::vector<std::string> strings;
        std::vector<void *> pointers;
        int dimension() const;
    };
    void setInt(const std::string &name, std::vector<int> v);
    void setDouble(const std::string &name, std::vector<double> v);
    void setString(const std::string &name, std::vector<std::string> v);
    void setPointer(const std::string &name, void *v);
    void erase(const std::string &name);
    const Property *find(const std::string &name) const;
    Property *find(const std::string &name);
    int getInt(const std::string &name, int index = 0, int fallback = 0) const;
    double getDouble(const std::string &name, int index = 0, double fallback = 0) const;
    std::string getString(const std::string &name, int index = 0) const;
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropertySet *From(OfxPropertySetHandle h) { return reinterpret_cast<PropertySet *>(h); }

    std::map<std::string, Property> props;
    mutable std::mutex mutex;  // plug-ins read and write from render threads
};

struct Param {
    std::string type, name;
    PropertySet props;
    std::map<double, double> keys;  // value by time; empty: `value` at every time
    double value = 0;
    double at(double time) const;  // linear between keys for doubles, held for the rest
};

struct ParamSet {
    PropertySet props;
    std::vector<std::unique_ptr<Param>> params;  // in definition order
    Param *find(const std::string &name) const;
};

struct Effect;
struct Clip {
    std::string name;
    Effect *effect = nullptr;
    PropertySet props;
};

struct Effect {
    PropertySet props;
    ParamSet params;
    std::map<std::string, std::unique_ptr<Clip>> clips;
    bool instance = false;
};

struct HostOptions {
    bool temporalAccess = true;  // what the host says and does
    // Without temporal access, a fetch at another time gives the current
    // picture (true) or fails (false), as hosts do either.
    bool otherTimesGiveCurrent = true;
    std::set<int64_t> failingFrames;   // fetches of these frames fail
    bool limitFrameRange = false;      // the clip has images only in [firstFrame, lastFrame]
    int64_t firstFrame = 0, lastFrame = 0;
    bool negativeRowBytes = false;     // images stored top row first, data at the bottom row
    int32_t rowPadding = 0;            // extra bytes at the end of every row
    bool premultiplied = true;
    unsigned threads = 3;              // the multithread suite's CPUs; 0: no multithread suite
    bool uniqueIds = true;             // images carry a unique identifier
    std::string idSalt;                // part of every identifier: changing it is an upstream change
    bool failParamReads = false;       // the render action's parameter reads are refused
};

// What the host saw during a render.
struct RenderLog {
    OfxStatus framesNeededStatus = kOfxStatReplyDefault;
    double neededFirst = 0, neededLast = 0;
    OfxStatus renderStatus = kOfxStatFailed;
    std::vector<double> fetchedTimes;  // source fetches, in order
    std::vector<std::string> protocolErrors;
};

// The source: picture of frame `frame` at `scale` of full size; false when
// there is none (the fetch fails).
using SourceFn = std::function<bool(int64_t frame, double scale, Depth depth, int components, Picture &out)>;

class OfxHostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bundles under each folder of a search path (':' or ';' separated as the
// platform has it), recursively, skipping names that start with '@': the
// binary of each, at Contents/<arch>/<name>.ofx.
std::vector<std::string> FindPluginBinaries(const std::string &searchPath);
const char *ArchFolder();

class Host {
public:
    // Loads the binary (a bundle folder is searched), checks the plug-in's
    // API, loads and describes it in the filter context. Throws OfxHostError.
    Host(const std::string &path, HostOptions options = {});
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    const OfxPlugin &plugin() const { return *plugin_; }
    Effect &descriptor() { return *descriptor_; }
    Effect &contextDescriptor() { return *context_; }
    HostOptions &options() { return options_; }

    // Creates an instance from the filter context's description.
    Effect *createInstance();
    void destroyInstance(Effect *instance);
    OfxStatus callAction(const char *action, Effect *effect, PropertySet *inArgs, PropertySet *outArgs);

    // Sets a parameter's value (at every time), then tells the plug-in as a
    // user's edit; keys replace the value with keyframes.
    OfxStatus setParam(Effect *instance, const std::string &name, double value, bool userEdit = true);
    void setKeys(Effect *instance, const std::string &name, std::map<double, double> keys);
    double param(Effect *instance, const std::string &name, double time = 0) const;

    // Renders the frame at `time` from `source` into out (the output clip's
    // size at `scale`). The frames-needed action runs first; every fetch is
    // checked against it.
    OfxStatus render(Effect *instance, double time, const SourceFn &source, int32_t width, int32_t height,
                     Depth depth, int components, double scale, Picture &out, RenderLog *log = nullptr);

    // Images fetched and not given back yet.
    size_t outstandingImages();

    // Host side of the suites (public for the C callbacks).
    struct RenderContext;
    static std::atomic<Host *> Current;  // the host whose render or call is running
    OfxHost ofxHost{};
    PropertySet hostProps;
    const void *fetchSuite(const char *name, int version);
    OfxStatus getImage(Clip *clip, double time, OfxPropertySetHandle *image);
    OfxStatus releaseImage(OfxPropertySetHandle image);
    RenderContext *context();

private:
    HostOptions options_;
    void *library_ = nullptr;
    OfxPlugin *plugin_ = nullptr;
    std::unique_ptr<Effect> descriptor_, context_;
    std::vector<std::unique_ptr<Effect>> instances_;
    std::mutex imagesMutex_;
    struct Image;
    std::map<PropertySet *, std::unique_ptr<Image>> images_;
};

}  // namespace pelko::ofxhost
