# User commands over the CMake build in build/.
#   make demo     build, then run the examples with a scripted host
#   make test     build and run every test
#   make bench    benchmarks, printed as one table
#   make install  copy vpi_pty.vpi into Icarus's module directory
#   make example-echo / example-uart   run an example for a terminal to attach
BUILD := build
JOBS  := $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
VVP    = vvp -n -M $(BUILD) -m vpi_pty

.PHONY: all build deps deps-test demo test bench install clean example-echo example-uart

all: build

deps:
	@scripts/install_deps.sh build

deps-test:
	@scripts/install_deps.sh test

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@examples/demo.sh $(BUILD)

test: deps-test build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps-test build
	@$(BUILD)/pty_bench | tee $(BUILD)/bench_results.md

install: build
	cmake --install $(BUILD)

example-echo: build
	@rm -f $(BUILD)/echo.pty
	@echo "Attach a terminal:  picocom -q \"\$$(cat $(BUILD)/echo.pty)\"   (Ctrl-D ends the simulation)"
	$(VVP) $(BUILD)/echo_tb.vvp +path=$(BUILD)/echo.pty

example-uart: build
	@rm -f $(BUILD)/uart_tb.pty
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/uart_tb.pty)\"   (Ctrl-D ends the simulation)"
	$(VVP) $(BUILD)/uart_tb.vvp

clean:
	rm -rf $(BUILD)
