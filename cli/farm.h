// pelko-crt farm: one shot split into chunks of frames that render on many
// machines under a scheduler the user already runs (Slurm), then joined
// into the one output a whole render would have written.
//
// Everything lives in a farm folder (by default beside the output,
// NAME.farm/): the job script, a manifest of the shot, the scheduler's logs
// and one folder per chunk. A chunk renders with a plain `pelko-crt render
// --frames A-B` into CHUNK.part/ and is renamed to CHUNK/ only when that
// render succeeded, so a folder that exists is a finished chunk; a failed
// render leaves CHUNK.failed with its exit status. Chunks hold lossless
// frames at the render depth (FFV1 for video outputs, else PNG or float
// EXR), which the join decodes and encodes exactly as a render would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media.h"

namespace pelko::cli {

// What each farm command reads from its command line (see subcommands/farm.cpp).
struct FarmSubmitOptions {
    int chunks = 0;  // 0: not given
    std::string farmDir, redo, output, contactSheet;
    std::optional<std::string> frames;
    bool dryRun = false, overwrite = false;
    std::vector<std::string> sbatch;
    std::vector<std::string> render;  // render's options and the input, as typed: every chunk gets them
};
struct FarmRetryOptions {
    std::optional<std::string> where, chunks;
    bool redo = false, dryRun = false;
    std::vector<std::string> sbatch;
};
struct FarmJoinOptions {
    std::optional<std::string> where;
    bool overwrite = false, quiet = false;
};

int FarmSubmit(const FarmSubmitOptions &options);
int FarmRetry(const FarmRetryOptions &options);
int FarmStatus(const std::vector<std::string> &args);  // the farm folder alone
int FarmJoin(const FarmJoinOptions &options);

// Pieces, exposed for the tests.

// A word bash reads back as exactly this text, whatever it holds.
std::string ShellQuote(const std::string &text);

// first..last in `chunks` contiguous spans whose lengths differ by at most
// one, longer ones first.
std::vector<FrameSpan> SplitFrames(int64_t first, int64_t last, int chunks);
// "0-2,5" and "all" (of count chunks) to chunk indices, sorted.
std::vector<int> ParseChunkList(const std::string &text, int count);
// Chunk indices as sbatch's --array wants them: "0-2,5".
std::string ChunkListText(const std::vector<int> &chunks);

// What was submitted: written as farm.json in the farm folder.
struct FarmManifest {
    std::string program;                  // the pelko-crt the chunks run
    std::string workdir;                  // where relative paths start
    std::string folder;                   // the farm folder, absolute
    std::string input, output;            // as given
    std::vector<std::string> renderArgs;  // the render options (with INPUT), unchanged
    FrameSpan frames;
    int depth = 8;                        // 8, 16 or 32
    std::string intermediate;             // file name inside a chunk folder: "chunk.mkv", "f.%08d.png"
    std::vector<FrameSpan> chunks;
    bool overwrite = false;               // of OUTPUT, at the join
    std::string contactSheet;
    std::vector<std::string> sbatchArgs;  // given by the user, for every submission
    struct Submission {
        std::string arrayJob;  // "" when only the join was submitted
        std::vector<int> chunks;
        std::string joinJob;
    };
    std::vector<Submission> submissions;
};

std::string ManifestText(const FarmManifest &farm);
FarmManifest ParseManifest(const std::string &text, const std::string &what);
// The job script: bash, one mode per task ("chunk I", "redo I", "join").
std::string JobScript(const FarmManifest &farm);

}  // namespace pelko::cli
