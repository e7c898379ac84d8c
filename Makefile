# User commands over the CMake build in build/.
#   make demo       build, then run the examples, each through its pty with
#                   pty_talk, a host program that types and checks the answers
#   make test       build with the tests and run them all
#   make bench      benchmarks, printed as one table (IDLE_BENCH=DIR: also
#                   the idle bridge on DIR's design, through its measure.sh)
#   make install    vpi_pty.vpi into Icarus's module directory, the bridge,
#                   the DPI headers and library, a CMake package and
#                   vpi_pty.pc under the prefix (/usr/local);
#                   PREFIX=DIR puts everything under DIR, the module into
#                   DIR/lib/ivl
#   make uninstall  remove what make install copied (PREFIX=DIR likewise)
#   make example-echo / example-uart   run an example for a terminal to attach
#   make example-uart-verilator        the UART example built with Verilator
#   make example-uart-verilator-cpp    the same from a C++ main of its own,
#                                      without --timing
#   make example-uart-ghdl             its VHDL twin under GHDL
#   make example-uart-tcp              the UART example on a TCP port, for
#                                      telnet or PuTTY (TCP_PORT=5555; 0
#                                      for any free port)
#   make example-uart-script           the UART example driven by
#                                      examples/uart/session.script in
#                                      simulation time, under vvp and
#                                      Verilator (SCRIPT=FILE: another)
#   make example-board                 the simulated board behind
#                                      vpi_pty_board (BOARD_PORT=5555,
#                                      BOARD_DIR=build/board), powered on
BUILD := build
JOBS  := $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
VVP    = vvp -n -M $(BUILD) -m vpi_pty
PREFIX ?=
# A PREFIX given on the command line also moves the module out of Icarus's
# own directory, which only root can write. Without one, the cached places
# are dropped, so that a plain make install goes to the default places
# again after a make install PREFIX=...
CMAKE_PREFIX_FLAGS = $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX=$(PREFIX) -DIVERILOG_MODULE_DIR=$(PREFIX)/lib/ivl,-UCMAKE_INSTALL_PREFIX -UIVERILOG_MODULE_DIR)

.PHONY: all build build-tests deps deps-test deps-verilator deps-ghdl deps-tcp demo test bench install \
	uninstall clean example-echo example-uart example-uart-verilator example-uart-verilator-cpp \
	example-uart-ghdl example-uart-tcp example-uart-script example-board

all: build

deps:
	@scripts/install_deps.sh build

deps-test:
	@scripts/install_deps.sh test
	@scripts/python_env.sh $(BUILD)

deps-verilator:
	@scripts/install_deps.sh verilator

deps-ghdl:
	@scripts/install_deps.sh ghdl

deps-tcp:
	@scripts/install_deps.sh tcp

# The module, the DPI library, the tools and the examples: cmake, g++,
# iverilog and yaml-cpp.
build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_PREFIX_FLAGS) >/dev/null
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

# IDLE_BENCH: a folder with measure.sh, a design of someone else's that
# shows the idle bridge's cost under Verilator (built with and without the
# bridge, in both modes); its figures follow the table when it is there.
IDLE_BENCH ?= ../shared/bench/verilator-idle
bench: build-tests
	@cmake --build $(BUILD) -j $(JOBS) --target bench_models
	@$(BUILD)/pty_bench | tee $(BUILD)/bench_results.md
	@/usr/bin/python3 bench/board_bench.py $(BUILD) | tee -a $(BUILD)/bench_results.md
	@/usr/bin/python3 bench/dialog_bench.py $(BUILD) | tee -a $(BUILD)/bench_results.md
	@$(BUILD)/venv/bin/python bench/farm_bench.py $(BUILD) | tee -a $(BUILD)/bench_results.md
	@if [ -x $(IDLE_BENCH)/measure.sh ]; then \
	  echo; echo "Idle bridge on $(IDLE_BENCH)/repro.v, Verilator, user-space instructions per clock:"; \
	  OUT=$(abspath $(BUILD))/verilator-idle LIB=$(BUILD)/libpty_dpi.a $(IDLE_BENCH)/measure.sh hdl/pty_uart.v; \
	fi | tee -a $(BUILD)/bench_results.md

install: build
	@scripts/install.sh install $(BUILD)

uninstall:
	@scripts/install.sh uninstall $(BUILD) $(or $(PREFIX),/usr/local)

# The slave-path file goes before the build: during it, the old file would
# send a host to the previous run's pty.
example-echo:
	@rm -f $(BUILD)/echo.pty
	@$(MAKE) build
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/echo.pty)\"   (Ctrl-D ends the simulation)"
	$(VVP) $(BUILD)/echo_tb.vvp +path=$(BUILD)/echo.pty

example-uart:
	@rm -f $(BUILD)/uart_tb.pty
	@$(MAKE) build
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/uart_tb.pty)\"   (Ctrl-D ends the simulation)"
	$(VVP) $(BUILD)/uart_tb.vvp

example-uart-verilator: deps-verilator
	@rm -f $(BUILD)/uart_tb_verilator.pty
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target uart_tb_verilator_model
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/uart_tb_verilator.pty)\"   (Ctrl-D ends the simulation)"
	$(BUILD)/uart_tb_verilator

example-uart-verilator-cpp: deps-verilator
	@rm -f $(BUILD)/uart_top.pty
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target uart_top_cpp_model
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/uart_top.pty)\"   (Ctrl-D ends the simulation)"
	$(BUILD)/uart_top_cpp

# The same simulation as example-uart, its channel turned to a TCP port in
# telnet mode at run time. The address to connect to is read from the
# slave-path file once the simulation has written it: with TCP_PORT=0 only
# then is the port known.
TCP_PORT ?= 5555
example-uart-tcp: deps-tcp
	@rm -f $(BUILD)/uart_tb.pty
	@$(MAKE) build
	@( for i in $$(seq 300); do [ -s $(BUILD)/uart_tb.pty ] && break; sleep 0.1; done; \
	   address=$$(cat $(BUILD)/uart_tb.pty 2>/dev/null) || exit 0; \
	   host=$${address%:*}; host=$${host#[}; host=$${host%]}; port=$${address##*:}; \
	   echo "Connect:  telnet $$host $$port   (or PuTTY: Telnet, $$host, port $$port; Ctrl-D ends the simulation, Ctrl-] then quit leaves telnet)"; \
	   py=; for p in python3 /usr/bin/python3; do "$$p" -c 'import serial' 2>/dev/null && { py=$$(command -v "$$p"); break; }; done; \
	   if [ -n "$$py" ]; then echo "      or  $$py -m serial.tools.miniterm rfc2217://$$host:$$port 115200   (RFC 2217, as pyserial and labgrid use it)"; \
	   else echo "      or, with pyserial (apt-get install python3-serial):  /usr/bin/python3 -m serial.tools.miniterm rfc2217://$$host:$$port 115200"; fi ) &
	VPI_PTY_TCP=telnet:127.0.0.1:$(TCP_PORT) $(VVP) $(BUILD)/uart_tb.vvp

# The VHDL files analysed into build/ghdl, then run as docs/vhdl.md shows:
# from the library under GHDL's mcode back end, as the executable the build
# elaborated under LLVM or gcc.
GHDL_UART_GENERICS = -gPATH_FILE=$(BUILD)/uart_tb_ghdl.pty -gLOG_FILE=$(BUILD)/uart_tb_ghdl.log
example-uart-ghdl: deps-ghdl
	@rm -f $(BUILD)/uart_tb_ghdl.pty
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target ghdl_examples
	@echo "Attach a terminal:  picocom -q --imap crcrlf \"\$$(cat $(BUILD)/uart_tb_ghdl.pty)\"   (Ctrl-D ends the simulation)"
	@if [ -x $(BUILD)/ghdl/uart_tb ]; then \
	  run="LD_LIBRARY_PATH=$(BUILD) $(BUILD)/ghdl/uart_tb $(GHDL_UART_GENERICS)"; \
	else \
	  run="LD_LIBRARY_PATH=$(BUILD) ghdl -r --std=08 --workdir=$(BUILD)/ghdl uart_tb $(GHDL_UART_GENERICS)"; \
	fi; echo "$$run"; eval "$$run"

# The UART example with a script as its host: its verdict is the exit
# status of each run.
SCRIPT ?= examples/uart/session.script
example-uart-script: deps-verilator
	@cmake -S . -B $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target vpi_pty uart_tb_vvp uart_tb_verilator_model
	$(VVP) $(BUILD)/uart_tb.vvp +vpi_pty_script=$(SCRIPT)
	$(BUILD)/uart_tb_verilator +vpi_pty_script=$(SCRIPT)

# The example board (examples/board) behind its console server, which
# listens on BOARD_PORT whether the board is on or off. The board starts
# powered on; the power commands switch it as a farm does.
BOARD_PORT ?= 5555
BOARD_DIR ?= $(BUILD)/board
example-board: build
	@echo "Connect:  telnet 127.0.0.1 $(BOARD_PORT)   (or /usr/bin/python3 -m serial.tools.miniterm rfc2217://127.0.0.1:$(BOARD_PORT) 115200; Ctrl-] then quit leaves telnet)"
	@echo "Power:    $(BUILD)/vpi_pty_board power on|off|cycle|status --dir $(BOARD_DIR)   (Ctrl-C ends the server)"
	$(BUILD)/vpi_pty_board --port rfc2217:$(BOARD_PORT) --dir $(BOARD_DIR) --power-on -- \
	  sh -c 'exec $(VVP) $(BUILD)/board_tb.vvp +boot=$$VPI_PTY_BOOT'

clean:
	rm -rf $(BUILD)
