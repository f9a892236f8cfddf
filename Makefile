# Corvale: build, test and benchmark commands.
BUILD ?= build
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
GENERATOR ?= Ninja
# Compile jobs of the second builds (sanitize, tsan): ninja alone would start
# two more than the processors, and these builds are the heaviest.
JOBS ?= $(shell nproc)

.PHONY: setup configure build run gui sanitize-build test tsan bench fuzz clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD)

# The main job: a fresh copy of samples/ converted by corvale-cli. Only the
# program it runs is built, so that a first run does not wait for the tests.
run: configure
	@cmake --build $(BUILD) --target corvale-cli
	@scripts/run-samples $(BUILD)

# The desktop window (needs a display); ARGS are queued like command-line
# paths: make gui ARGS="a.tif b.tif"
gui: configure
	@cmake --build $(BUILD) --target corvale
	@$(BUILD)/gui/corvale $(ARGS)

# Suites labelled "sanitize" run in a second build with AddressSanitizer and
# UndefinedBehaviorSanitizer, which builds only what they need.
sanitize-build: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) --target sanitize-tests -j $(JOBS)

test: build sanitize-build
	cd $(BUILD) && ctest --output-on-failure -j2 -LE sanitize
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -L sanitize

# The thread suites (jobs, TIFF strip threads, JPEG band hand-off, resampler
# threads) in a ThreadSanitizer build; any report fails them.
tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_TSAN=ON -DCORVALE_GUI=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) --target tsan-tests -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -L tsan

bench: setup
	@scripts/setup --bench
	@cmake -S . -B $(BENCH_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCORVALE_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD)
	@scripts/run-benchmarks $(BENCH_BUILD)

# The libFuzzer targets, built with clang, each run FUZZ_SECONDS one after
# the other from seeds made of the test fixtures: make fuzz FUZZ_SECONDS=60;
# FUZZ_TARGETS="fuzz_zip fuzz_inflate" runs some of them only.
fuzz: setup
	@scripts/setup --fuzz
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz-targets
	@scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
