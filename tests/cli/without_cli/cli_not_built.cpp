/*
 * Keeps the CLI suite visible as one skipped test when pelko-crt is not built.
 */
#include <gtest/gtest.h>

TEST(Cli, NotBuilt) { GTEST_SKIP() << "pelko-crt is not part of this build (PELKO_BUILD_CLI=OFF)"; }
