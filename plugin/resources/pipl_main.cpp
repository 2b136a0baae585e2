// Build tool: writes the property list to the file named on the command line.
#include <cstdio>

#include "resources/pipl.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelko_pipl OUTPUT.pipl\n");
        return 2;
    }
    const auto bytes = pelko::BuildPiPL();
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
