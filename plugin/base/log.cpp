/*
 * Formats a printf-style message, stamps it with the local time and appends it to a text file in
 * the temporary directory. Each call first takes a slot from an atomic counter, formats without a
 * lock, then holds the mutex while stamping and appending. A missing directory, a format error or
 * a file that can't be opened drops the line without telling the caller.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelko {

std::atomic<int32_t> LogLineBudget{0};

namespace {

constexpr int32_t kMaxLines = 301;
constexpr const char *kLogName = "PelkoCRT.log";
std::mutex logMutex;

// Directory of the log with a trailing separator, or empty when there is none.
std::string LogDirectory() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, buffer);
    // The call returns 0 on failure and the required size when the buffer is too small, so in both
    // cases the buffer holds no usable path.
    if (n == 0 || n > MAX_PATH) return {};
    return std::string(buffer, n);
#else
    const char *dir = std::getenv("TMPDIR");
    std::string d = (dir && *dir) ? dir : "/tmp";
    if (d.size() > 4000) return {};
    if (d.back() != '/') d += '/';
    return d;
#endif
}

void AppendLine(const std::string &path, const std::string &line) {
#if defined(_WIN32)
    if (std::FILE *f = std::fopen(path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
#else
    // The temporary directory is shared: never follow a planted symlink, and
    // append only to a plain, singly linked file of our own.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return;
    // The checks run on the open descriptor, so they describe the very file that will be written,
    // whatever happens to the path meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1) {
        const char *p = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t w = ::write(fd, p, left);
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    ::close(fd);
#endif
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

}  // namespace

void LogMessage(const char *format, ...) {
    // fetch_add returns the old count: calls that see 0 to 300 go on, and the 302nd stops here
    // before any formatting or disk work.
    if (LogLineBudget.fetch_add(1) >= kMaxLines) return;
    const std::string dir = LogDirectory();
    if (dir.empty()) return;

    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    // The first vsnprintf uses up args, so a second pass over a long message needs its own copy.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string message;
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n leaves out the terminator: 511 characters fit the 512-byte buffer, while 512 would be cut
    // and take the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        message.assign(small, static_cast<size_t>(n));
    } else {
        message.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(message.data(), message.size(), format, copy);
        message.resize(static_cast<size_t>(n));
    }
    va_end(copy);

    // The time is read under the lock too, so threads append their lines in the order they were
    // stamped.
    std::lock_guard<std::mutex> lock(logMutex);
    AppendLine(dir + kLogName, TimeStamp() + message + "\n");
}

}  // namespace pelko
