/*
 * Makes a randomly named folder under the system's temporary directory and deletes it, contents
 * included, on destruction.
 */
#include "support.h"

#include <random>
#include <stdexcept>

namespace pelko::test {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto p = std::filesystem::temp_directory_path() / ("pelko-test-" + std::to_string(rd()));
        // False means the name already exists, so another one is tried.
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace pelko::test
