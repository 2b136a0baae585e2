/*
 * Plays the host side of an effect plug-in: it sends commands to the module's entry point and
 * answers the calls the effect makes back. OpenCommand fills a CommandContext and the in_data that
 * points to it; callbacks reach that context through effect_ref, or through tlsCurrent where their
 * signature carries no reference. Suite acquisitions, parameter checkouts and misuse go into the
 * context's ledger, and check turns what is left open after the command into violations on the
 * Host. OpenEffect runs the start-up order: registration, global setup, parameter setup.
 */
#include "host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "AE_GeneralPlug.h"
#include "unimplemented.h"

namespace pelko::host {

namespace {

// Suite functions get no effect_ref, so this is their way to the running command. On a thread that
// has not entered CurrentScope it is null, and AcquireSuite answers not found.
thread_local CommandContext *tlsCurrent = nullptr;

void RecordViolation(void *ctx, const std::string &text) {
    auto *c = static_cast<CommandContext *>(ctx);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->ledger.errors.push_back(text);
}

// Makes the context current on this thread for the duration of a command,
// and the calls of slots the host does not offer its errors.
struct CurrentScope {
    // Commands can nest when host code sends one from inside another, so the outer context is kept
    // and put back, also when the entry throws.
    CommandContext *previous;
    ViolationScope violations;
    explicit CurrentScope(CommandContext *ctx) : previous(tlsCurrent), violations(ctx, RecordViolation) {
        tlsCurrent = ctx;
    }
    ~CurrentScope() { tlsCurrent = previous; }
};

// The version is part of the key, so two versions of one suite are balanced separately.
std::string SuiteKey(const char *name, int32_t version) {
    return std::string(name ? name : "(null)") + " v" + std::to_string(version);
}

// ---- basic suite -----------------------------------------------------------

SPErr AcquireSuite(const char *name, int32_t version, const void **suite) {
    CommandContext *ctx = tlsCurrent;
    if (!ctx || !name || !suite) return kSPSuiteNotFoundError;
    // The fault name leaves out the version, so one fault covers all versions of a suite. It is
    // asked before the ledger is touched, so a refused acquisition needs no release.
    if (PF_Err err = ctx->host->faults().hit(std::string("AcquireSuite:") + name)) return err;
    const void *table = ctx->host->suites().find(name, version);
    if (!table) return kSPSuiteNotFoundError;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ctx->ledger.suites[SuiteKey(name, version)]++;
    *suite = table;
    return kSPNoError;
}

SPErr ReleaseSuite(const char *name, int32_t version) {
    CommandContext *ctx = tlsCurrent;
    if (!ctx) return kSPSuiteNotFoundError;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // A suite that was not acquired gets a zero entry here and falls into the error branch; check
    // passes over entries at zero.
    int &n = ctx->ledger.suites[SuiteKey(name, version)];
    if (n <= 0) {
        ctx->ledger.errors.push_back("released " + SuiteKey(name, version) + " without acquiring it");
        return kSPSuiteNotFoundError;
    }
    --n;
    return kSPNoError;
}

SPBoolean IsEqual(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
SPErr AllocateBlock(size_t size, void **block) {
    *block = std::malloc(size);
    return *block ? SPErr{kSPNoError} : SPErr{PF_Err_OUT_OF_MEMORY};
}
SPErr FreeBlock(void *block) {
    std::free(block);
    return kSPNoError;
}
SPErr ReallocateBlock(void *block, size_t size, void **out) {
    // When memory runs out, realloc leaves the old block valid and out is not written, so the
    // caller still owns block.
    void *p = std::realloc(block, size);
    if (!p) return PF_Err_OUT_OF_MEMORY;
    *out = p;
    return kSPNoError;
}
SPErr Undefined() { return kSPSuiteNotFoundError; }

// Filled by position, so the order must match the fields of SPBasicSuite.
SPBasicSuite basicSuiteTable = {AcquireSuite, ReleaseSuite, IsEqual, AllocateBlock, FreeBlock, ReallocateBlock,
                                Undefined};

// ---- AEGP utility suite ----------------------------------------------------


A_Err RegisterWithAEGP(AEGP_GlobalRefcon, const A_char *, AEGP_PluginID *id) {
    CommandContext *ctx = tlsCurrent;
    if (!ctx || !id) return A_Err_PARAMETER;
    if (PF_Err err = ctx->host->faults().hit("AEGP_RegisterWithAEGP")) return err;
    *id = ctx->host->aegpId();
    return A_Err_NONE;
}

const AEGP_UtilitySuite6 utilitySuiteTable = MakeHostTable<AEGP_UtilitySuite6, HostTable::UtilitySuite>(
    [](AEGP_UtilitySuite6 &t) { t.AEGP_RegisterWithAEGP = RegisterWithAEGP; });

// ---- utility callbacks -----------------------------------------------------

A_long HostSprintf(A_char *buffer, const A_char *format, ...) {
    // A fault is answered as a negative count, the way sprintf reports failure. With no current
    // command the text is still formatted.
    if (CommandContext *ctx = tlsCurrent)
        if (PF_Err err = ctx->host->faults().hit("sprintf")) return -err;
    std::va_list args;
    va_start(args, format);
    // The only buffer an effect formats into is out_data->return_msg.
    const int n = std::vsnprintf(buffer, sizeof(PF_OutData::return_msg), format, args);
    va_end(args);
    return n;
}

// Worlds are known by address, in one registry for the whole process. ForgetWorld must run before
// an address is reused, or an unregistered world there would inherit the old entry.
std::mutex worldsMutex;
std::map<const PF_EffectWorld *, std::pair<PF_PixelFormat, int>> worlds;

int BytesPerPixel(const PF_EffectWorld &w) {
    PF_PixelFormat reported = 0;
    int bytes = 0;
    if (FindWorld(&w, &reported, &bytes)) return bytes;
    // A world the host did not hand out: guessed from its row length.
    if (w.width <= 0) return 4;
    // Row padding can push the quotient up, so it is rounded down to a known size: 100 pixels in
    // 900 bytes give 9 and count as 8, and 100 in 560 give 5 and count as 4.
    const int fromRowbytes = w.rowbytes / w.width;
    return fromRowbytes >= 16 ? 16 : fromRowbytes >= 8 ? 8 : 4;
}

// Copies the top-left overlap of the two worlds and ignores both rectangles. Pixels are not
// converted, so worlds with different pixel sizes are refused.
PF_Err HostCopy(PF_ProgPtr ref, PF_EffectWorld *src, PF_EffectWorld *dst, PF_Rect *, PF_Rect *) {
    CommandContext *ctx = Host::FromRef(ref);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->host->faults().hit("copy")) return err;
    if (!src || !dst || !src->data || !dst->data) return PF_Err_BAD_CALLBACK_PARAM;
    const int bpp = BytesPerPixel(*src);
    if (bpp != BytesPerPixel(*dst)) return PF_Err_BAD_CALLBACK_PARAM;
    const A_long w = std::min(src->width, dst->width), h = std::min(src->height, dst->height);
    // Goes row by row because the two strides may differ; the offset is widened before multiplying
    // so that large worlds do not overflow 32 bits.
    for (A_long y = 0; y < h; ++y)
        std::memcpy(static_cast<char *>(dst->data) + static_cast<ptrdiff_t>(y) * dst->rowbytes,
                    static_cast<const char *>(src->data) + static_cast<ptrdiff_t>(y) * src->rowbytes,
                    static_cast<size_t>(w) * static_cast<size_t>(bpp));
    return PF_Err_NONE;
}

PF_UtilCallbacks utilCallbacks = MakeHostTable<PF_UtilCallbacks, HostTable::Util>([](PF_UtilCallbacks &t) {
    t.copy = HostCopy;
    t.ansi.sprintf = HostSprintf;
    t.ansi.unused_longA = 0;
    t.reserved = 0;
});

// ---- interaction callbacks -------------------------------------------------

PF_Err CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                     PF_ParamDef *param) {
    CommandContext *ctx = Host::FromRef(ref);
    if (!ctx || !param) return PF_Err_BAD_CALLBACK_PARAM;
    // A fault on the general name returns before the per-index name is asked, so that call is not
    // counted under the index.
    if (PF_Err err = ctx->host->faults().hit("checkout_param")) return err;
    if (PF_Err err = ctx->host->faults().hit("checkout_param:" + std::to_string(index))) return err;
    (void)step;
    // A zero scale is refused along with a bad index, since the next step divides by it. The
    // quotient is the time the parameter is read at: time 50 at scale 25 gives 2.0.
    if (index < 0 || index >= ctx->host->params().size() || scale == 0) return PF_Err_INVALID_INDEX;
    *param = ctx->host->params().defAt(index, static_cast<double>(time) / scale);
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // Counted by the address of the caller's struct, so the effect must check in the same
    // PF_ParamDef it checked out into. Checking out into it twice needs two check-ins.
    ctx->ledger.params[param]++;
    return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr ref, PF_ParamDef *param) {
    CommandContext *ctx = Host::FromRef(ref);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->host->faults().hit("checkin_param")) return err;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    auto it = ctx->ledger.params.find(param);
    if (it == ctx->ledger.params.end() || it->second <= 0) {
        ctx->ledger.errors.push_back("checked in a parameter that was not checked out");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (--it->second == 0) ctx->ledger.params.erase(it);
    return PF_Err_NONE;
}

PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    CommandContext *ctx = Host::FromRef(ref);
    if (!ctx || !def) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->host->faults().hit("add_param")) return err;
    // The parameter count is taken when parameter setup succeeds, so a parameter added during
    // another command would be missing from it. The call is refused and recorded.
    if (ctx->cmd != PF_Cmd_PARAMS_SETUP) {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->ledger.errors.push_back("add_param outside parameter setup");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return ctx->host->params().add(index, *def);
}

PF_Err Abort(PF_ProgPtr ref) {
    CommandContext *ctx = Host::FromRef(ref);
    if (!ctx) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = ctx->host->faults().hit("abort")) return err;
    return ctx->host->cancelRequested() ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

const PF_InteractCallbacks interactCallbacks =
    MakeHostTable<PF_InteractCallbacks, HostTable::Interact>([](PF_InteractCallbacks &t) {
        t.checkout_param = CheckoutParam;
        t.checkin_param = CheckinParam;
        t.add_param = AddParam;
        t.abort = Abort;
        std::fill(std::begin(t.reserved_str), std::end(t.reserved_str), nullptr);
        std::fill(std::begin(t.reserved), std::end(t.reserved), nullptr);
    });

// Starts a command: the context every callback finds through effect_ref, and
// in_data as the host fills it for a command at a time.
PF_InData OpenCommand(Host &host, CommandContext &ctx, PF_Cmd cmd, A_long time) {
    ctx.host = &host;
    ctx.cmd = cmd;
    ctx.time = time;
    ctx.step = host.config().timeStep;
    ctx.scale = host.config().timeScale;

    PF_InData in{};
    in.inter = interactCallbacks;
    in.utils = &utilCallbacks;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&ctx);
    in.quality = 1;
    in.version = {PF_PLUG_IN_VERSION, PF_PLUG_IN_SUBVERS};
    in.num_params = host.numParams();
    in.current_time = time;
    in.time_step = ctx.step;
    in.local_time_step = ctx.step;
    in.time_scale = ctx.scale;
    in.downsample_x = {1, 1};
    in.downsample_y = {1, 1};
    in.pixel_aspect_ratio = {1, 1};
    in.pica_basicP = host.basicSuite();
    return in;
}

}  // namespace

// ---- registry ----------------------------------------------------------------

void RegisterWorld(const PF_EffectWorld *world, PF_PixelFormat reported, int bytesPerPixel) {
    std::lock_guard<std::mutex> lock(worldsMutex);
    worlds[world] = {reported, bytesPerPixel};
}

void ForgetWorld(const PF_EffectWorld *world) {
    std::lock_guard<std::mutex> lock(worldsMutex);
    worlds.erase(world);
}

bool FindWorld(const PF_EffectWorld *world, PF_PixelFormat *reported, int *bytesPerPixel) {
    std::lock_guard<std::mutex> lock(worldsMutex);
    auto it = worlds.find(world);
    if (it == worlds.end()) return false;
    *reported = it->second.first;
    *bytesPerPixel = it->second.second;
    return true;
}

// Keeps only the pointer, so table must outlive its entry and any use an effect makes of it after
// acquiring. Adding the same name and version again replaces it.
void SuiteRegistry::add(const std::string &name, int32_t version, const void *table) {
    std::lock_guard<std::mutex> lock(mutex_);
    tables_[{name, version}] = table;
}

// Drops all versions of the name. An effect that already holds a table keeps its pointer, and
// ReleaseSuite still works because it goes by the ledger.
void SuiteRegistry::remove(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = tables_.begin(); it != tables_.end();)
        it = it->first.first == name ? tables_.erase(it) : std::next(it);
}

const void *SuiteRegistry::find(const std::string &name, int32_t version) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tables_.find({name, version});
    return it == tables_.end() ? nullptr : it->second;
}

// ---- host --------------------------------------------------------------------

Host::Host(Module &module, HostConfig config) : module_(module), config_(std::move(config)) {
    suites_.add(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6, &utilitySuiteTable);
}

Host::~Host() = default;

SPBasicSuite *Host::basicSuite() { return &basicSuiteTable; }

CommandContext *Host::Current() { return tlsCurrent; }

// Applies to commands opened afterwards. scale must not be zero: userChangedParam divides by it
// and CheckoutParam refuses it.
void Host::setTimeBase(A_u_long scale, A_long step) {
    config_.timeScale = scale;
    config_.timeStep = step;
}

PF_Err Host::registerPlugin() { return module_.registerPlugin(basicSuite(), config_.name.c_str(), "1.0"); }

PF_Err Host::send(PF_Cmd cmd, A_long time, PF_ParamDef **params, PF_LayerDef *output, void *extra,
                  PF_OutData *outData, void *render, const std::function<void(PF_InData &)> &prepare) {
    CommandContext ctx;
    PF_InData in = OpenCommand(*this, ctx, cmd, time);
    ctx.render = render;
    if (prepare) prepare(in);
    if (beforeSend) beforeSend(cmd, in, extra);
    // prepare may have changed the time base in in_data, so ctx is brought in line with what the
    // effect will see.
    ctx.step = in.time_step;
    ctx.scale = in.time_scale;

    PF_OutData localOut{};
    PF_OutData *out = outData ? outData : &localOut;
    PF_Err err;
    {
        // Closes before afterCommand and check, so neither runs with this command current.
        // afterCommand comes first and sees the ledger before it is judged.
        CurrentScope scope(&ctx);
        err = module_.entry()(cmd, &in, out, params, output, extra);
    }
    if (afterCommand) afterCommand(ctx);
    check(ctx);
    return err;
}

// Runs host code as if inside a command: callbacks work and the ledger is checked, but the
// module's entry and the hooks of send are not called. in_data and the context behind it end with
// the call, so fn must not keep pointers to them.
PF_Err Host::withInData(A_long time, const std::function<PF_Err(PF_InData &)> &fn, PF_Cmd cmd) {
    CommandContext ctx;
    PF_InData in = OpenCommand(*this, ctx, cmd, time);
    PF_Err err;
    {
        CurrentScope scope(&ctx);
        err = fn(in);
    }
    check(ctx);
    return err;
}

// Reads the ledger without its lock, so threads the effect started must be done with ctx by now. A
// suite acquired twice and released once leaves 1 and is reported; a balanced one leaves 0 and is
// passed over.
void Host::check(CommandContext &ctx) {
    const std::string where = "command " + std::to_string(ctx.cmd) + ": ";
    for (const auto &[suite, n] : ctx.ledger.suites)
        if (n != 0) addViolation(where + suite + " acquired " + std::to_string(n) + " more times than released");
    for (const auto &[def, n] : ctx.ledger.params)
        if (n != 0) addViolation(where + std::to_string(n) + " parameter checkout(s) never checked in");
    for (const auto &[id, n] : ctx.ledger.layers)
        if (n != 0) addViolation(where + "layer checkout id " + std::to_string(id) + " never checked in");
    if (ctx.ledger.profiles != 0)
        addViolation(where + std::to_string(ctx.ledger.profiles) + " colour profile(s) never disposed");
    for (const auto &e : ctx.ledger.errors) addViolation(where + e);
}

void Host::addViolation(const std::string &text) {
    std::lock_guard<std::mutex> lock(violationsMutex_);
    violations_.push_back(text);
}

// The host's list is swapped for an empty one under the lock, so a violation added meanwhile lands
// in this result or the next. Those from TakeUnattributedViolations come last.
std::vector<std::string> Host::takeViolations() {
    std::vector<std::string> outside = TakeUnattributedViolations();
    std::lock_guard<std::mutex> lock(violationsMutex_);
    std::vector<std::string> all = std::exchange(violations_, {});
    all.insert(all.end(), outside.begin(), outside.end());
    return all;
}

void Host::showMessage(const std::string &text) {
    std::lock_guard<std::mutex> lock(violationsMutex_);
    messages_.push_back(text);
}

std::vector<std::string> Host::takeMessages() {
    std::lock_guard<std::mutex> lock(violationsMutex_);
    return std::exchange(messages_, {});
}

PF_Err Host::about(std::string *text) {
    PF_OutData out{};
    const PF_Err err = send(PF_Cmd_ABOUT, 0, nullptr, nullptr, nullptr, &out);
    // return_msg has no terminator if the effect fills it completely, so the length is capped at
    // the buffer size.
    if (text) *text = std::string(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
    return err;
}

PF_Err Host::globalSetup(PF_OutData *answered) {
    PF_OutData out{};
    const PF_Err err = send(PF_Cmd_GLOBAL_SETUP, 0, nullptr, nullptr, nullptr, &out);
    if (answered) *answered = out;
    return err;
}

PF_Err Host::paramsSetup() {
    // Starting empty lets setup be repeated without piling up parameters, and puts the input layer
    // ahead of what the effect adds.
    params_.clear();
    PF_ParamDef input{};
    input.param_type = PF_Param_LAYER;
    std::strcpy(input.name, "Input");
    params_.add(-1, input);
    PF_OutData out{};
    const PF_Err err = send(PF_Cmd_PARAMS_SETUP, 0, nullptr, nullptr, nullptr, &out);
    // The count is the one the effect reports in out_data; after an error the previous count
    // stays.
    if (!err) numParams_ = out.num_params;
    return err;
}

// Gives the effect its own copy of the parameters at the given time, then applies only those it
// marked as changed. An error discards all its edits.
PF_Err Host::userChangedParam(PF_ParamIndex index, A_long time) {
    const int n = params_.size();
    if (index < 0 || index >= n) return PF_Err_INVALID_INDEX;
    const double at = static_cast<double>(time) / config_.timeScale;
    std::vector<PF_ParamDef> defs(static_cast<size_t>(n));
    // Both vectors are sized up front and do not grow, so the pointers into defs stay valid
    // through send.
    std::vector<PF_ParamDef *> ptrs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        defs[static_cast<size_t>(i)] = params_.defAt(i, at);
        // Cleared so that a flag already set in the stored definition is not taken for an edit by
        // the effect.
        defs[static_cast<size_t>(i)].uu.change_flags = PF_ChangeFlag_NONE;
        ptrs[static_cast<size_t>(i)] = &defs[static_cast<size_t>(i)];
    }
    PF_UserChangedParamExtra extra{index};
    const PF_Err err = send(PF_Cmd_USER_CHANGED_PARAM, time, ptrs.data(), nullptr, &extra);
    if (err) return err;
    for (int i = 0; i < n; ++i)
        if (defs[static_cast<size_t>(i)].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)
            params_.applyChanged(i, defs[static_cast<size_t>(i)], at);
    return PF_Err_NONE;
}

EffectRefused::EffectRefused(const std::string &step, PF_Err e)
    : HostError("the effect refused " + step + " (error " + std::to_string(e) + ")"), err(e) {}

// The module is loaded first because the host is built on it. Turning globalSetup off also skips
// parameter setup, whatever paramsSetup says. On a refusal the exception leaves and the partly
// opened effect is destroyed.
OpenedEffect OpenEffect(const std::string &modulePath, const OpenOptions &options) {
    OpenedEffect e;
    e.module = Module::Load(modulePath, options.load);
    e.host = std::make_unique<Host>(*e.module, options.config);
    if (const PF_Err err = e.host->registerPlugin()) throw EffectRefused("registration", err);
    if (!options.globalSetup) return e;
    if (const PF_Err err = e.host->globalSetup(&e.globalSetup)) throw EffectRefused("global setup", err);
    if (!options.paramsSetup) return e;
    if (const PF_Err err = e.host->paramsSetup()) throw EffectRefused("parameter setup", err);
    return e;
}

}  // namespace pelko::host
