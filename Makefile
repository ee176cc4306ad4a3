# The two entry points of the project; both work on a fresh Debian 12 machine.
#   make run   builds the simulated device (nothing else) and starts it
#   make test  builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
#              (and builds the optimised Release configuration without running it)
# make gfx-size reports the graphics library's code and data size on the device (needs gcc-arm-none-eabi).
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build/test
RELEASE_BUILD_DIR ?= build/release
ARGS ?=

cmake_launcher = $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# ccache compares paths inside the tree relative to it, and leaves the build folder out of the
# debug information's hash: a fresh clone in another folder takes what an older one compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps build device run test bench gfx-size format clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(cmake_launcher)
	cmake --build $(BUILD_DIR) -j$(JOBS)

# What the simulated device needs to run: the program itself (its assets and tools are its
# build dependencies). Tests and benchmarks are left for `make test` and `make bench`.
DEVICE_TARGETS ?= tuvobox-sim

device: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(cmake_launcher)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target $(DEVICE_TARGETS)

run: device
	exec $(BUILD_DIR)/tuvobox-sim $(ARGS)

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DTUVOBOX_SANITIZE=ON $(cmake_launcher) \
	    -DTUVOBOX_EXTERNAL_TESTS=$(CURDIR)/tests/cmake/fixtures/external_suite
	cmake --build $(TEST_BUILD_DIR) -j$(JOBS)
	@# The optimised configuration must build with -Werror too; its tests are not run here.
	cmake -S . -B $(RELEASE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(cmake_launcher)
	cmake --build $(RELEASE_BUILD_DIR) -j$(JOBS)
	ctest --test-dir $(TEST_BUILD_DIR) --output-on-failure -j$(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# Code and data size of the graphics library built for the device's Cortex-M33 (Thumb-2).
gfx-size: deps
	bench/gfx/thumb_size.sh $(BUILD_DIR)/thumb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
