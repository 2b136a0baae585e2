/*
 * Turns rendered frames into finished files on disk. CheckOutput tests a target before any frame
 * exists, and OpenSink then picks the writer for it. VideoSink assembles a whole ffmpeg command in
 * its constructor, feeds it packed pixels through a pipe in write(), and moves the result into
 * place in finish(). ImageSink instead completes one file in each write(), so it has nothing left
 * to do at the end. Both writers work under the name TempPathFor gives and collect messages for
 * the user in notes while they are being constructed.
 */
#include "sinks.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "error.h"
#include "process.h"

namespace fs = std::filesystem;

namespace pelko::cli {
namespace {

// A bare file name such as "out.mov" has an empty parent path. It becomes "." so that the
// directory tests in CheckOutput have a real path to look at.
std::string ParentDir(const std::string &path) {
    const fs::path p = fs::path(path).parent_path();
    return p.empty() ? "." : p.string();
}

// Names the scale filter and the stream tags use for the same matrix.
struct Matrix {
    // The two names differ for some matrices: bt470bg is "bt470" to the scale filter, and bt2020nc
    // is "bt2020". Swapping them would hand ffmpeg a name that the option does not expect.
    std::string filter, tag;
};
// Keeps a matrix it knows and otherwise chooses by picture size: 1920x1080 gets bt709, 720x576
// gets smpte170m, and 1024x600 gets bt709 because its height is over 576. Input marked bt2020c is
// written and tagged as bt2020nc.
Matrix OutputMatrix(const ColourTags &tags, int32_t width, int32_t height) {
    const std::string m = tags.matrix;
    if (m == "bt709") return {"bt709", "bt709"};
    if (m == "smpte170m") return {"smpte170m", "smpte170m"};
    if (m == "bt470bg") return {"bt470", "bt470bg"};
    if (m == "bt2020nc" || m == "bt2020c") return {"bt2020", "bt2020nc"};
    if (m == "smpte240m") return {"smpte240m", "smpte240m"};
    if (m == "fcc") return {"fcc", "fcc"};
    return (width >= 1280 || height > 576) ? Matrix{"bt709", "bt709"} : Matrix{"smpte170m", "smpte170m"};
}

// Host 16-bit (white 32768) to full 16-bit (white 65535), rounded.
inline uint16_t To16(uint16_t v) {
    // The clamp keeps the result within 16 bits, since anything above white would wrap in the
    // cast. The largest sum, 32768 * 65535 + 16384, still fits in 32 unsigned bits. As an example,
    // 16384 (half of white) becomes 32768.
    const uint32_t c = std::min<uint32_t>(v, 32768u);
    return static_cast<uint16_t>((c * 65535u + 16384u) / 32768u);
}
inline uint16_t FloatTo16(float v) {
    const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN gives 0
    // Adding a half before the cast rounds to nearest. 1.0 gives 65535.5, which truncates to
    // 65535, so white cannot overflow.
    return static_cast<uint16_t>(c * 65535.0f + 0.5f);
}

// Owns the ffmpeg child and its temporary file from construction until done_ is set. Any exit
// before that, including an exception in the render loop, ends in abort() through the destructor.
class VideoSink final : public FrameSink {
public:
    explicit VideoSink(const OutputSpec &target) : spec_(target), temp_(TempPathFor(target.path)) {
        const auto codec = CodecForExtension(Extension(target.path), target.depth);
        if (!codec) throw UsageError(target.path + ": unknown video type");
        // 8-bit frames go down the pipe in their own ARGB layout. Deeper ones are converted to
        // 16-bit RGB without alpha, so this flag decides the pipe format, the buffer size and the
        // path taken in write().
        wide_ = target.depth != host::PixelDepth::U8;
        // Argument order matters: ffmpeg applies options to the next input or output named after
        // them. The raw frames on the pipe are input 0, so their format, size and rate must stand
        // before "-i pipe:0".
        std::vector<std::string> a = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y",
                                      "-f", "rawvideo", "-pix_fmt", wide_ ? "rgb48le" : "argb",
                                      "-s", std::to_string(target.width) + "x" + std::to_string(target.height),
                                      "-framerate", target.rate.text(), "-i", "pipe:0"};
        bool audio = false;
        if (target.audio) {
            if (ContainerTakesAudio(Extension(target.path), target.audio->codec)) {
                audio = true;
                char start[32], dur[32];
                std::snprintf(start, sizeof start, "%.6f", target.audio->start);
                std::snprintf(dur, sizeof dur, "%.6f", target.audio->duration);
                // From the start no seek is asked for: a file without an index
                // (FLV) cannot seek even there, and ffmpeg then copies nothing.
                if (target.audio->start > 0) a.insert(a.end(), {"-ss", start});
                // Placed before its -i, -t limits how much of the audio input is read, not the
                // length of the output. This file becomes input 1, which the later "1:a:0" mapping
                // relies on.
                a.insert(a.end(), {"-t", dur, "-i", target.audio->path});
            } else {
                // Audio that does not fit the container is not an error: the video is still
                // written, without sound, and the user is told.
                notes.push_back("the audio track (" + target.audio->codec + ") was not copied: " +
                                Extension(target.path) + " cannot hold it; use .mov or .mkv to keep it");
            }
        }
        a.insert(a.end(), {"-map", "0:v:0"});
        // The audio input is cut to the frames' span; the video sets the
        // length (no -shortest: a track a hair short would end the file early).
        if (audio) a.insert(a.end(), {"-map", "1:a:0", "-c:a", "copy"});

        // The filters form one comma-separated chain in the order they are added: matrix
        // conversion, colour tags, pixel shape, then padding. Each later step adds its own comma
        // only when something precedes it.
        std::string filters;
        const Matrix m = OutputMatrix(target.tags, target.width, target.height);
        // Anything other than "pc", an empty range included, is written as limited range.
        const std::string range = target.tags.range == "pc" ? "pc" : "tv";
        if (codec->yuv)
            filters = "scale=out_color_matrix=" + m.filter + ":out_range=" + (range == "pc" ? "full" : "limited") +
                      ":flags=accurate_rnd+full_chroma_int+bitexact";
        // The frames say what they are, not only the encoder's options: some
        // muxers take the tags (and all take the pixel shape) from the
        // frames (ProRes in .mov wrote none without this).
        {
            std::string params;
            // Joins the settings with colons, giving for example "colorspace=bt709:range=tv".
            auto add = [&](const std::string &k, const std::string &v) { params += (params.empty() ? "" : ":") + k + "=" + v; };
            if (codec->yuv) {
                add("colorspace", m.tag);
                add("range", range);
            }
            // Unknown primaries or transfer are left untagged, not guessed; only the matrix has a
            // fallback by size.
            if (!target.tags.primaries.empty()) add("color_primaries", target.tags.primaries);
            if (!target.tags.transfer.empty()) add("color_trc", target.tags.transfer);
            if (!params.empty()) filters += (filters.empty() ? "" : ",") + std::string("setparams=") + params;
            if (!(target.sar == Rational{1, 1}) && target.sar.valid())
                filters += (filters.empty() ? "" : ",") + std::string("setsar=") + std::to_string(target.sar.num) +
                           "/" + std::to_string(target.sar.den);
        }
        // A width of 1919 is padded to ceil(1919 / 2) * 2 = 1920, and fillborders with right=1
        // then smears the last real column over the added one. An even dimension gives 0 there and
        // is left as it is.
        if (codec->subsampled && (target.width % 2 || target.height % 2)) {
            // 4:2:0 needs even sizes: repeat the last column or row.
            if (!filters.empty()) filters += ",";
            filters += "pad=ceil(iw/2)*2:ceil(ih/2)*2,fillborders=right=" + std::to_string(target.width % 2) +
                       ":bottom=" + std::to_string(target.height % 2) + ":mode=smear";
            notes.push_back("the picture is " + std::to_string(target.width) + "x" + std::to_string(target.height) +
                            "; " + Extension(target.path) + " needs even sizes, so one row or column was repeated");
        }
        if (!filters.empty()) a.insert(a.end(), {"-vf", filters});
        a.insert(a.end(), {"-c:v", codec->encoder, "-pix_fmt", codec->pixFmt});
        a.insert(a.end(), codec->extra.begin(), codec->extra.end());
        // The same tags again as encoder options, using the same m and range as the filter chain
        // so that the pixels and their labels agree.
        if (codec->yuv) a.insert(a.end(), {"-colorspace", m.tag, "-color_range", range});
        if (!target.tags.primaries.empty()) a.insert(a.end(), {"-color_primaries", target.tags.primaries});
        if (!target.tags.transfer.empty()) a.insert(a.end(), {"-color_trc", target.tags.transfer});
        // The muxer must be named, because the temporary name ends in ".part-" and a process id,
        // from which ffmpeg could not tell the container.
        a.insert(a.end(), {"-f", codec->muxer, temp_});
        encoder_ = std::make_unique<Process>(a, Process::Options{.pipeStdin = true, .pipeStdout = false});
        // One packed frame: three 16-bit samples make 6 bytes per pixel, and ARGB makes 4. A
        // 1920x1080 frame takes 12,441,600 or 8,294,400 bytes.
        const size_t px = static_cast<size_t>(target.width) * static_cast<size_t>(target.height);
        buffer_.resize(wide_ ? px * 6 : px * 4);
    }

    ~VideoSink() override { abort(); }

    // The frame number is ignored: raw video carries no timestamps, so ffmpeg times the frames by
    // their order and the fixed rate. A skipped or repeated call would shift everything after it
    // against the audio.
    void write(int64_t, const host::Image &f) override {
        const size_t w = static_cast<size_t>(spec_.width);
        for (int32_t y = 0; y < spec_.height; ++y) {
            // Rows are fetched one at a time because the image has its own row stride, while the
            // pipe expects rows with no gap between them.
            const uint8_t *src = f.row(y);
            if (!wide_) {
                std::memcpy(&buffer_[static_cast<size_t>(y) * w * 4], src, w * 4);
                continue;
            }
            auto *dst = reinterpret_cast<uint16_t *>(&buffer_[static_cast<size_t>(y) * w * 6]);
            for (size_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Host pixels are A, R, G, B, so c + 1 steps over alpha. For 16-bit frames red
                    // lies at byte 2 of each 8-byte pixel.
                    if (f.depth == host::PixelDepth::U16) {
                        uint16_t v;
                        std::memcpy(&v, src + x * 8 + 2 * (c + 1), 2);
                        dst[3 * x + c] = To16(v);
                    } else {
                        // Float pixels take 16 bytes, with red at byte 4. Values outside 0 to 1
                        // are clipped here, so highlights above white do not reach the encoder.
                        float v;
                        std::memcpy(&v, src + x * 16 + 4 * (c + 1), 4);
                        dst[3 * x + c] = FloatTo16(v);
                    }
                }
        }
        // A short write means that ffmpeg no longer takes input, usually because it has exited, so
        // fail() goes to its error text for the reason.
        if (!encoder_->write(buffer_.data(), buffer_.size())) fail();
    }

    // Closing the pipe is what tells ffmpeg that the last frame has arrived. It has to come before
    // wait(), or both processes would wait for each other.
    void finish() override {
        encoder_->closeStdin();
        // ffmpeg can exit 0 after failing to write the end of the file
        // ("Error writing trailer ...: No space left on device"); at log
        // level "error" anything it says is a failure.
        if (encoder_->wait() != 0 || !LastLines(encoder_->errorText()).empty()) fail();
        std::error_code ec;
        // The temporary file is in the same directory, so this is a plain rename that also
        // replaces an existing file. It comes after every check on ffmpeg, so a failed encode
        // leaves an earlier output untouched.
        fs::rename(temp_, spec_.path, ec);
        if (ec) {
            removeTemp();
            throw CliError("cannot move the finished video to " + spec_.path + ": " + ec.message());
        }
        // Set only once the file has its final name; from here on abort() and the destructor do
        // nothing.
        done_ = true;
    }

    // The child is killed and waited for before the file is removed, so that it is no longer
    // writing when its output is deleted.
    void abort() override {
        if (done_) return;
        if (encoder_) {
            encoder_->kill();
            encoder_->wait();
        }
        removeTemp();
    }

private:
    // Ends the child, then reports its last words in preference to its exit status. The status has
    // to be collected before the error text is judged, and done_ is set before throwing so that
    // the destructor does not clean up a second time.
    [[noreturn]] void fail() {
        encoder_->closeStdin();
        const int status = encoder_->wait();
        std::string why = LastLines(encoder_->errorText(), 2);
        if (why.empty())
            why = status == 0 ? "ffmpeg stopped taking frames before the last one"
                              : "ffmpeg exit status " + std::to_string(status);
        removeTemp();
        done_ = true;
        throw CliError("writing " + spec_.path + " failed: " + why);
    }
    // Uses the error_code form so that a file that was never created, or cannot be deleted, raises
    // nothing. abort() and the destructor depend on that.
    void removeTemp() {
        std::error_code ec;
        fs::remove(temp_, ec);
    }

    OutputSpec spec_;
    std::string temp_;
    bool wide_ = false;
    // True when nothing is left to clean up: either the video was renamed, or fail() has already
    // removed it.
    bool done_ = false;
    std::unique_ptr<Process> encoder_;
    // Allocated once for a whole frame and refilled by each write().
    std::vector<uint8_t> buffer_;
};

// What an image file type can hold at most, and what it is written as.
OIIO::TypeDesc FileType(const std::string &ext, host::PixelDepth depth, std::vector<std::string> &notes) {
    // Picks the sample type from the rendered depth and the limits of the extension, adding a note
    // where the type differs from what was rendered. A 16-bit frame stays 16-bit in .png but drops
    // to 8-bit in .jpg, and a float frame stays float in .exr and .tif.
    const bool exr = ext == ".exr", png = ext == ".png", jpg = ext == ".jpg" || ext == ".jpeg";
    const bool dpx = ext == ".dpx", eight = jpg || ext == ".bmp" || ext == ".tga" || ext == ".webp";
    switch (depth) {
    case host::PixelDepth::U8:
        if (exr) {
            notes.push_back("EXR stores half or float; writing half float");
            return OIIO::TypeDesc::HALF;
        }
        return OIIO::TypeDesc::UINT8;
    case host::PixelDepth::U16:
        if (exr) {
            notes.push_back("EXR stores half or float; writing half float");
            return OIIO::TypeDesc::HALF;
        }
        if (eight) {
            notes.push_back(ext + " stores 8 bits per channel; writing 8-bit");
            return OIIO::TypeDesc::UINT8;
        }
        return OIIO::TypeDesc::UINT16;
    case host::PixelDepth::F16:
    case host::PixelDepth::F32:
        if (png || dpx) {
            notes.push_back(ext + " stores at most 16 bits per channel; writing 16-bit");
            return OIIO::TypeDesc::UINT16;
        }
        if (eight) {
            notes.push_back(ext + " stores 8 bits per channel; writing 8-bit");
            return OIIO::TypeDesc::UINT8;
        }
        return OIIO::TypeDesc::FLOAT;
    }
    // Reached only for a depth value outside the enum.
    return OIIO::TypeDesc::UINT8;
}

// Keeps no file open between frames. Each write() either leaves a complete image under its final
// name or removes its temporary file and throws.
class ImageSink final : public FrameSink {
public:
    // Without a pattern the target is a single image: write() then uses spec_.path and ignores the
    // frame number.
    ImageSink(const OutputSpec &target, std::optional<SequencePattern> pattern)
        : spec_(target), pattern_(std::move(pattern)) {
        const std::string ext = Extension(target.path);
        type_ = FileType(ext, target.depth, notes);
        if (!(target.sar == Rational{1, 1}) && target.sar.valid()) {
            // EXR, DPX and TIFF state a pixel's shape one way for every
            // reader; PNG's and JPEG's densities are read one way by some
            // programs and upside down by others.
            keepsAspect_ = ext == ".exr" || ext == ".dpx" || ext == ".tif" || ext == ".tiff";
            if (!keepsAspect_)
                notes.push_back("the pixel aspect ratio " + std::to_string(target.sar.num) + ":" +
                                std::to_string(target.sar.den) + " is not written: readers of " + ext +
                                " disagree on which way it goes; .exr, .dpx and .tif keep it");
        }
    }

    void write(int64_t number, const host::Image &f) override {
        const std::string path = pattern_ ? pattern_->path(number) : spec_.path;
        const std::string temp = TempPathFor(path);
        // The format is chosen from the final path, because the temporary name no longer ends in
        // the image extension. Only open() below is given the temporary name.
        auto out = OIIO::ImageOutput::create(path);
        if (!out) throw CliError("cannot write " + path + ": " + LastLines(OIIO::geterror(), 1));
        // Three channels: alpha is not written. The library converts from the type passed to
        // write_image to type_.
        OIIO::ImageSpec ospec(f.width, f.height, 3, type_);
        ospec.attribute("Software", "pelko-crt");
        if (Extension(path) == ".exr") ospec.attribute("compression", "zip");
        if (keepsAspect_) ospec.attribute("PixelAspectRatio", static_cast<float>(spec_.sar.value()));
        if (spec_.rate.valid()) ospec.attribute("FramesPerSecond", OIIO::TypeRational, std::vector<int>{static_cast<int>(spec_.rate.num), static_cast<int>(spec_.rate.den)}.data());
        // Cleared so that a value read after a failure does not date from some earlier call.
        errno = 0;
        bool ok = out->open(temp, ospec);
        if (ok) {
            const auto rowBytes = static_cast<OIIO::stride_t>(f.rowBytes);
            switch (f.depth) {
            case host::PixelDepth::U8:
                // Starting one channel in and stepping by a whole pixel makes the library read R,
                // G, B and skip alpha, without a copy. The float case does the same with 4 and 16
                // bytes.
                ok = out->write_image(OIIO::TypeDesc::UINT8, f.row(0) + 1, 4, rowBytes);
                break;
            case host::PixelDepth::F32:
                ok = out->write_image(OIIO::TypeDesc::FLOAT, f.row(0) + 4, 16, rowBytes);
                break;
            case host::PixelDepth::F16: {
                // Half frames are widened to float first. The row stride must then come from the
                // converted image, since its rows are longer than those of f.
                const host::Image full = host::ConvertDepth(f, host::PixelDepth::F32);
                ok = out->write_image(OIIO::TypeDesc::FLOAT, full.row(0) + 4, 16, full.rowBytes);
                break;
            }
            case host::PixelDepth::U16: {
                // 16-bit frames need a copy, because the library takes 65535 as white and the host
                // uses 32768. Passed straight through, white would be stored at about half
                // brightness.
                std::vector<uint16_t> px(static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 3);
                for (int32_t y = 0; y < f.height; ++y) {
                    const auto *src = reinterpret_cast<const uint16_t *>(f.row(y));
                    for (int32_t x = 0; x < f.width; ++x)
                        for (int c = 0; c < 3; ++c)
                            px[(static_cast<size_t>(y) * static_cast<size_t>(f.width) + static_cast<size_t>(x)) * 3 +
                               static_cast<size_t>(c)] = To16(src[4 * x + c + 1]);
                }
                ok = out->write_image(OIIO::TypeDesc::UINT16, px.data());
                break;
            }
            }
            // close() stands first so that it runs even after a failed write; with the operands
            // swapped, && would skip it. Its result counts too, since some formats write their
            // last data only on closing.
            ok = out->close() && ok;
        }
        if (!ok) {
            std::string why = out->geterror();
            std::error_code ec;
            fs::remove(temp, ec);
            // Image libraries often report a full disk only as a failed
            // write; the system's reason is in errno.
            const int e = errno;
            why = LastLines(why, 1);
            // The system's reason is added when it is a disk error, or when the library gave none.
            // A message such as "write error" then becomes "write error (No space left on
            // device)".
            if (e == ENOSPC || e == EFBIG || e == EDQUOT || e == EIO || e == EROFS || why.empty())
                why += std::string(why.empty() ? "" : " (") + std::strerror(e) + (why.empty() ? "" : ")");
            throw CliError("writing " + path + " failed: " + why);
        }
        std::error_code ec;
        fs::rename(temp, path, ec);
        if (ec) {
            fs::remove(temp, ec);
            throw CliError("cannot move the finished image to " + path + ": " + ec.message());
        }
        ++written_;
    }

    // Both are empty because write() leaves nothing pending; images already renamed are kept when
    // a render is aborted.
    void finish() override {}
    void abort() override {}

private:
    OutputSpec spec_;
    std::optional<SequencePattern> pattern_;
    OIIO::TypeDesc type_;
    bool keepsAspect_ = false;
    int64_t written_ = 0;
};

}  // namespace

// For /out/a.mov and process id 42 this gives /out/.a.mov.part-42. Staying in the same directory
// keeps the later rename on one filesystem, and the process id keeps two programs writing the same
// target apart.
std::string TempPathFor(const std::string &path) {
    const fs::path p(path);
    const std::string name = "." + p.filename().string() + ".part-" + std::to_string(::getpid());
    return (p.parent_path() / name).string();
}

// Returns the settings by extension, dot included. The extra options must keep encoders quiet,
// because VideoSink::finish() treats any error output as failure; x265 logs by itself, hence its
// own log-level option.
std::optional<VideoCodec> CodecForExtension(const std::string &ext, host::PixelDepth depth) {
    const bool deep = depth != host::PixelDepth::U8;
    // More than 8 bits rendered: 10 bits written, so that an HDR or 10-bit
    // gradient does not band. HEVC Main 10 is what HDR footage is delivered
    // in and what players decode in hardware (H.264 High 10 mostly is not).
    if ((ext == ".mp4" || ext == ".m4v") && deep)
        return VideoCodec{"mp4", "libx265", "yuv420p10le", true, true,
                          {"-preset", "fast", "-crf", "18", "-tag:v", "hvc1", "-x265-params", "log-level=error",
                           "-movflags", "+faststart"}};
    // Reached only for 8-bit frames, as the deep case has returned above. The order of these two
    // tests must stay.
    if (ext == ".mp4" || ext == ".m4v")
        return VideoCodec{"mp4", "libx264", "yuv420p", true, true,
                          {"-preset", "medium", "-crf", "18", "-movflags", "+faststart"}};
    // The same 10-bit 4:4:4 format serves every depth. Its chroma is not subsampled, so odd sizes
    // need no padding.
    if (ext == ".mov")
        return VideoCodec{"mov", "prores_ks", "yuv444p10le", true, false,
                          {"-profile:v", "4444", "-vendor", "apl0", "-bits_per_mb", "8000"}};
    // Stored losslessly as RGB, so yuv is false and VideoSink adds no matrix conversion or range
    // tag. With -g 1 each frame can be decoded alone.
    if (ext == ".mkv")
        return VideoCodec{"matroska", "ffv1", deep ? "gbrp16le" : "bgr0", false, false,
                          {"-level", "3", "-g", "1", "-slicecrc", "1"}};
    // For this encoder a bitrate of 0 makes -crf a constant quality setting, not a cap on quality
    // within a target bitrate.
    if (ext == ".webm")
        return VideoCodec{"webm", "libvpx-vp9", deep ? "yuv420p10le" : "yuv420p", true, true,
                          {"-crf", "30", "-b:v", "0", "-row-mt", "1"}};
    return std::nullopt;
}

// The track is copied, not re-encoded, so its codec must be one the container can hold. Names are
// matched exactly, and an unlisted codec or extension means no audio.
bool ContainerTakesAudio(const std::string &ext, const std::string &codec) {
    auto in = [&](std::initializer_list<const char *> list) {
        return std::any_of(list.begin(), list.end(), [&](const char *c) { return codec == c; });
    };
    if (ext == ".mkv") return !codec.empty();
    if (ext == ".mp4" || ext == ".m4v") return in({"aac", "mp3", "ac3", "eac3", "alac", "opus", "flac"});
    if (ext == ".mov")
        return in({"aac", "mp3", "ac3", "eac3", "alac", "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s24be",
                   "pcm_s32le", "pcm_s32be", "pcm_f32le", "pcm_f32be", "pcm_s8", "pcm_u8"});
    if (ext == ".webm") return in({"opus", "vorbis"});
    return false;
}

// Bad requests are refused before the disk is touched, then the directory is tested, and existing
// files are looked for last. A directory created here stays even if a later check throws.
void CheckOutput(const OutputSpec &target, int64_t firstNumber, int64_t lastNumber) {
    const std::string ext = Extension(target.path);
    if (target.kind == MediaKind::Video && !CodecForExtension(ext, target.depth))
        throw UsageError(target.path + ": unknown output type '" + ext +
                         "'; write a video (.mp4, .mov, .mkv, .webm) or images (.exr, .png, .tif, .dpx, .jpg)");
    // The range includes both ends, so frames 1 to 24 count as 24. A single image is accepted only
    // when first and last are equal.
    if (target.kind == MediaKind::Still && lastNumber > firstNumber)
        throw UsageError(target.path + " names one image but " + std::to_string(lastNumber - firstNumber + 1) +
                         " frames will be rendered; name a sequence such as " +
                         fs::path(target.path).stem().string() + ".%04d" + ext);
    if (target.kind != MediaKind::Video) {
        // Creating the writer only finds out whether the library has one for this type; no file is
        // opened.
        std::unique_ptr<OIIO::ImageOutput> probe = OIIO::ImageOutput::create(target.path);
        if (!probe) throw UsageError(target.path + ": cannot write images of type '" + ext + "'");
    }

    // The directory: made when missing, then proven writable by creating
    // the temporary file the output will first be written to.
    const std::string dir = ParentDir(target.path);
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) throw CliError("cannot create the output directory " + dir + ": " + ec.message());
    } else if (!fs::is_directory(dir, ec)) {
        throw CliError("cannot write " + target.path + ": " + dir + " is not a directory");
    }
    const std::string probePath = TempPathFor(target.path);
    // Really creating a file tests permissions and read-only mounts together. O_EXCL ensures that
    // an existing file is never opened or removed, and finding one already there (EEXIST) is
    // accepted.
    const int fd = ::open(probePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        if (e != EEXIST) throw CliError("cannot write to the directory " + dir + ": " + std::strerror(e));
    } else {
        ::close(fd);
        ::unlink(probePath.c_str());
    }

    // Comes after the directory checks, so --overwrite skips only the search for existing files.
    if (target.overwrite) return;
    if (target.kind == MediaKind::Sequence) {
        const auto pattern = ParseSequencePattern(target.path);
        int64_t existing = 0;
        std::string firstExisting;
        // Looks at every frame number so that the message can give the total: with 3 files present
        // it names the first and adds "and 2 more". The postfix increment makes the comparison
        // true only for the first one found.
        for (int64_t n = firstNumber; n <= lastNumber; ++n)
            if (fs::exists(pattern->path(n), ec) && existing++ == 0) firstExisting = pattern->path(n);
        if (existing > 0)
            throw CliError(firstExisting + " exists" +
                           (existing > 1 ? " (and " + std::to_string(existing - 1) + " more frames of the output)" : "") +
                           "; add --overwrite to replace them");
    } else if (fs::exists(target.path, ec)) {
        throw CliError(target.path + " exists; add --overwrite to replace it");
    }
}

// Does not repeat the checks of CheckOutput. For a video, ffmpeg is already running when this
// returns, so the sink must be finished or destroyed.
std::unique_ptr<FrameSink> OpenSink(const OutputSpec &target) {
    if (target.kind == MediaKind::Video) return std::make_unique<VideoSink>(target);
    if (target.kind == MediaKind::Sequence) return std::make_unique<ImageSink>(target, ParseSequencePattern(target.path));
    return std::make_unique<ImageSink>(target, std::nullopt);
}

}  // namespace pelko::cli
