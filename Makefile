# Everything starts here on a fresh Debian machine:
#   make demo   install what is missing, build, render the built-in demo
#   make test   install what is missing, build, run every test (plain, then
#               the Windows build under wine against the Linux build, the
#               64-bit ARM build under qemu against it too, then under
#               AddressSanitizer+UBSan, then the threaded tests under
#               ThreadSanitizer), then a short run of each fuzz target
#   make fuzz   build the libFuzzer targets with clang and run each for
#               FUZZ_SECONDS (FUZZ_SECONDS=1800 for a long run)
#   make windows  cross-build PelkoCRT.aex and pelko-host.exe for 64-bit Windows
#   make arm64  cross-build PelkoCRT.so and pelko-host for 64-bit ARM Linux
#   make dist   dist/PelkoCRT-<version>-win64.zip, dist/pelko-crt_<version>_amd64.deb,
#               dist/pelko-crt_<version>_arm64.deb and dist/PelkoCRT-<version>.ofx.bundle.zip
#               (the plug-in bundle for Linux and Windows)

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
# A fixed seed makes the short run in `make test` walk the same inputs every time,
# so a red CI is a real finding that reproduces; FUZZ_SEED=0 picks a fresh one.
FUZZ_SEED ?= 1
WIN_BUILD  ?= build-win
ARM_BUILD  ?= build-arm64
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
WIN_CMAKE_ARGS ?=
ARM_CMAKE_ARGS ?=
# Tests whose names say they exercise threads run again under ThreadSanitizer.
TSAN_TESTS ?= Concurren|Parallel|Thread

.PHONY: all deps build demo test test-plain test-windows arm64 test-arm64 test-asan test-tsan fuzz fuzz-build windows dist bench bench-windows clean

all: build

deps:
	@bash .ci/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	$(BUILD)/cli/pelko-crt demo

test: test-plain test-windows test-arm64 test-asan test-tsan fuzz

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The Windows build's tests compare with the Linux build in $(BUILD).
windows: deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_NATIVE_BUILD=$(abspath $(BUILD)) $(WIN_CMAKE_ARGS)
	cmake --build $(WIN_BUILD) -j$(JOBS)

test-windows: build windows
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j$(JOBS)

# The ARM build's tests run under qemu and compare with the Linux build in $(BUILD).
arm64: deps
	cmake -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_NATIVE_BUILD=$(abspath $(BUILD)) $(ARM_CMAKE_ARGS)
	cmake --build $(ARM_BUILD) -j$(JOBS)

test-arm64: build arm64
	ctest --test-dir $(ARM_BUILD) --output-on-failure -j$(JOBS)

dist: build windows arm64
	rm -rf dist
	cd $(WIN_BUILD) && cpack -G ZIP -B $(abspath dist)
	cd $(BUILD) && cpack -G DEB -B $(abspath dist)
	cd $(ARM_BUILD) && cpack -G DEB -B $(abspath dist)
	rm -rf dist/_CPack_Packages
	bash .ci/zip-ofx-bundle $(BUILD) $(WIN_BUILD) dist
	bash .ci/check-dist dist $(abspath $(BUILD)) $(abspath $(ARM_BUILD))

# GCC 12's leak checker reads the dynamic TLS of a module the tests load and
# unload through a stale entry and crashes at exit (after every test passed);
# thread-locals hold no heap pointers here, so it skips TLS (use_tls=0).
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_SANITIZE=address,undefined \
	      -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_CLI=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=use_tls=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_SANITIZE=thread \
	      -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_CLI=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)'

# New inputs the fuzzer finds go to the build folder; the committed seeds in
# fuzz/seeds stay as they are. A crash leaves its input in the build folder
# and fails the target.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	      -DCMAKE_CXX_COMPILER=clang++-14 -DPELKO_SANITIZE=address,undefined -DPELKO_FUZZ=ON \
	      -DPELKO_BUILD_TESTS=OFF -DPELKO_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_module fuzz_cli

fuzz: fuzz-build
	@for t in module cli; do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	  echo "fuzz_$$t: $(FUZZ_SECONDS) s" && \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -seed=$(FUZZ_SEED) -timeout=300 -rss_limit_mb=4096 \
	      -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crash-$$t- \
	      $(FUZZ_BUILD)/corpus/$$t fuzz/seeds/$$t 2>$(FUZZ_BUILD)/fuzz_$$t.log || \
	    { tail -n 60 $(FUZZ_BUILD)/fuzz_$$t.log; exit 1; }; \
	  grep -E "^stat::number_of_executed_units|^stat::new_units_added" $(FUZZ_BUILD)/fuzz_$$t.log; \
	done

bench: build
	$(BUILD)/bench/pelko_bench

# The same frames rendered by the Linux module and by the Windows module under wine.
BENCH_FRAMES ?= --size 640x360 --preset 2 --frames 20-27 --workers 2
bench-windows: build windows
	bash .ci/bench-windows $(BUILD) $(WIN_BUILD) $(BENCH_FRAMES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WIN_BUILD) $(ARM_BUILD) $(FUZZ_BUILD) dist
