# The two set-up commands: `make test` and `make run`.

BUILD_DIR ?= out/default
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
SERVER_ARGS ?=

.PHONY: all deps configure build test run asan tsan clean

all: build

deps:
	tools/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)

run: build
	tools/run-server $(BUILD_DIR) $(SERVER_ARGS)

asan:
	$(MAKE) test BUILD_DIR=out/asan CMAKE_FLAGS="-DZV_SANITIZE_ADDRESS=ON -DZV_HEAP_SHIM=OFF -DZV_BUILD_BENCHMARKS=OFF"

# The thread sanitizer's runtime sleeps a second at exit by default, waiting
# for other threads; the suites that time how fast the server ends would
# count that second as the server's.
tsan:
	TSAN_OPTIONS="atexit_sleep_ms=0 $${TSAN_OPTIONS:-}" $(MAKE) test BUILD_DIR=out/tsan CMAKE_FLAGS="-DZV_SANITIZE_THREAD=ON -DZV_HEAP_SHIM=OFF -DZV_BUILD_BENCHMARKS=OFF"

clean:
	rm -rf out
