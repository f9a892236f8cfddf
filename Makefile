# Corvale: build, test and benchmark commands.
BUILD ?= build
BENCH_BUILD ?= build-bench
GENERATOR ?= Ninja

.PHONY: setup configure build run gui test bench clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD)

run: build
	@scripts/run-samples $(BUILD)

# The desktop window (needs a display); ARGS are queued like command-line
# paths: make gui ARGS="a.tif b.tif"
gui: build
	@$(BUILD)/gui/corvale $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

bench: setup
	@scripts/setup --bench
	@cmake -S . -B $(BENCH_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCORVALE_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD)
	@scripts/run-benchmarks $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
