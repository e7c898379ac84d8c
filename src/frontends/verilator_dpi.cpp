// pty_dpi: the pty byte channel as DPI-C functions, for Verilator. The
// imports are declared in hdl/pty_dpi.vh:
//
//   pty_init(path)              open a raw pty; print the slave's path and
//                               write it into path ("" writes no file)
//   pty_init_default()          the same with the default slave-path file
//   pty_send_byte(value)        write the byte to the pty
//   pty_poll_read(byte, valid)  take one waiting byte, if any; never waits
//
//   pty_open(path, link, label)              open a numbered channel; its
//                                            number, or 0 on failure
//   pty_open_tcp(path, link, label, tcp)     the same on a TCP port,
//                                            "[telnet:][HOST:]PORT[,takeover]"; "" a pty
//   pty_send_byte_on(chan, value)
//   pty_poll_read_on(chan, byte, valid)
//   pty_poll_read_paced_on(chan, byte, valid)   for a bridge's idle polls
//   pty_wait_host(seconds), pty_wait_host_on(chan, seconds)
//   pty_wait_host_since_open_on(chan, seconds)   the seconds counted from
//                                                when the pty opened
//   pty_can_send(), pty_can_send_on(chan)
//                               1 if a byte sent now would be taken
//   pty_transcript_on(chan, path)  also write every byte sent on the
//                               channel into `path`; 1 if it opened
//   pty_exit_status(status)     exit with `status` after $finish, once
//                               the tails are delivered ($fatal would abort
//                               the model and lose them)
//   pty_await_verdict_on(chan)  a run that ends without pty_exit_status()
//                               exits with status 1, saying so
//
// They behave as the $pty_* tasks of the same names do under vvp. Those
// the three front ends share are made from frontends/calls.def.
//
// hdl/pty_uart.v, under Verilator, calls the library through $c rather
// than DPI imports (see there) and uses functions of its own:
//   pty_bridge_request(path, link, label, tcp, log_file)
//                               keeps a bridge's strings, at the start;
//                               its request number
//   pty_bridge_script(request, script)  the bridge's SCRIPT, at the start,
//                               checked there with the one the run names
//   pty_bridge_open(request)    opens the channel and the transcript, at
//                               the first clock; the channel's number
//   pty_bridge_has_transcript(request)  whether the transcript opened
//   pty_bridge_poll(chan)       pty_poll_event_paced_on
//   pty_bridge_console(request, mirror, pass_text, fail_text)
//                               the bridge's console options, at the start
//   pty_bridge_send_on(chan, value)  pty_send_byte_on; run_ends once the
//                               byte ended a line that gives the verdict

#include "frontends/bridge_calls.h"

#include <limits.h>
#include <pthread.h>
#include <string.h>

#include "channel/channel.h"

namespace {

// Verilator's and GHDL's console is standard output.
const vpi_pty::print_fn print_line = vpi_pty::print_to_stdout;

// A bridge's strings, from its start to its first clock.
struct BridgeRequest {
  char path[PATH_MAX], link[PATH_MAX], log_file[PATH_MAX];
  char label[vpi_pty::Channel::name_size], tcp[vpi_pty::Channel::name_size];
  char script[PATH_MAX];
  bool has_transcript;
  bool mirror;
  char pass_text[vpi_pty::Channel::text_max + 1], fail_text[vpi_pty::Channel::text_max + 1];
};
BridgeRequest bridge_requests[vpi_pty::max_channels];
int bridge_request_count = 0;

// One call into the channels at a time. A model built with --threads may
// run two bridges' clocked blocks at once, and their $c calls are not
// serialised as Verilator serialises calls to DPI imports.
pthread_mutex_t channels_lock = PTHREAD_MUTEX_INITIALIZER;
class OneAtATime {
 public:
  OneAtATime() { pthread_mutex_lock(&channels_lock); }
  ~OneAtATime() { pthread_mutex_unlock(&channels_lock); }
  OneAtATime(const OneAtATime &) = delete;
  OneAtATime &operator=(const OneAtATime &) = delete;
};

void copy(char *to, size_t size, const char *from) {
  to[0] = 0;
  if (from) strncat(to, from, size - 1);
}

}  // namespace

// calls.def's calls, as pty_dpi.h declares them: string as const char *,
// byte as char, bit as int.
#define PTY_C_NAME(stem) pty_##stem
#define PTY_C_ARG_INT int
#define PTY_C_ARG_BYTE char
#define PTY_C_ARG_FLAG int
#define PTY_C_ARG_TEXT const char *
#define PTY_C_TAKE_TEXT(a) const char *a = a##_in ? a##_in : ""
#define PTY_C_RESULT_VOID void
#define PTY_C_RESULT_INT int
#define PTY_C_RESULT_EVENT int
#define PTY_C_RESULT_FLAG int
#define PTY_C_GUARD OneAtATime one_at_a_time
#include "frontends/c_calls.h"

// Argument types as Verilator passes them: string as const char *, byte as
// char, bit as svBit (an unsigned char).
extern "C" {

void pty_init(const char *path) {
  OneAtATime one_at_a_time;
  vpi_pty::open_init(path ? path : "", print_line);
}

void pty_init_default() {
  OneAtATime one_at_a_time;
  vpi_pty::open_init(nullptr, print_line);
}

void pty_poll_read(char *byte, unsigned char *valid) {
  OneAtATime one_at_a_time;
  unsigned char b;
  *valid = vpi_pty::init_channel().poll_read(&b) ? 1 : 0;
  *byte = static_cast<char>(b);
}

void pty_send_byte(char value) {
  OneAtATime one_at_a_time;
  vpi_pty::init_channel().send_byte(static_cast<unsigned char>(value));
}

int pty_open(const char *path, const char *link, const char *label) {
  OneAtATime one_at_a_time;
  return vpi_pty::open_numbered(path, link, label, print_line);
}

int pty_open_tcp(const char *path, const char *link, const char *label, const char *tcp) {
  OneAtATime one_at_a_time;
  return vpi_pty::open_numbered(path, link, label, print_line, tcp);
}

void pty_poll_read_on(int chan, char *byte, unsigned char *valid) {
  OneAtATime one_at_a_time;
  unsigned char b;
  *valid = on(chan).poll_read(&b) ? 1 : 0;
  *byte = static_cast<char>(b);
}

void pty_poll_read_paced_on(int chan, char *byte, unsigned char *valid) {
  OneAtATime one_at_a_time;
  unsigned char b;
  *valid = on(chan).poll_read_paced(&b) ? 1 : 0;
  *byte = static_cast<char>(b);
}

void pty_wait_host(int seconds) {
  OneAtATime one_at_a_time;
  vpi_pty::init_channel().wait_for_host(seconds, print_line);
}

int pty_can_send() {
  OneAtATime one_at_a_time;
  return vpi_pty::init_channel().can_send();
}

int pty_bridge_request(const char *path, const char *link, const char *label, const char *tcp,
                       const char *log_file) {
  OneAtATime one_at_a_time;
  if (bridge_request_count == vpi_pty::max_channels) return -1;
  BridgeRequest &r = bridge_requests[bridge_request_count];
  copy(r.path, sizeof r.path, path);
  copy(r.link, sizeof r.link, link);
  copy(r.label, sizeof r.label, label);
  copy(r.tcp, sizeof r.tcp, tcp);
  copy(r.log_file, sizeof r.log_file, log_file);
  r.script[0] = 0;
  r.has_transcript = false;
  return bridge_request_count++;
}

void pty_bridge_script(int request, const char *script) {
  OneAtATime one_at_a_time;
  if (request < 0 || request >= bridge_request_count) return;
  BridgeRequest &r = bridge_requests[request];
  copy(r.script, sizeof r.script, script);
  vpi_pty::check_script(r.label, r.script, print_line);
}

int pty_bridge_open(int request) {
  OneAtATime one_at_a_time;
  if (request < 0 || request >= bridge_request_count) {
    // More bridges than channels: open_numbered says why it opens none.
    return vpi_pty::open_numbered("", "", "", print_line);
  }
  BridgeRequest &r = bridge_requests[request];
  int chan = vpi_pty::open_numbered(r.path, r.link, r.label, print_line, r.tcp, r.script);
  if (chan > 0)
    on(chan).set_console_options(r.mirror, r.pass_text, r.fail_text);
  if (r.log_file[0] != 0)
    r.has_transcript = on(chan).keep_transcript(r.log_file,
                                                                               print_line);
  return chan;
}

int pty_bridge_has_transcript(int request) {
  OneAtATime one_at_a_time;
  return request >= 0 && request < bridge_request_count && bridge_requests[request].has_transcript;
}

int pty_bridge_poll(int chan) { return pty_poll_event_paced_on(chan); }

void pty_bridge_console(int request, int mirror, const char *pass_text, const char *fail_text) {
  OneAtATime one_at_a_time;
  if (request < 0 || request >= bridge_request_count) return;
  BridgeRequest &r = bridge_requests[request];
  r.mirror = mirror != 0;
  copy(r.pass_text, sizeof r.pass_text, pass_text);
  copy(r.fail_text, sizeof r.fail_text, fail_text);
}

void pty_log_time_on(int chan, double time, int unit_exponent, int clocks) {
  OneAtATime one_at_a_time;
  on(chan)
      .set_log_time(time, unit_exponent, static_cast<unsigned>(clocks));
}

}  // extern "C"
