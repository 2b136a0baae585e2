// Child processes (ffmpeg, ffprobe) started from an argument vector, never
// through a shell, with pipes to their standard input and output. Their
// standard error goes to a temporary file so that a chatty child never
// blocks on a full pipe, and its last lines can be quoted when it fails.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelko::cli {

class Process {
public:
    struct Options {
        bool pipeStdin = false;
        bool pipeStdout = false;
    };

    // Starts argv[0], looked up on PATH. Throws CliError when it cannot start.
    Process(const std::vector<std::string> &argv, Options options);
    ~Process();  // kills a child still running and reaps it
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Writes all bytes to the child's standard input; false when the child
    // closed it (it died or stopped reading).
    bool write(const void *data, size_t size);
    void closeStdin();
    // Reads exactly size bytes from the child's standard output; returns the
    // number read, less than size only at its end.
    size_t read(void *data, size_t size);
    // Reads the child's standard output to its end.
    std::string readAll();

    // Waits for the child to end; its exit status (128 + signal when killed).
    int wait();
    void kill();
    pid_t pid() const { return pid_; }

    // The child's standard error so far, at most maxBytes of its end.
    std::string errorText(size_t maxBytes = 4000) const;
    const std::string &program() const { return program_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderrFile_ = -1;
    int status_ = -1;
    std::string program_;
};

// Runs a child to its end and returns its standard output; throws CliError
// with the child's message when it exits non-zero.
struct RunResult {
    int status = 0;
    std::string out;
    std::string err;
};
RunResult Run(const std::vector<std::string> &argv);

// The last non-empty lines of a child's message, joined for one error line.
std::string LastLines(const std::string &text, int lines = 3);

}  // namespace pelko::cli
