# Run as the project builds (cmake -P): what the HDL bridges repeat from
# the C++ side must agree with it, or the build fails.
# - The event codes of src/channel/line_codes.def: hdl/pty_pkg.vhd gives
#   each as PTY_NAME, and hdl/pty_uart.v and hdl/pty_uart.vhd any they
#   name, with the table's value.
# - The library calls hdl/pty_uart.v declares in its `systemc_imp_header
#   block for Verilator's $c: compiled after the DPI library's headers, a
#   declaration that differs from them is an error (a wrong prototype would
#   otherwise compile with no warning and call the library with the wrong
#   arguments).
# Arguments: -DSOURCE=<project root> -DCXX=<C++ compiler> -DSTAMP=<file>
file(READ ${SOURCE}/src/channel/line_codes.def table)
string(REGEX MATCHALL "PTY_EVENT\\([a-z_]+, [A-Z_]+, -?[0-9]+\\)" events "${table}")
if(NOT events)
  message(FATAL_ERROR "no PTY_EVENT entries in src/channel/line_codes.def")
endif()
file(READ ${SOURCE}/hdl/pty_pkg.vhd package)
file(READ ${SOURCE}/hdl/pty_uart.v verilog)
file(READ ${SOURCE}/hdl/pty_uart.vhd vhdl)
set(errors "")
# Each code that `text` (the file `file`) gives as NAME`separator`VALUE
# must have the table's value.
function(check_given file text name separator value)
  string(REGEX MATCHALL "[^A-Z_]${name}${separator}-?[0-9]+" given "${text}")
  foreach(g ${given})
    if(NOT g MATCHES "${separator}${value}$")
      set(errors "${errors}${file}: ${name} is not ${value}\n" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
foreach(entry ${events})
  string(REGEX REPLACE "PTY_EVENT\\([a-z_]+, ([A-Z_]+), (-?[0-9]+)\\)" "\\1;\\2" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  if(NOT package MATCHES "constant PTY_${name} +: integer := ${value};")
    string(APPEND errors "hdl/pty_pkg.vhd: PTY_${name} is not ${value}\n")
  endif()
  check_given(hdl/pty_uart.v "${verilog}" ${name} " = " ${value})
  check_given(hdl/pty_uart.vhd "${vhdl}" ${name} " +: integer := " ${value})
endforeach()

string(REGEX MATCH "`systemc_imp_header\n(.*)\n`verilog" block "${verilog}")
set(declarations "${CMAKE_MATCH_1}")
if(NOT declarations MATCHES "extern \"C\"")
  string(APPEND errors "hdl/pty_uart.v: no declarations in its `systemc_imp_header block\n")
else()
  get_filename_component(dir ${STAMP} DIRECTORY)
  file(WRITE ${dir}/bridge_prototypes.cpp
       "#include \"frontends/bridge_calls.h\"\n${declarations}\n")
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I ${SOURCE}/include/vpi_pty
            -I ${SOURCE}/src ${dir}/bridge_prototypes.cpp
    RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_VARIABLE said)
  if(NOT status EQUAL 0)
    string(APPEND errors "hdl/pty_uart.v: a declaration in its `systemc_imp_header block "
                         "differs from the DPI library's:\n${said}")
  endif()
endif()

if(errors)
  message(FATAL_ERROR "the bridges disagree with the library:\n${errors}")
endif()
file(WRITE ${STAMP} "checked\n")
