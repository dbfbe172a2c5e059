# `make demo` and `make test` do all the set-up on a fresh machine.
JOBS ?= $(shell nproc)
# ccache (when installed) keys on paths relative to the checkout, so another clone of the tree reuses its cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
TEST_DIR := build/test
DEMO_DIR := build/release

.PHONY: deps demo test build-test build-demo bench clean fuzz soak

deps:
	@scripts/install-deps

# The test build: -Og -g1 compiles in about half the time of -O1 -g, and the sanitizers' reports keep their
# file:line frames (line tables only, no variables for a debugger: configure with -g for that).
# The tests that limit the address space a command may take run the optimized binary too: AddressSanitizer
# reserves terabytes of address space and ends the process when an allocation fails, so that the sanitized binary
# can never show what a failed allocation does.
build-test: build-demo
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS= -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
	  -DDRAVELIN_SANITIZE=ON -DDRAVELIN_PLAIN_BINARY=$(CURDIR)/$(DEMO_DIR)/dravelin
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

build-demo: deps
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVELIN_TESTS=OFF
	cmake --build $(DEMO_DIR) -j $(JOBS)

demo: build-demo
	scripts/demo $(DEMO_DIR)/dravelin

# The libFuzzer targets, built with clang (installed here when missing) and run FUZZ_SECONDS each.
fuzz:
	scripts/fuzz

# Long runs of the servers on the optimized build: memory and descriptors after the last tenth as after the first.
# The bridge's two shapes of run (capability round trips; a pause and its resume) take about a minute each, side
# by side; either failing fails the target.
SOAK_RUNS ?= 50000
soak: build-demo
	python3 tests/soak/soak.py lsp $(DEMO_DIR)/dravelin
	python3 tests/soak/soak.py serve $(DEMO_DIR)/dravelin --runs $(SOAK_RUNS) --calls & calls=$$!; \
	  python3 tests/soak/soak.py serve $(DEMO_DIR)/dravelin --runs $(SOAK_RUNS); paused=$$?; \
	  wait $$calls && [ $$paused -eq 0 ]

clean:
	rm -rf build
