// pty_ghdl: the pty channel for GHDL, as VHPIDIRECT functions that
// hdl/pty_pkg.vhd declares (loaded by name: libpty_ghdl.so, found through
// LD_LIBRARY_PATH). It turns GHDL's strings into C strings and hands each
// call on to the channel; the numbered channels only, as pty_pkg offers.
// The calls the three front ends share are made from frontends/calls.def.
//
// How GHDL (2.0, mcode) passes arguments: an integer as an int32 by value,
// an out parameter as a pointer of its own, a boolean as one byte, and an
// unconstrained string as a pointer to {base, bounds}, where base is not
// NUL-terminated and bounds holds left, right, direction and length.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "channel/channel.h"

namespace {

struct GhdlBounds {
  int32_t left, right, dir, length;
};

struct GhdlString {
  const char *base;
  const GhdlBounds *bounds;
};

// A GHDL string as a C string in `out` ("" for none), cut to fit.
const char *c_string(const GhdlString *text, char (&out)[PATH_MAX]) {
  out[0] = 0;
  if (!text || !text->base || !text->bounds || text->bounds->length <= 0) return out;
  size_t length = static_cast<size_t>(text->bounds->length);
  if (length >= sizeof out) length = sizeof out - 1;
  memcpy(out, text->base, length);
  out[length] = 0;
  return out;
}

// Verilator's and GHDL's console is standard output.
const vpi_pty::print_fn print_line = vpi_pty::print_to_stdout;

// GHDL writes the console through C's stdout, which a pipe (a CI log, a
// script waiting for a line) makes fully buffered in a design that GHDL's
// LLVM or gcc back end linked: the bridge's lines would come only at exit,
// and not at all from a run that is killed. Line by line instead, as on a
// terminal; set as the library loads, before anything is written.
__attribute__((constructor)) void console_by_line() { setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace

// calls.def's calls, as hdl/pty_pkg.vhd declares them: integer as int32_t,
// boolean as one byte, string as {base, bounds}.
#define PTY_C_NAME(stem) pty_ghdl_##stem
#define PTY_C_ARG_INT int32_t
#define PTY_C_ARG_BYTE int32_t
#define PTY_C_ARG_FLAG uint8_t
#define PTY_C_ARG_TEXT const GhdlString *
#define PTY_C_TAKE_TEXT(a) \
  char a##_text[PATH_MAX]; \
  const char *a = c_string(a##_in, a##_text)
#define PTY_C_RESULT_VOID void
#define PTY_C_RESULT_INT int32_t
#define PTY_C_RESULT_EVENT int32_t
#define PTY_C_RESULT_FLAG uint8_t
#define PTY_C_GUARD
#include "frontends/c_calls.h"

extern "C" {

int32_t pty_ghdl_open(const GhdlString *path_file, const GhdlString *link,
                      const GhdlString *label) {
  static char path[PATH_MAX], link_path[PATH_MAX], label_text[PATH_MAX];
  return vpi_pty::open_numbered(c_string(path_file, path), c_string(link, link_path),
                                    c_string(label, label_text), print_line);
}

int32_t pty_ghdl_open_tcp(const GhdlString *path_file, const GhdlString *link,
                          const GhdlString *label, const GhdlString *tcp) {
  static char path[PATH_MAX], link_path[PATH_MAX], label_text[PATH_MAX], tcp_text[PATH_MAX];
  return vpi_pty::open_numbered(c_string(path_file, path), c_string(link, link_path),
                                    c_string(label, label_text), print_line,
                                    c_string(tcp, tcp_text));
}

void pty_ghdl_poll_read_on(int32_t chan, int32_t *byte, uint8_t *valid) {
  unsigned char b;
  *valid = on(chan).poll_read(&b) ? 1 : 0;
  *byte = b;
}

void pty_ghdl_poll_read_paced_on(int32_t chan, int32_t *byte, uint8_t *valid) {
  unsigned char b;
  *valid = on(chan).poll_read_paced(&b) ? 1 : 0;
  *byte = b;
}

int32_t pty_ghdl_open_host(const GhdlString *path_file, const GhdlString *link,
                           const GhdlString *label, const GhdlString *tcp,
                           const GhdlString *script) {
  static char path[PATH_MAX], link_path[PATH_MAX], label_text[PATH_MAX], tcp_text[PATH_MAX],
      script_path[PATH_MAX];
  return vpi_pty::open_numbered(c_string(path_file, path), c_string(link, link_path),
                                    c_string(label, label_text), print_line,
                                    c_string(tcp, tcp_text), c_string(script, script_path));
}

void pty_ghdl_check_script(const GhdlString *label, const GhdlString *script) {
  static char label_text[PATH_MAX], script_path[PATH_MAX];
  vpi_pty::check_script(c_string(label, label_text), c_string(script, script_path),
                            print_line);
}

// The run's verdict: a verdict line's, else the script's.
int32_t pty_ghdl_script_status_on(int32_t chan) {
  return on(chan).verdict_status();
}

void pty_ghdl_console_options_on(int32_t chan, uint8_t mirror, const GhdlString *pass_text,
                                 const GhdlString *fail_text) {
  static char pass[PATH_MAX], fail[PATH_MAX];
  on(chan)
      .set_console_options(mirror != 0, c_string(pass_text, pass), c_string(fail_text, fail));
}

// VHDL's time, as GHDL passes it: a count of the run's time resolution,
// 10^unit_exponent s, which pty_pkg finds.
void pty_ghdl_log_time_at_on(int32_t chan, int64_t time, int32_t unit_exponent,
                             int32_t clocks) {
  on(chan).set_log_time(static_cast<double>(time), unit_exponent,
                        static_cast<unsigned>(clocks));
}

// The same for a pty_pkg analysed before pty_log_time_at_on: femtoseconds.
void pty_ghdl_log_time_on(int32_t chan, int64_t time_fs, int32_t clocks) {
  pty_ghdl_log_time_at_on(chan, time_fs, -15, clocks);
}

// How the bridge ends the run under VHDL-93 and -2002, which have no
// std.env.finish (hdl/pty_finish_93.vhd): exit() runs GHDL's own end of
// run (a --vcd file is completed) and the channels' (the tails reach their
// hosts).
void pty_ghdl_exit(int32_t status) {
  vpi_pty::request_exit_status(status);
  fflush(nullptr);
  exit(status & 0xFF);
}

}  // extern "C"
