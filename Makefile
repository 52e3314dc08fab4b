# The project's entry points. Every target first installs what is missing (scripts/install-deps).
BUILD_DIR := build
HOST_DIR := $(BUILD_DIR)/host
EFI_DIR := $(BUILD_DIR)/efi
SAN_DIR := $(BUILD_DIR)/sanitize
FUZZ_DIR := $(BUILD_DIR)/fuzz
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
HOST_TYPE := -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run run-efi run-default-file test efi sanitize fuzz bench bench-engines clean

all: build

deps:
	@scripts/install-deps

$(HOST_DIR)/build.ninja: | deps
	cmake -S . -B $(HOST_DIR) $(CMAKE_GEN) $(HOST_TYPE) -DCMAKE_TOOLCHAIN_FILE=cmake/host-clang.cmake

$(EFI_DIR)/build.ninja: | deps
	cmake -S . -B $(EFI_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/efi-x86_64.cmake

$(SAN_DIR)/build.ninja: | deps
	cmake -S . -B $(SAN_DIR) $(CMAKE_GEN) $(HOST_TYPE) -DCMAKE_TOOLCHAIN_FILE=cmake/host-clang.cmake -DDXE_SANITIZE=ON

$(FUZZ_DIR)/build.ninja: | deps
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) $(HOST_TYPE) -DCMAKE_TOOLCHAIN_FILE=cmake/host-clang.cmake -DDXE_SANITIZE=ON -DDXE_FUZZ=ON

build: deps $(HOST_DIR)/build.ninja
	cmake --build $(HOST_DIR) -j $(JOBS)

run: build
	$(HOST_DIR)/bin/dxesim run

# The default scenario with the target build's images under the CPU emulator; the host build
# makes them (build/host/target) and builds them into dxesim.
run-efi: build
	$(HOST_DIR)/bin/dxesim run --images target

# The embedded default as a file: the copy the build writes beside its signed images, keys and
# capsule (examples/default.toml names files that only the build tree holds).
run-default-file: build
	$(HOST_DIR)/bin/dxesim run $(HOST_DIR)/default-scenario/default.toml

test: build
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

efi: deps $(EFI_DIR)/build.ninja
	cmake --build $(EFI_DIR) -j $(JOBS)

sanitize: deps $(SAN_DIR)/build.ninja
	cmake --build $(SAN_DIR) -j $(JOBS)
	ctest --test-dir $(SAN_DIR) --output-on-failure -j $(JOBS)

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	ctest --test-dir $(FUZZ_DIR) -L fuzz --output-on-failure -j $(JOBS)

bench: build
	@for b in $(HOST_DIR)/bin/bench_*; do echo "== $$b"; "$$b" || exit 1; done

# The target images under the CPU emulator against the host images, side by side, as ratios:
# the default boot, verify on the Debian kernel (fetched by the tests' fixture) and a busy wait.
bench-engines: build
	ctest --test-dir $(HOST_DIR) -R '^DebianBootFiles.Fetch$$' --output-on-failure
	bench/emulator/bench_engines.sh $(HOST_DIR)

clean:
	rm -rf $(BUILD_DIR)
