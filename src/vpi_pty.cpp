// vpi_pty: the pty byte channel as Icarus Verilog system tasks.
//
//   $pty_init[(path_file)]      open a raw pty; print the slave's path and
//                               write it into path_file
//   $pty_send_byte(value)       write the low 8 bits of value to the pty
//   $pty_poll_read(byte, valid) take one waiting byte, if any; never waits
//
// and, for several ptys in one simulation, numbered channels of their own:
//
//   chan = $pty_open[(path_file[, link[, label]])]
//                               open a new raw pty as channel 1, 2, 3...;
//                               0 when none can be opened
//   $pty_send_byte_on(chan, value)
//   $pty_poll_read_on(chan, byte, valid)
//
//   $pty_wait_host(seconds), $pty_wait_host_on(chan, seconds)
//                               hold the simulation until a host opens the
//                               slave, for `seconds` at most
//
// Each task finds its arguments, hands them to the channel and returns.

#include <limits.h>
#include <string.h>
#include <vpi_user.h>

#include "pty_channel.h"

namespace {

// Takes up to `wanted` argument handles of the executing task call into
// `args` and returns how many it got. The iterator is released here unless
// a scan ran off its end: the simulator has freed it then, and freeing it
// again would touch freed memory.
int take_args(vpiHandle *args, int wanted) {
  vpiHandle systfref = vpi_handle(vpiSysTfCall, nullptr);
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

void put_int(vpiHandle arg, int value) {
  s_vpi_value val;
  val.format = vpiIntVal;
  val.value.integer = value;
  vpi_put_value(arg, &val, nullptr, vpiNoDelay);
}

// vvp buffers its output when it goes to a pipe or a log; a host script
// waiting for a console line must see it now, not when the simulation ends.
void print_line(const char *line) {
  vpi_printf("%s", line);
  vpi_flush();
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
    path_file = val.value.str;  // copied by the channel before anything else
  }
  return pty_channel::open_init(path_file, print_line) ? 0 : -1;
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

// byte_arg and valid_arg take the byte and its flag from `channel`.
void poll_into(pty_channel::Channel &channel, vpiHandle byte_arg, vpiHandle valid_arg) {
  unsigned char byte;
  bool valid = channel.poll_read(&byte);
  put_int(byte_arg, byte);
  put_int(valid_arg, valid ? 1 : 0);
}

PLI_INT32 pty_poll_read_calltf(PLI_BYTE8 *) {
  vpiHandle args[2];
  // With fewer than two variables there is nowhere to put a byte, so none
  // is taken from the pty.
  if (take_args(args, 2) < 2) return 0;
  poll_into(pty_channel::init_channel(), args[0], args[1]);
  return 0;
}

PLI_INT32 pty_send_byte_calltf(PLI_BYTE8 *) {
  vpiHandle byte_arg;
  if (take_args(&byte_arg, 1) < 1) return 0;
  pty_channel::init_channel().send_byte(static_cast<unsigned char>(get_int(byte_arg) & 0xFF));
  return 0;
}

PLI_INT32 pty_open_calltf(PLI_BYTE8 *) {
  vpiHandle systfref = vpi_handle(vpiSysTfCall, nullptr);
  vpiHandle args[3];
  int count = take_args(args, 3);
  static char path_file[PATH_MAX], link[PATH_MAX], label[PATH_MAX];
  path_file[0] = link[0] = label[0] = 0;
  if (count > 0) get_string(args[0], path_file);
  if (count > 1) get_string(args[1], link);
  if (count > 2) get_string(args[2], label);
  s_vpi_value val;
  val.format = vpiIntVal;
  val.value.integer = pty_channel::open_numbered(path_file, link, label, print_line);
  vpi_put_value(systfref, &val, nullptr, vpiNoDelay);
  return 0;
}

PLI_INT32 pty_wait_host_calltf(PLI_BYTE8 *) {
  vpiHandle seconds;
  if (take_args(&seconds, 1) < 1) return 0;
  pty_channel::init_channel().wait_for_host(get_int(seconds), print_line);
  return 0;
}

PLI_INT32 pty_wait_host_on_calltf(PLI_BYTE8 *) {
  vpiHandle args[2];
  if (take_args(args, 2) < 2) return 0;
  pty_channel::numbered(get_int(args[0]), print_line).wait_for_host(get_int(args[1]), print_line);
  return 0;
}

PLI_INT32 pty_open_sizetf(PLI_BYTE8 *) { return 32; }

PLI_INT32 pty_poll_read_on_calltf(PLI_BYTE8 *) {
  vpiHandle args[3];
  if (take_args(args, 3) < 3) return 0;
  poll_into(pty_channel::numbered(get_int(args[0]), print_line), args[1], args[2]);
  return 0;
}

PLI_INT32 pty_send_byte_on_calltf(PLI_BYTE8 *) {
  vpiHandle args[2];
  if (take_args(args, 2) < 2) return 0;
  pty_channel::Channel &channel = pty_channel::numbered(get_int(args[0]), print_line);
  channel.send_byte(static_cast<unsigned char>(get_int(args[1]) & 0xFF));
  return 0;
}

}  // namespace

// The simulator keeps its own copy of each record; only the names must
// outlive the call, and they are literals.
extern "C" __attribute__((visibility("default"))) void register_pty_vpi() {
  s_vpi_systf_data tf_init = {vpiSysTask, 0, const_cast<PLI_BYTE8 *>("$pty_init"),
                              pty_init_calltf, nullptr, nullptr, nullptr};
  s_vpi_systf_data tf_read = {vpiSysTask, 0,
                              const_cast<PLI_BYTE8 *>("$pty_poll_read"),
                              pty_poll_read_calltf, nullptr, nullptr, nullptr};
  s_vpi_systf_data tf_send = {vpiSysTask, 0,
                              const_cast<PLI_BYTE8 *>("$pty_send_byte"),
                              pty_send_byte_calltf, nullptr, nullptr, nullptr};
  vpi_register_systf(&tf_init);
  vpi_register_systf(&tf_read);
  vpi_register_systf(&tf_send);

  s_vpi_systf_data tf_open = {vpiSysFunc, vpiSizedFunc, const_cast<PLI_BYTE8 *>("$pty_open"),
                              pty_open_calltf, nullptr, pty_open_sizetf, nullptr};
  s_vpi_systf_data tf_read_on = {vpiSysTask, 0, const_cast<PLI_BYTE8 *>("$pty_poll_read_on"),
                                 pty_poll_read_on_calltf, nullptr, nullptr, nullptr};
  s_vpi_systf_data tf_send_on = {vpiSysTask, 0, const_cast<PLI_BYTE8 *>("$pty_send_byte_on"),
                                 pty_send_byte_on_calltf, nullptr, nullptr, nullptr};
  vpi_register_systf(&tf_open);
  vpi_register_systf(&tf_read_on);
  vpi_register_systf(&tf_send_on);

  s_vpi_systf_data tf_wait = {vpiSysTask, 0, const_cast<PLI_BYTE8 *>("$pty_wait_host"),
                              pty_wait_host_calltf, nullptr, nullptr, nullptr};
  s_vpi_systf_data tf_wait_on = {vpiSysTask, 0, const_cast<PLI_BYTE8 *>("$pty_wait_host_on"),
                                 pty_wait_host_on_calltf, nullptr, nullptr, nullptr};
  vpi_register_systf(&tf_wait);
  vpi_register_systf(&tf_wait_on);
}

// The simulator calls each routine listed here once, at load.
extern "C" {
__attribute__((visibility("default")))
void (*vlog_startup_routines[])() = {register_pty_vpi, nullptr};
}
