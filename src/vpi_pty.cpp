// vpi_pty: the pty byte channel as Icarus Verilog system tasks.
//
//   $pty_init[(path_file)]      open a raw pty; print the slave's path and
//                               write it into path_file
//   $pty_send_byte(value)       write the low 8 bits of value to the pty
//   $pty_poll_read(byte, valid) take one waiting byte, if any; never waits
//
// Each task finds its arguments, hands them to the channel and returns.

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
  return pty_channel::open(path_file, print_line) ? 0 : -1;
}

PLI_INT32 pty_poll_read_calltf(PLI_BYTE8 *) {
  vpiHandle args[2];
  // With fewer than two variables there is nowhere to put a byte, so none
  // is taken from the pty.
  if (take_args(args, 2) < 2) return 0;
  vpiHandle byte_arg = args[0];
  vpiHandle valid_arg = args[1];

  unsigned char byte;
  bool valid = pty_channel::poll_read(&byte);
  put_int(byte_arg, byte);
  put_int(valid_arg, valid ? 1 : 0);
  return 0;
}

PLI_INT32 pty_send_byte_calltf(PLI_BYTE8 *) {
  vpiHandle byte_arg;
  if (take_args(&byte_arg, 1) < 1) return 0;

  s_vpi_value val;
  val.format = vpiIntVal;
  val.value.integer = 0;  // a simulator that fills nothing sends 0
  vpi_get_value(byte_arg, &val);
  pty_channel::send_byte(static_cast<unsigned char>(val.value.integer & 0xFF));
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
}

// The simulator calls each routine listed here once, at load.
extern "C" {
__attribute__((visibility("default")))
void (*vlog_startup_routines[])() = {register_pty_vpi, nullptr};
}
