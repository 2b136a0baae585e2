/*
 * Runs a child program through posix_spawnp, with optional pipes to its standard input and output
 * and its standard error collected in an unlinked temporary file. Callers feed the child with
 * write, take its output with read or readAll, then call wait for a status and errorText for the
 * messages. The pid, the descriptors and the cached status are shared by these methods: a
 * descriptor of -1 means closed, and a negative status means the child has not been reaped. Output
 * has to be drained before wait, because a child blocked on a full pipe never exits. Run does this
 * in the right order for simple commands.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error.h"

extern char **environ;

namespace pelko::cli {
namespace {

std::string TempDirectory() {
    const char *t = std::getenv("TMPDIR");
    return (t && *t) ? t : "/tmp";
}

// A file that disappears when closed: the child's standard error.
int AnonymousFile() {
    // mkostemp replaces the X's in place, so path then holds the real name that unlink needs.
    std::string path = TempDirectory() + "/pelko-crt-err-XXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        path = "/tmp/pelko-crt-err-XXXXXX";
        fd = mkostemp(path.data(), O_CLOEXEC);
    }
    // The name goes at once, but the data lives until the last descriptor closes, so nothing is
    // left behind even after a crash.
    if (fd >= 0) unlink(path.c_str());
    return fd;
}

// Resetting to -1 makes a second close harmless; otherwise it could hit an unrelated file that got
// the same number.
void CloseFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Process::Process(const std::vector<std::string> &argv, Options options) {
    if (argv.empty()) throw CliError("internal: empty command");
    program_ = argv[0];
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec covers the original descriptors, while the dup2 copies on 0, 1 and 2 survive.
    // Without it the child would hold the write end of its own input and never see end of file.
    if (options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) throw CliError("cannot create a pipe: " + std::string(std::strerror(errno)));
    if (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0) {
        CloseFd(in[0]);
        CloseFd(in[1]);
        throw CliError("cannot create a pipe: " + std::string(std::strerror(errno)));
    }
    stderrFile_ = AnonymousFile();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.pipeStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderrFile_ >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFile_, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The child gets its own process group so that Ctrl-C reaches only us:
    // we decide how the child ends and what happens to its files. Signals we
    // ignore (SIGPIPE) go back to their defaults in the child; an ignored
    // SIGXFSZ stays ignored, so a child hitting a file-size limit reports
    // the failed write instead of dying.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A blocked signal stays blocked across exec, so the child starts with an empty mask whatever
    // the calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child's ends must be closed here: while we hold out[1], read would never see end of
    // file, and while we hold in[0], write would not get EPIPE after the child exits.
    CloseFd(in[0]);
    CloseFd(out[1]);
    // posix_spawnp returns the error number instead of setting errno. The destructor does not run
    // when a constructor throws, so our ends are closed by hand.
    if (rc != 0) {
        CloseFd(in[1]);
        CloseFd(out[0]);
        CloseFd(stderrFile_);
        pid_ = -1;
        throw CliError("cannot run " + argv[0] + ": " + std::strerror(rc) +
                       (rc == ENOENT ? " (is it installed? on Debian: apt-get install ffmpeg)" : ""));
    }
    stdin_ = in[1];
    stdout_ = out[0];
}

Process::~Process() {
    CloseFd(stdin_);
    CloseFd(stdout_);
    if (pid_ > 0 && status_ < 0) {
        kill();
        wait();
    }
    CloseFd(stderrFile_);
}

// A pipe may accept only part of the data, so the loop goes on from where the last write stopped.
// False can therefore come after some bytes were already sent.
bool Process::write(const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        if (stdin_ < 0) return false;
        const ssize_t n = ::write(stdin_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // EPIPE: the child is gone or closed its input
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Process::closeStdin() { CloseFd(stdin_); }

// Blocks until size bytes have arrived; a shorter count means end of output, a read error or a
// closed pipe.
size_t Process::read(void *data, size_t size) {
    auto *p = static_cast<uint8_t *>(data);
    size_t got = 0;
    while (got < size && stdout_ >= 0) {
        const ssize_t n = ::read(stdout_, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

std::string Process::readAll() {
    std::string text;
    char buf[65536];
    for (;;) {
        const size_t n = read(buf, sizeof buf);
        text.append(buf, n);
        // A short read marks the end: 70000 bytes arrive as 65536 and then 4464. Output of exactly
        // 65536 takes one more read, which returns 0.
        if (n < sizeof buf) break;
    }
    return text;
}

// Reaps the child once and caches the result, so later calls return the same status. A child ended
// by SIGKILL gives 128 + 9 = 137.
int Process::wait() {
    if (status_ >= 0) return status_;
    if (pid_ <= 0) return status_ = 127;
    // A child that reads until end of input would otherwise never exit.
    CloseFd(stdin_);
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        status_ = 127;
    else if (WIFEXITED(st))
        status_ = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        status_ = 128 + WTERMSIG(st);
    else
        status_ = 127;
    CloseFd(stdout_);
    return status_;
}

void Process::kill() {
    // Once reaped, the pid may belong to another process, hence the status check. The killed child
    // still needs wait.
    if (pid_ > 0 && status_ < 0) ::kill(pid_, SIGKILL);
}

// Returns the tail of the file: with 10000 bytes and a limit of 4096, reading starts at offset
// 5904.
std::string Process::errorText(size_t maxBytes) const {
    if (stderrFile_ < 0) return {};
    struct stat st {};
    if (fstat(stderrFile_, &st) != 0 || st.st_size <= 0) return {};
    const size_t size = static_cast<size_t>(st.st_size);
    const size_t take = size < maxBytes ? size : maxBytes;
    std::string text(take, '\0');
    // The child's descriptor shares our file offset; pread leaves it alone, so a child still
    // writing is not disturbed.
    const ssize_t n = ::pread(stderrFile_, text.data(), take, static_cast<off_t>(size - take));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

RunResult Run(const std::vector<std::string> &argv) {
    Process p(argv, {.pipeStdin = false, .pipeStdout = true});
    RunResult r;
    r.out = p.readAll();
    r.status = p.wait();
    r.err = p.errorText();
    return r;
}

// Joins the last non-empty lines with "; ": "a\nb\r\nc" with lines = 2 gives "b; c". Carriage
// returns also split, so progress output rewritten in place counts as separate lines.
std::string LastLines(const std::string &text, int lines) {
    std::vector<std::string> kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // ffmpeg's "[h264 @ 0x55d0c0a4b2c0] " prefixes say nothing to a user.
        if (line.size() > 2 && line[0] == '[') {
            const size_t at = line.find(" @ 0x");
            const size_t close = line.find("] ");
            if (at != std::string::npos && close != std::string::npos && at < close) line = line.substr(close + 2);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (!line.empty()) kept.push_back(line);
        start = end + 1;
    }
    std::string joined;
    const size_t from = kept.size() > static_cast<size_t>(lines) ? kept.size() - static_cast<size_t>(lines) : 0;
    for (size_t i = from; i < kept.size(); ++i) {
        if (!joined.empty()) joined += "; ";
        joined += kept[i];
    }
    return joined;
}

}  // namespace pelko::cli
