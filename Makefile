# User commands over the CMake build in build/.
#   make demo       build, then run the examples with a scripted host
#   make test       build with the tests and run them all
#   make bench      benchmarks, printed as one table
#   make install    vpi_pty.vpi into Icarus's module directory, the bridge,
#                   the DPI header and library under the prefix
#   make uninstall  remove what make install copied
#   make example-echo / example-uart   run an example for a terminal to attach
#   make example-uart-verilator        the UART example built with Verilator
BUILD := build
JOBS  := $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
VVP    = vvp -n -M $(BUILD) -m vpi_pty

.PHONY: all build build-tests deps deps-test deps-verilator demo test bench install uninstall \
	clean example-echo example-uart example-uart-verilator

all: build

deps:
	@scripts/install_deps.sh build

deps-test:
	@scripts/install_deps.sh test

deps-verilator:
	@scripts/install_deps.sh verilator

# The module, the DPI library and the examples: cmake, g++ and iverilog.
build: deps
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The same with the tests and benchmarks (GoogleTest, serial clients,
# Verilator).
build-tests: deps-test
	@cmake -S . -B $(BUILD) -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@examples/demo.sh $(BUILD)

test: build-tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build-tests
	@$(BUILD)/pty_bench | tee $(BUILD)/bench_results.md

install: build
	@dir=$$(sed -n 's/^IVERILOG_MODULE_DIR:[A-Z]*=//p' $(BUILD)/CMakeCache.txt); \
	if [ "$$(id -u)" != 0 ] && ! [ -w "$$dir" ]; then \
	  echo "make install copies vpi_pty.vpi into $$dir, which you cannot write."; \
	  echo "Run it as root (sudo make install), or skip it and pass -M $(CURDIR)/$(BUILD) to vvp."; \
	  exit 1; \
	fi
	@cmake --install $(BUILD)
	@echo "Installed. Load the module with: vvp -m vpi_pty ...; the bridge and DPI header are listed above."

uninstall:
	@if [ ! -f $(BUILD)/install_manifest.txt ]; then echo "Nothing installed from $(BUILD)."; exit 0; fi; \
	while read -r f || [ -n "$$f" ]; do rm -f "$$f" && echo "Removed $$f"; done < $(BUILD)/install_manifest.txt; \
	rmdir "$$(dirname "$$(grep pty_uart.v $(BUILD)/install_manifest.txt)")" 2>/dev/null || true; \
	rm -f $(BUILD)/install_manifest.txt

example-echo: build
	@rm -f $(BUILD)/echo.pty
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/echo.pty)\"   (Ctrl-D ends the simulation)"
	$(VVP) $(BUILD)/echo_tb.vvp +path=$(BUILD)/echo.pty

example-uart: build
	@rm -f $(BUILD)/uart_tb.pty
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/uart_tb.pty)\"   (Ctrl-D ends the simulation)"
	$(VVP) $(BUILD)/uart_tb.vvp

example-uart-verilator: deps-verilator
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target uart_tb_verilator_model
	@rm -f $(BUILD)/uart_tb_verilator.pty
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/uart_tb_verilator.pty)\"   (Ctrl-D ends the simulation)"
	$(BUILD)/uart_tb_verilator

clean:
	rm -rf $(BUILD)
