// vpi_pty: the pty byte channel as Icarus Verilog system tasks.
//
//   $pty_init[(path_file)]      open a raw pty; print the slave's path and
//                               write it into path_file
//   $pty_send_byte(value)       write the low 8 bits of value to the pty
//   $pty_poll_read(byte, valid) take one waiting byte, if any; never waits
//
// and, for several ptys in one simulation, numbered channels of their own:
//
//   chan = $pty_open[(path_file[, link[, label[, tcp]]])]
//                               open a new raw pty as channel 1, 2, 3...;
//                               0 when none can be opened. With tcp
//                               ("[telnet:][HOST:]PORT[,takeover]"), listen there
//                               instead
//   $pty_send_byte_on(chan, value)
//   $pty_poll_read_on(chan, byte, valid)
//   $pty_poll_read_paced_on(chan, byte, valid)
//                               the same for a bridge polling while idle:
//                               after a poll that found nothing, the pty
//                               is read again only a quarter millisecond
//                               later; calls in between give no byte
//
//   $pty_wait_host(seconds), $pty_wait_host_on(chan, seconds)
//                               hold the simulation until a host opens the
//                               slave, for `seconds` at most
//   ok = $pty_transcript_on(chan, path)
//                               also write every byte sent on the channel
//                               into the file `path`; 1 if it opened
//   $pty_wait_host_since_open_on(chan, seconds)
//                               the same, the seconds counted from when the
//                               pty opened: bridges that wait one after the
//                               other wait no longer than the longest alone
//   $pty_time_unit              the exponent of the caller's time unit
//   $pty_time_precision         the exponent of the caller's time precision
//   $pty_can_send, $pty_can_send_on(chan)
//                               1 if a byte sent now would be taken, 0
//                               while the pty is full (no host reads it)
//   $pty_await_verdict_on(chan) the channel's bridge ends the run with a
//                               verdict: a run that ends without one exits
//                               with status 1, saying so
//   $pty_exit_status(status)    the verdict: the process exits with
//                               `status` once the run has ended and the
//                               tails are delivered
//   event = $pty_poll_event_on(chan), $pty_poll_event_paced_on(chan)
//                               the next byte the host sent (0 to 255),
//                               or the start (256) or end (257) of a
//                               BREAK, or a DTR/RTS change (258 to 261),
//                               in the order sent; -1 for none
//   $pty_line_format_on(chan, data_bits, parity, stop_bits)
//                               the bridge's frame (parity 0 none, 1
//                               even, 2 odd, 3 mark, 4 space), for a TCP
//                               client that asks for one
//   ok = $pty_transcript_options_on(chan, log_time, log_input)
//                               stamp each transcript line with the
//                               simulation time (read here, at each byte),
//                               and log what the host sent too; 1 if
//                               stamps are on
//   $pty_log_time_on(chan, time, unit_exponent, clocks)
//                               the time for the stamps, for callers
//                               under other simulators; here it is read
//                               at each byte
//   $pty_design_ready_on(chan, ready)
//                               whether the design takes bytes (its RTS_N
//                               low): a TCP client sees it as CTS
//   scripted = $pty_scripted_on(chan)
//                               1 when a script plays the channel's host:
//                               the caller gives the time before each
//                               poll ($pty_log_time_on), and ends the run
//                               at the event 262
//   $pty_check_script(label, script)
//                               at the start: a bad script for the
//                               channel labelled `label` (`script`, or the
//                               one the run names) ends the run, status 1
//   lines = $pty_modem_lines_at_start
//                               the host's DTR (bit 0) and RTS (bit 1) as
//                               the run starts, 1 for asserted; the event
//                               polls give their changes (258 DTR
//                               asserted, 259 released, 260 and 261 RTS)
//
// Each task finds its arguments, hands them to the channel and returns.
// The tasks the three front ends share are made from frontends/calls.def.

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <vpi_user.h>

#include "channel/channel.h"

namespace {

// Takes up to `wanted` argument handles of the executing task call into
// `args` and returns how many it got; `systfref`, if given, receives the
// call's handle. The iterator is released here unless
// a scan ran off its end: the simulator has freed it then, and freeing it
// again would touch freed memory.
int take_args(vpiHandle *args, int wanted, vpiHandle *call = nullptr) {
  vpiHandle systfref = vpi_handle(vpiSysTfCall, nullptr);
  if (call) *call = systfref;
  vpiHandle args_iter = vpi_iterate(vpiArgument, systfref);
  if (!args_iter) return 0;
  int got = 0;
  while (got < wanted) {
    vpiHandle arg = vpi_scan(args_iter);
    if (!arg) return got;
    args[got++] = arg;
  }
  vpi_free_object(args_iter);
  return got;
}

// Puts an integer into a variable, or returns it from a system function
// call when `handle` is the call's own.
void put_int(vpiHandle handle, int value) {
  s_vpi_value val;
  val.format = vpiIntVal;
  val.value.integer = value;
  vpi_put_value(handle, &val, nullptr, vpiNoDelay);
}

// vvp buffers its output when it goes to a pipe or a log; a host script
// waiting for a console line must see it now, not when the simulation ends.
void print_line(const char *line) {
  vpi_printf("%s", line);
  vpi_flush();
}

// What each task takes, for the start-up check of every call. `outputs`
// marks the arguments the task writes (bit n: argument n).
struct Shape {
  const char *name;
  int min_args, max_args;
  unsigned outputs;
  bool takes_path;        // argument 1 names a slave-path file
  const char *arguments;  // as the message shows them
};

// Marks a call site whose outputs cannot be written: its polls take no
// byte, which would otherwise be read from the pty and lost.
char unwritable_call;

// A variable, or a word or part of one: anything but a constant (which is
// what an expression is too), a parameter or a net.
bool is_variable(vpiHandle arg) {
  switch (vpi_get(vpiType, arg)) {
    case vpiConstant:
    case vpiParameter:
    case vpiNet:
    case vpiNetBit:
      return false;
    case vpiPartSelect: {
      vpiHandle parent = vpi_handle(vpiParent, arg);
      return !parent || vpi_get(vpiType, parent) != vpiNet;
    }
    default:
      return true;
  }
}

// Runs once per call site as the simulation starts: says, with the file
// and line, what a call will not do as written. The call still runs.
PLI_INT32 check_call(PLI_BYTE8 *user_data) {
  const Shape &shape = *reinterpret_cast<const Shape *>(user_data);
  // One more than any task takes, to see that there are too many.
  vpiHandle args[6], systfref;
  int count = take_args(args, 6, &systfref);
  const char *file = vpi_get_str(vpiFile, systfref);
  int line = vpi_get(vpiLineNo, systfref);
  char message[512];
  message[0] = 0;
  if (count < shape.min_args) {
    snprintf(message, sizeof message, "takes (%s): with %d argument%s this call does nothing",
             shape.arguments, count, count == 1 ? "" : "s");
  } else if (count > shape.max_args && shape.max_args == 0) {
    snprintf(message, sizeof message, "takes no arguments: %s ignored",
             count == 1 ? "this one is" : "these are");
  } else if (count > shape.max_args) {
    static const char *const ordinals[] = {"first", "second", "third", "fourth", "fifth"};
    snprintf(message, sizeof message, "takes (%s): the argument%s after the %s %s ignored",
             shape.arguments, count - shape.max_args == 1 ? "" : "s",
             ordinals[shape.max_args - 1], count - shape.max_args == 1 ? "is" : "are");
  }
  for (int n = 0; n < count && n < shape.max_args && message[0] == 0; ++n) {
    if ((shape.outputs >> n & 1) && !is_variable(args[n])) {
      snprintf(message, sizeof message,
               "(%s): argument %d is not a variable the task can write: this call takes no "
               "byte",
               shape.arguments, n + 1);
      vpi_put_userdata(systfref, &unwritable_call);
    }
  }
  if (shape.takes_path && count > 0 && message[0] == 0 &&
      vpi_get(vpiType, args[0]) == vpiConstant &&
      vpi_get(vpiConstType, args[0]) != vpiStringConst) {
    snprintf(message, sizeof message,
             "(%s): the slave-path file is a number, not a string: its bytes are taken as "
             "the file name",
             shape.arguments);
  }
  if (message[0] != 0) {
    vpi_printf("[VPI_PTY] %s:%d: %s %s\n", file ? file : "?", line, shape.name, message);
    vpi_flush();
  }
  return 0;
}

PLI_INT32 pty_init_calltf(PLI_BYTE8 *) {
  // No argument, or one the simulator cannot give as a string: the default.
  const char *path_file = nullptr;
  vpiHandle arg;
  if (take_args(&arg, 1) == 1) {
    s_vpi_value val;
    val.format = vpiStringVal;
    val.value.str = nullptr;
    vpi_get_value(arg, &val);
    path_file = val.value.str;  // valid until the next vpi_get_value; the channel reads none
  }
  return vpi_pty::open_init(path_file, print_line) ? 0 : -1;
}

// The integer value of an argument; 0 where the simulator fills nothing.
int get_int(vpiHandle arg) {
  s_vpi_value val;
  val.format = vpiIntVal;
  val.value.integer = 0;
  vpi_get_value(arg, &val);
  return val.value.integer;
}

// Copies the string value of `arg` into `out` ("" without one): the
// simulator reuses its buffer at the next call.
void get_string(vpiHandle arg, char (&out)[PATH_MAX]) {
  s_vpi_value val;
  val.format = vpiStringVal;
  val.value.str = nullptr;
  vpi_get_value(arg, &val);
  out[0] = 0;
  if (val.value.str) {
    strncpy(out, val.value.str, sizeof out - 1);
    out[sizeof out - 1] = 0;
  }
}

// The simulation's time precision, as an exponent; 1 until asked.
int time_precision = 1;

// The simulation time now, for a transcript that stamps its lines: read
// only before a byte is sent, or after a poll that began a line of the
// host's, and only when the transcript wants it.
void take_time(vpi_pty::Channel &channel, bool wanted) {
  if (!wanted) return;
  // Asked once; no function-local static, which would need libstdc++.
  if (time_precision > 0) time_precision = vpi_get(vpiTimePrecision, nullptr);
  s_vpi_time now = {vpiSimTime, 0, 0, 0.0};
  vpi_get_time(nullptr, &now);
  channel.set_log_time(static_cast<double>(static_cast<uint64_t>(now.high) << 32 | now.low),
                       time_precision, 0);
}

vpi_pty::Channel &on(int chan) { return vpi_pty::numbered(chan, print_line); }

// The time is read before a byte is sent, and after a poll, when the
// channel's stamps want it.
vpi_pty::Channel &before_send(vpi_pty::Channel &channel) {
  take_time(channel, channel.wants_send_time());
  return channel;
}

int after_poll(vpi_pty::Channel &channel, int event) {
  take_time(channel, channel.wants_poll_time());
  return event;
}

// byte_arg and valid_arg take the byte and its flag from `channel`.
void poll_into(vpi_pty::Channel &channel, vpiHandle byte_arg, vpiHandle valid_arg,
               bool paced = false) {
  unsigned char byte;
  bool valid = paced ? channel.poll_read_paced(&byte) : channel.poll_read(&byte);
  take_time(channel, channel.wants_poll_time());
  put_int(byte_arg, byte);
  put_int(valid_arg, valid ? 1 : 0);
}

PLI_INT32 pty_poll_read_calltf(PLI_BYTE8 *) {
  vpiHandle args[2], systfref;
  // With fewer than two variables there is nowhere to put a byte, so none
  // is taken from the pty.
  if (take_args(args, 2, &systfref) < 2) return 0;
  if (vpi_get_userdata(systfref) == &unwritable_call) return 0;
  poll_into(vpi_pty::init_channel(), args[0], args[1]);
  return 0;
}

PLI_INT32 pty_send_byte_calltf(PLI_BYTE8 *) {
  vpiHandle byte_arg;
  if (take_args(&byte_arg, 1) < 1) return 0;
  vpi_pty::init_channel().send_byte(static_cast<unsigned char>(get_int(byte_arg) & 0xFF));
  return 0;
}

PLI_INT32 pty_open_calltf(PLI_BYTE8 *) {
  vpiHandle args[5], systfref;
  int count = take_args(args, 5, &systfref);
  static char path_file[PATH_MAX], link[PATH_MAX], label[PATH_MAX], tcp[PATH_MAX],
      script[PATH_MAX];
  path_file[0] = link[0] = label[0] = tcp[0] = script[0] = 0;
  if (count > 0) get_string(args[0], path_file);
  if (count > 1) get_string(args[1], link);
  if (count > 2) get_string(args[2], label);
  if (count > 3) get_string(args[3], tcp);
  if (count > 4) get_string(args[4], script);
  put_int(systfref, vpi_pty::open_numbered(path_file, link, label, print_line, tcp, script));
  return 0;
}

// A SIGINT during a wait: vvp stops at its prompt once the wait returns,
// or ends the run (-n). If time advances after that, the user typed cont
// and the signal ended nothing.
PLI_INT32 went_on(p_cb_data) {
  vpi_pty::run_went_on();
  return 0;
}

void after_wait() {
  if (!vpi_pty::interrupt_pending()) return;
  s_cb_data next = {};
  next.reason = cbNextSimTime;
  next.cb_rtn = went_on;
  vpiHandle callback = vpi_register_cb(&next);
  if (callback) vpi_free_object(callback);
}

PLI_INT32 pty_wait_host_calltf(PLI_BYTE8 *) {
  vpiHandle seconds;
  if (take_args(&seconds, 1) < 1) return 0;
  vpi_pty::init_channel().wait_for_host(get_int(seconds), print_line);
  after_wait();
  return 0;
}

// The exponent of the calling module's time unit (-9 for ns), for
// messages that give a time with its unit whatever `timescale the caller
// was compiled under; or of its time precision, for a bridge that sleeps
// in timed waits only where the precision can express its clock.
PLI_INT32 module_time_exponent(int property) {
  vpiHandle systfref = vpi_handle(vpiSysTfCall, nullptr);
  vpiHandle scope = vpi_handle(vpiScope, systfref);
  while (scope && vpi_get(vpiType, scope) != vpiModule) scope = vpi_handle(vpiScope, scope);
  put_int(systfref, vpi_get(property, scope));
  return 0;
}

PLI_INT32 pty_time_unit_calltf(PLI_BYTE8 *) { return module_time_exponent(vpiTimeUnit); }

PLI_INT32 pty_time_precision_calltf(PLI_BYTE8 *) {
  return module_time_exponent(vpiTimePrecision);
}

PLI_INT32 pty_check_script_calltf(PLI_BYTE8 *) {
  vpiHandle args[2];
  if (take_args(args, 2) < 2) return 0;
  static char label[PATH_MAX], script[PATH_MAX];
  get_string(args[0], label);
  get_string(args[1], script);
  vpi_pty::check_script(label, script, print_line);
  return 0;
}

PLI_INT32 pty_can_send_calltf(PLI_BYTE8 *) {
  put_int(vpi_handle(vpiSysTfCall, nullptr), vpi_pty::init_channel().can_send());
  return 0;
}

PLI_INT32 function_sizetf(PLI_BYTE8 *) { return 32; }

PLI_INT32 pty_log_time_on_calltf(PLI_BYTE8 *) {
  vpiHandle args[4];
  if (take_args(args, 4) < 4) return 0;
  s_vpi_value time = {vpiRealVal, {0}};
  vpi_get_value(args[1], &time);
  on(get_int(args[0]))
      .set_log_time(time.value.real, get_int(args[2]), static_cast<unsigned>(get_int(args[3])));
  return 0;
}

// $pty_poll_read_on, or with `paced` $pty_poll_read_paced_on.
PLI_INT32 poll_on(bool paced) {
  vpiHandle args[3], systfref;
  if (take_args(args, 3, &systfref) < 3) return 0;
  if (vpi_get_userdata(systfref) == &unwritable_call) return 0;
  poll_into(on(get_int(args[0])), args[1], args[2], paced);
  return 0;
}

PLI_INT32 pty_poll_read_on_calltf(PLI_BYTE8 *) { return poll_on(false); }

PLI_INT32 pty_poll_read_paced_on_calltf(PLI_BYTE8 *) { return poll_on(true); }

// $pty_console_options_on(chan, mirror, pass_text, fail_text): the
// bridge's console mirror and verdict texts, once, at open.
PLI_INT32 pty_console_options_on_calltf(PLI_BYTE8 *) {
  vpiHandle args[4];
  if (take_args(args, 4) < 4) return 0;
  static char pass_text[PATH_MAX], fail_text[PATH_MAX];
  get_string(args[2], pass_text);
  get_string(args[3], fail_text);
  on(get_int(args[0]))
      .set_console_options(get_int(args[1]) != 0, pass_text, fail_text);
  return 0;
}

// calls.def's calls: each argument read from its handle as its kind
// says, the result put on the call. A call with too few arguments does
// nothing; a function's result is then 0, or no_event for an event.
#define PTY_VPI_TAKE_INT(a, n) int a = get_int(args[n])
#define PTY_VPI_TAKE_BYTE(a, n) \
  unsigned char a = static_cast<unsigned char>(get_int(args[n]) & 0xFF)
#define PTY_VPI_TAKE_FLAG(a, n) bool a = get_int(args[n]) != 0
#define PTY_VPI_TAKE_TEXT(a, n) \
  char a##_text[PATH_MAX];      \
  get_string(args[n], a##_text); \
  const char *a = a##_text
#define PTY_VPI_TAKE_CHANNEL vpi_pty::Channel &channel = on(get_int(args[0]))
#define PTY_VPI_PUT_VOID(call, value) static_cast<void>(value)
#define PTY_VPI_PUT_INT(call, value) put_int(call, static_cast<int>(value))
#define PTY_VPI_PUT_EVENT PTY_VPI_PUT_INT
#define PTY_VPI_PUT_FLAG PTY_VPI_PUT_INT
#define PTY_VPI_NONE_VOID 0
#define PTY_VPI_NONE_INT 0
#define PTY_VPI_NONE_EVENT vpi_pty::no_event
#define PTY_VPI_NONE_FLAG 0
#define PTY_VPI_CALLTF(result, stem, count, takes, body)                       \
  PLI_INT32 stem##_calltf(PLI_BYTE8 *) {                                        \
    vpiHandle args[count + 1], call;                                            \
    if (take_args(args, count, &call) < count) {                                \
      PTY_VPI_PUT_##result(call, PTY_VPI_NONE_##result);                         \
      return 0;                                                                 \
    }                                                                           \
    takes;                                                                      \
    PTY_VPI_PUT_##result(call, body);                                           \
    return 0;                                                                   \
  }
#define PTY_CALL0(result, stem, body) PTY_VPI_CALLTF(result, stem, 0, , body)
#define PTY_CALL1(result, stem, k1, a1, body) \
  PTY_VPI_CALLTF(result, stem, 1, PTY_VPI_TAKE_##k1(a1, 0), body)
#define PTY_CHANNEL_CALL0(result, stem, body) \
  PTY_VPI_CALLTF(result, stem, 1, PTY_VPI_TAKE_CHANNEL, body)
#define PTY_CHANNEL_CALL1(result, stem, k1, a1, body) \
  PTY_VPI_CALLTF(result, stem, 2, PTY_VPI_TAKE_CHANNEL; PTY_VPI_TAKE_##k1(a1, 1), body)
#define PTY_CHANNEL_CALL2(result, stem, k1, a1, k2, a2, body)                   \
  PTY_VPI_CALLTF(result, stem, 3,                                               \
                 PTY_VPI_TAKE_CHANNEL; PTY_VPI_TAKE_##k1(a1, 1); PTY_VPI_TAKE_##k2(a2, 2), \
                 body)
#define PTY_CHANNEL_CALL3(result, stem, k1, a1, k2, a2, k3, a3, body)                      \
  PTY_VPI_CALLTF(result, stem, 4,                                                          \
                 PTY_VPI_TAKE_CHANNEL; PTY_VPI_TAKE_##k1(a1, 1); PTY_VPI_TAKE_##k2(a2, 2); \
                 PTY_VPI_TAKE_##k3(a3, 3), body)
#include "frontends/calls.def"
#undef PTY_CALL0
#undef PTY_CALL1
#undef PTY_CHANNEL_CALL0
#undef PTY_CHANNEL_CALL1
#undef PTY_CHANNEL_CALL2
#undef PTY_CHANNEL_CALL3

// Every task, as it is registered.
struct Task {
  Shape shape;
  PLI_INT32 (*calltf)(PLI_BYTE8 *);
  bool function;  // a 32-bit system function, else a task
};

#define PTY_VPI_FUNCTION_VOID false
#define PTY_VPI_FUNCTION_INT true
#define PTY_VPI_FUNCTION_EVENT true
#define PTY_VPI_FUNCTION_FLAG true
#define PTY_VPI_TASK(result, stem, count, arguments) \
  {{"$pty_" #stem, count, count, 0, false, arguments}, stem##_calltf, PTY_VPI_FUNCTION_##result},

const Task kTasks[] = {
    // The three of $pty_init's channel first.
    {{"$pty_init", 0, 1, 0, true, "[path_file]"}, pty_init_calltf, false},
    {{"$pty_poll_read", 2, 2, 0x3, false, "byte, valid"}, pty_poll_read_calltf, false},
    {{"$pty_send_byte", 1, 1, 0, false, "value"}, pty_send_byte_calltf, false},
    {{"$pty_open", 0, 5, 0, true, "[path_file[, link[, label[, tcp[, script]]]]]"},
     pty_open_calltf, true},
    {{"$pty_poll_read_on", 3, 3, 0x6, false, "chan, byte, valid"}, pty_poll_read_on_calltf,
     false},
    {{"$pty_poll_read_paced_on", 3, 3, 0x6, false, "chan, byte, valid"},
     pty_poll_read_paced_on_calltf, false},
    {{"$pty_wait_host", 1, 1, 0, false, "seconds"}, pty_wait_host_calltf, false},
    {{"$pty_can_send", 0, 0, 0, false, ""}, pty_can_send_calltf, true},
    {{"$pty_time_unit", 0, 0, 0, false, ""}, pty_time_unit_calltf, true},
    {{"$pty_time_precision", 0, 0, 0, false, ""}, pty_time_precision_calltf, true},
    {{"$pty_log_time_on", 4, 4, 0, false, "chan, time, unit_exponent, clocks"},
     pty_log_time_on_calltf, false},
    {{"$pty_check_script", 2, 2, 0, false, "label, script"}, pty_check_script_calltf, false},
    {{"$pty_console_options_on", 4, 4, 0, false, "chan, mirror, pass_text, fail_text"},
     pty_console_options_on_calltf, false},
#define PTY_CALL0(result, stem, body) PTY_VPI_TASK(result, stem, 0, "")
#define PTY_CALL1(result, stem, k1, a1, body) PTY_VPI_TASK(result, stem, 1, #a1)
#define PTY_CHANNEL_CALL0(result, stem, body) PTY_VPI_TASK(result, stem, 1, "chan")
#define PTY_CHANNEL_CALL1(result, stem, k1, a1, body) \
  PTY_VPI_TASK(result, stem, 2, "chan, " #a1)
#define PTY_CHANNEL_CALL2(result, stem, k1, a1, k2, a2, body) \
  PTY_VPI_TASK(result, stem, 3, "chan, " #a1 ", " #a2)
#define PTY_CHANNEL_CALL3(result, stem, k1, a1, k2, a2, k3, a3, body) \
  PTY_VPI_TASK(result, stem, 4, "chan, " #a1 ", " #a2 ", " #a3)
#include "frontends/calls.def"
};


}  // namespace

// The simulator keeps its own copy of each record; only the names must
// outlive the call, and they are literals.
extern "C" __attribute__((visibility("default"))) void register_pty_vpi() {
  for (const Task &task : kTasks) {
    bool function = task.function;
    s_vpi_systf_data tf = {function ? vpiSysFunc : vpiSysTask,
                           function ? vpiSizedFunc : 0,
                           const_cast<PLI_BYTE8 *>(task.shape.name),
                           task.calltf,
                           check_call,
                           function ? function_sizetf : nullptr,
                           reinterpret_cast<PLI_BYTE8 *>(const_cast<Shape *>(&task.shape))};
    vpi_register_systf(&tf);
  }
}

// The simulator calls each routine listed here once, at load.
extern "C" {
__attribute__((visibility("default")))
void (*vlog_startup_routines[])() = {register_pty_vpi, nullptr};
}
