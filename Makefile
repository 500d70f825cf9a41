# The two everyday commands: `make demo` builds the door and runs it on a
# working copy of the demo BBS; `make test` builds everything and runs the suite.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test test-sanitize install package format format-check tidy bench fuzz clean

all: build

# Installs the compiler, CMake and the test libraries when they are missing.
deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUMOURS_WERROR=ON
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	demo/run.sh $(BUILD)/bin

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Installs into CMAKE_INSTALL_PREFIX (/usr/local unless configured otherwise;
# DESTDIR=... stages it), and builds the Debian package in the build tree.
install: build
	cmake --install $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRUMOURS_SANITIZE=ON -DRUMOURS_WERROR=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j$(JOBS)

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

format-check:
	git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

tidy: build
	git ls-files 'src/*.cpp' | xargs clang-tidy -p $(BUILD) --quiet

bench: build
	@scripts/install-deps.sh bench
	bench/run.sh $(BUILD)/bin

# Every fuzz target for a short run (RUNS inputs each) from its seed corpus.
RUNS ?= 20000
fuzz:
	@scripts/install-deps.sh fuzz
	scripts/fuzz-smoke.sh $(RUNS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-fuzz
