/*
 * Diverts the effect's log by pointing TMPDIR at a fresh folder, hands out its new lines during
 * the run, then restores TMPDIR and appends the log to the user's own. If the folder cannot be
 * made, dir_ stays empty and the other steps do nothing.
 */
#include "effect_log.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace pelko::cli {
namespace {

EffectLog *current = nullptr;

constexpr const char *kLogName = "PelkoCRT.log";

}  // namespace

EffectLog *EffectLog::Current() { return current; }

EffectLog::EffectLog() {
    const char *tmp = std::getenv("TMPDIR");
    hadTmp_ = tmp != nullptr;
    // Copied now, since the later setenv may invalidate the pointer from getenv.
    if (tmp) savedTmp_ = tmp;
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    std::string pattern = base + "/pelko-crt-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;  // no private log: failures then go unseen, as in a host
    dir_ = pattern;
    ::setenv("TMPDIR", dir_.c_str(), 1);
    // Set only on success, so Current stays null when there is no folder.
    current = this;
}

EffectLog::~EffectLog() {
    if (dir_.empty()) return;
    current = nullptr;
    // An unset TMPDIR is unset again, not left as an empty string.
    if (hadTmp_)
        ::setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    std::error_code ec;
    const fs::path ours = fs::path(dir_) / kLogName;
    if (fs::exists(ours, ec)) {
        const fs::path theirs = fs::path(savedTmp_.empty() ? "/tmp" : savedTmp_) / kLogName;
        std::ifstream in(ours, std::ios::binary);
        // Append mode keeps what the user's log already holds.
        std::ofstream out(theirs, std::ios::binary | std::ios::app);
        out << in.rdbuf();
    }
    fs::remove_all(dir_, ec);
}

std::vector<std::string> EffectLog::newLines() {
    std::vector<std::string> lines;
    if (dir_.empty()) return lines;
    std::lock_guard<std::mutex> lock(mutex_);
    std::ifstream in(fs::path(dir_) / kLogName, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written: read it next time
        // The + 1 is the newline getline drops; offset_ thus points at the first unread line.
        offset_ += line.size() + 1;
        // "hh:mm:ss " time stamp first.
        lines.push_back(line.size() > 9 && line[2] == ':' && line[5] == ':' ? line.substr(9) : line);
    }
    return lines;
}

// Whatever does not start with a known harmless prefix counts as a failure, so new harmless
// messages must be added here.
bool EffectLog::IsFailure(const std::string &line) {
    for (const char *benign : {"Pelko CRT loaded", "preset ", "working space gamma"})
        if (line.rfind(benign, 0) == 0) return false;
    return !line.empty();
}

}  // namespace pelko::cli
