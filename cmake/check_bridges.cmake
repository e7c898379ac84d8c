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
# - The foreign subprograms hdl/pty_pkg.vhd and hdl/pty_finish_93.vhd
#   declare: each, as GHDL passes
#   its arguments, must be the GHDL library's function of that name (a
#   wrong type would otherwise link and pass the wrong bytes).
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

# `text`, written into `file` beside the stamp, must compile with the
# library's headers and warnings as errors; else `failure` and what the
# compiler said join the errors.
function(compiles_with file text failure)
  get_filename_component(dir ${STAMP} DIRECTORY)
  file(WRITE ${dir}/${file} "${text}")
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I ${SOURCE}/include/vpi_pty
            -I ${SOURCE}/src ${dir}/${file}
    RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_VARIABLE said)
  if(NOT status EQUAL 0)
    set(errors "${errors}${failure}:\n${said}" PARENT_SCOPE)
  endif()
endfunction()

string(REGEX MATCH "`systemc_imp_header\n(.*)\n`verilog" block "${verilog}")
set(declarations "${CMAKE_MATCH_1}")
if(NOT declarations MATCHES "extern \"C\"")
  string(APPEND errors "hdl/pty_uart.v: no declarations in its `systemc_imp_header block\n")
else()
  string(CONCAT failure "hdl/pty_uart.v: a declaration in its `systemc_imp_header block "
                       "differs from the DPI library's")
  compiles_with(bridge_prototypes.cpp "#include \"frontends/bridge_calls.h\"\n${declarations}\n"
                "${failure}")
endif()

# The C prototype of each foreign subprogram of pty_pkg.vhd, with GHDL's
# types: integer int32_t, boolean one byte, time int64_t, string a
# pointer to {base, bounds}, an out parameter a pointer.
file(READ ${SOURCE}/hdl/pty_finish_93.vhd finish_93)
string(REGEX REPLACE "--[^\n]*" "" vhdl_code "${package}\n${finish_93}")
string(REGEX REPLACE "[ \n]+" " " vhdl_code "${vhdl_code}")
string(REGEX MATCHALL "attribute foreign of [a-z_0-9]+ : [a-z]+ is \"VHPIDIRECT [^ ]+ [a-z_0-9]+\""
       foreign "${vhdl_code}")
set(vhdl_prototypes "")
foreach(attribute ${foreign})
  string(REGEX REPLACE ".* of ([a-z_0-9]+) : .* ([a-z_0-9]+)\"$" "\\1;\\2" names "${attribute}")
  list(GET names 0 subprogram)
  list(GET names 1 c_name)
  set(declaration "(function|procedure) ${subprogram} *(\\(([^)]*)\\))? *(return ([a-z]+))? *;")
  if(NOT vhdl_code MATCHES "${declaration}")
    string(APPEND errors "hdl/pty_pkg.vhd: no declaration of ${subprogram}\n")
    continue()
  endif()
  set(vhdl_arguments "${CMAKE_MATCH_3}")
  set(returns "${CMAKE_MATCH_5}")
  set(c_result void)
  if(returns STREQUAL "integer")
    set(c_result int32_t)
  elseif(returns STREQUAL "boolean")
    set(c_result uint8_t)
  elseif(returns)
    string(APPEND errors "hdl/pty_pkg.vhd: ${subprogram} returns ${returns}\n")
  endif()
  set(c_arguments "")
  foreach(argument ${vhdl_arguments})
    if(NOT argument MATCHES "^ *([a-z_0-9, ]+) : *(out )?([a-z]+) *$")
      string(APPEND errors "hdl/pty_pkg.vhd: ${subprogram}: cannot read \"${argument}\"\n")
      continue()
    endif()
    set(argument_names "${CMAKE_MATCH_1}")
    set(mode "${CMAKE_MATCH_2}")
    set(type "${CMAKE_MATCH_3}")
    set(c_type "")
    if(type STREQUAL "integer")
      set(c_type int32_t)
    elseif(type STREQUAL "boolean")
      set(c_type uint8_t)
    elseif(type STREQUAL "time")
      set(c_type int64_t)
    elseif(type STREQUAL "string")
      set(c_type "const GhdlString *")
    else()
      string(APPEND errors "hdl/pty_pkg.vhd: ${subprogram}: no C type for ${type}\n")
    endif()
    if(mode)
      string(APPEND c_type " *")
    endif()
    string(REPLACE "," ";" argument_names "${argument_names}")
    foreach(argument_name ${argument_names})
      if(c_arguments)
        string(APPEND c_arguments ", ")
      endif()
      string(APPEND c_arguments "${c_type}")
    endforeach()
  endforeach()
  string(APPEND vhdl_prototypes "extern \"C\" ${c_result} ${c_name}(${c_arguments});\n")
endforeach()
if(NOT vhdl_prototypes)
  string(APPEND errors "hdl/pty_pkg.vhd: no foreign subprograms\n")
else()
  compiles_with(vhdl_prototypes.cpp "#include \"frontends/ghdl_vhpidirect.cpp\"\n${vhdl_prototypes}"
                "hdl/pty_pkg.vhd: a foreign subprogram differs from the GHDL library's function")
endif()

if(errors)
  message(FATAL_ERROR "the bridges disagree with the library:\n${errors}")
endif()
file(WRITE ${STAMP} "checked\n")
