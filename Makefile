# Thin entry points. Each target installs the dependencies first (quiet when all is there).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench screenshots clean

deps:
	@bash scripts/deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

run: build
	@bash scripts/run.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

# Every registered shot of the window toolkit as PNG, drawn offscreen.
screenshots: build
	@mkdir -p $(BUILD)/screenshots
	@set -e; for n in $$($(BUILD)/bin/kxui shots | cut -f1); do \
	  QT_QPA_PLATFORM=offscreen $(BUILD)/bin/kxui shot $$n --out $(BUILD)/screenshots/$$n.png; \
	done

clean:
	rm -rf $(BUILD) $(BUILD)-alone
