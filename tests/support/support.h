// Shared test helpers: temporary folders, module loading through the
// emulated host, small image utilities.
#pragma once

#include <filesystem>
#include <string>

namespace pelko::test {

// A fresh, empty folder removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Path of the built module under test.
inline std::string ModulePath() { return PELKO_MODULE_PATH; }

}  // namespace pelko::test
