# Everything starts here on a fresh Debian machine:
#   make demo   install what is missing, build, render the built-in demo
#   make test   install what is missing, build, run every test (plain, then
#               under AddressSanitizer+UBSan, then the threaded tests under
#               ThreadSanitizer)

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# Tests whose names say they exercise threads run again under ThreadSanitizer.
TSAN_TESTS ?= Concurren|Parallel|Thread

.PHONY: all deps build demo test test-plain test-asan test-tsan bench clean

all: build

deps:
	@bash .ci/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	$(BUILD)/cli/pelko-crt demo

test: test-plain test-asan test-tsan

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_SANITIZE=address,undefined \
	      -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_CLI=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_SANITIZE=thread \
	      -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_CLI=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)'

bench: build
	$(BUILD)/bench/pelko_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
