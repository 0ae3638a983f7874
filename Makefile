# Thin wrapper over CMake. The real build description is CMakeLists.txt.
#
#   make run       build and run crosslint on testdata/SegList0.txt
#   make test      build everything and run all tests
#   make sanitize  the same with AddressSanitizer and UBSan, in build-san
#   make install   install library, program and manual page under PREFIX
#   make qgis-plugin  the QGIS plugin as a zip for the Plugin Manager, in BUILD_DIR
#   make tsan      the same with ThreadSanitizer, in build-tsan
#   make format    reformat the sources with clang-format
#   make format-check  fail when a source differs from its clang-format form
#   make screenshot  the HTML report of the demo file as docs/report.png
#   make clean     remove every build directory made here

BUILD_DIR ?= build
SAN_DIR   ?= build-san
TSAN_DIR  ?= build-tsan
CMAKE     ?= cmake
CTEST     ?= ctest
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Sanitizer reports stop the program with a stack trace; leaks count as errors.
ASAN_OPTIONS  ?= detect_leaks=1
UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
SAN_ENV = ASAN_OPTIONS=$(ASAN_OPTIONS) UBSAN_OPTIONS=$(UBSAN_OPTIONS)
# A data race stops the test that has it.
TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp
# The end-to-end runs of crosslint there use four threads.
TSAN_RUN_ENV = CROSSLINT_TEST_OPTIONS=--jobs=4

DEMO_FILE     = testdata/SegList0.txt
CROSSLINT     = $(BUILD_DIR)/examapps/crosslint/crosslint
FORMAT_DIRS   = src examapps tests bench fuzz python
CLANG_FORMAT ?= clang-format

PREFIX        ?= /usr/local

.PHONY: all configure build run test sanitize tsan install format format-check clean

all: build

configure:
	$(CMAKE) -S . -B $(BUILD_DIR) $(CMAKE_ARGS)

build: configure
	$(CMAKE) --build $(BUILD_DIR) --parallel $(JOBS)

run: configure
	$(CMAKE) --build $(BUILD_DIR) --parallel $(JOBS) --target crosslint
	$(CROSSLINT) $(DEMO_FILE)

test: build
	cd $(BUILD_DIR) && $(CTEST) --output-on-failure --parallel $(JOBS)

sanitize:
	$(CMAKE) -S . -B $(SAN_DIR) -DTARVO_SANITIZE=ON $(CMAKE_ARGS)
	$(CMAKE) --build $(SAN_DIR) --parallel $(JOBS)
	cd $(SAN_DIR) && $(SAN_ENV) $(CTEST) --output-on-failure --parallel $(JOBS)

install: build
	$(CMAKE) --install $(BUILD_DIR) --prefix $(PREFIX)

.PHONY: qgis-plugin
qgis-plugin: configure
	$(CMAKE) --build $(BUILD_DIR) --target qgis-plugin

tsan:
	$(CMAKE) -S . -B $(TSAN_DIR) -DTARVO_TSAN=ON $(CMAKE_ARGS)
	$(CMAKE) --build $(TSAN_DIR) --parallel $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=$(TSAN_OPTIONS) $(TSAN_RUN_ENV) $(CTEST) --output-on-failure --parallel $(JOBS)

format:
	find $(FORMAT_DIRS) -type f \( -name '*.h' -o -name '*.cpp' \) -print0 \
	  2>/dev/null | xargs -0 -r $(CLANG_FORMAT) -i

format-check:
	find $(FORMAT_DIRS) -type f \( -name '*.h' -o -name '*.cpp' \) -print0 \
	  2>/dev/null | xargs -0 -r $(CLANG_FORMAT) --dry-run -Werror

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(BENCH_DIR)

# Release build in build-bench, generated data in bench/data/, crosslint
# against the peer program; see bench/README.md. BENCH_RUNS, BENCH_SIZES and
# BENCH_KINDS choose a shorter run.
BENCH_DIR ?= build-bench
.PHONY: bench bench-formats bench-near bench-picture bench-python \
	bench-python-threads bench-rules bench-scale bench-startup bench-fix
bench:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/compare.sh
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/scale.sh
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/worst.sh
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/python_threads.sh
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/startup.sh
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/rules.sh

# The QGIS algorithm against crosslint on the GSHHG set as a GeoPackage;
# see bench/README.md.
.PHONY: bench-qgis
bench-qgis:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/qgis_check.sh

# Only the start-up cost on a tiny file; STARTUP_BASELINE=PATH measures
# another build of crosslint beside it (see bench/startup.sh).
bench-startup:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/startup.sh

# crosslint with and without layer rules on the GSHHG set as three layers;
# see bench/README.md.
bench-rules:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/rules.sh

# Only the worst cases of a range filter (rays, diagonals) against the peer;
# see bench/worst.sh.
.PHONY: bench-worst
bench-worst:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/worst.sh

# crosslint against the peer and another build of itself (BASELINE=PATH) on
# the full GSHHG set; see bench/limit.sh.
.PHONY: bench-limit
bench-limit:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/limit.sh

# Only the thread and build comparison of bench/scale.sh.
bench-scale:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/scale.sh

# Every output format against the text run on the random 10^6 file; see
# bench/README.md.
bench-formats:
	bench/formats.sh

# Fix mode against the check alone on road 10^5 and 10^6 and the GSHHG
# shorelines, and GRASS v.in.ogr + v.clean on the road files; see
# bench/README.md.
bench-fix:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/fix.sh

# Whole runs with the near-miss search against runs without it on the road
# 10^6 file; see bench/README.md.
bench-near:
	bench/near.sh

# The map reports against the text run on the largest generated files; see
# bench/picture.sh.
bench-picture:
	bench/picture.sh

# tarvo.check on a numpy array against crosslint --format=csv without its
# reading; see bench/README.md.
bench-python:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/python_check.sh

# Four tarvo.check calls at once on Python threads against the same four
# one after the other, on the random 10^6 file; see bench/README.md.
bench-python-threads:
	BENCH_BUILD_DIR=$(BENCH_DIR) bench/python_threads.sh

# Fuzzing: builds the libFuzzer targets with clang in FUZZ_DIR and runs each
# for FUZZ_SECONDS; see fuzz/run.sh.
FUZZ_DIR     ?= build-fuzz
FUZZ_SECONDS ?= 30
.PHONY: fuzz
fuzz:
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Memory errors and leaks under valgrind: the demonstration run and the
# library's tests, from the plain build.
VALGRIND       ?= valgrind
# The library's tests replace malloc to fail chosen allocations: valgrind
# then serves only the C library's, which that replacement forwards to.
VALGRIND_FLAGS ?= -q --leak-check=full --error-exitcode=1 \
  --soname-synonyms=somalloc=nouserintercepts
.PHONY: valgrind
valgrind: build
	$(VALGRIND) $(VALGRIND_FLAGS) $(CROSSLINT) $(DEMO_FILE) >/dev/null
	$(VALGRIND) $(VALGRIND_FLAGS) $(BUILD_DIR)/tests/tarvo_tests --gtest_brief=1

# The HTML report of the demonstration file, shot by the headless Chromium
# of the browser tests. PYTHON must import selenium (Debian's python3-selenium).
PYTHON     ?= $(shell for p in python3 /usr/bin/python3; do \
                $$p -c 'import selenium' 2>/dev/null && { echo $$p; break; }; \
              done)
SCREENSHOT ?= docs/report.png
.PHONY: screenshot
screenshot: configure
	$(CMAKE) --build $(BUILD_DIR) --parallel $(JOBS) --target crosslint
	$(CROSSLINT) -q --format=html -o $(BUILD_DIR)/report.html $(DEMO_FILE)
	@test -n "$(PYTHON)" || { echo "no python3 with selenium" >&2; exit 1; }
	mkdir -p $(dir $(SCREENSHOT))
	$(PYTHON) tests/support/headless.py screenshot $(BUILD_DIR)/report.html \
	  $(SCREENSHOT) 1400 800
