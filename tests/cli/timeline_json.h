// Reading pelko-crt timeline --json in tests: one frame object per line.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

namespace pelko::test {

// The JSON lines of the frames, by frame number.
inline std::map<int64_t, std::string> FrameLines(const std::string &json) {
    std::map<int64_t, std::string> lines;
    std::istringstream in(json);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("{\"frame\": ");
        if (at != std::string::npos) lines[std::stoll(line.substr(at + 10))] = line;
    }
    return lines;
}

}  // namespace pelko::test
