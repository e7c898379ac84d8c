// vpi_pty: a byte channel between a Verilog testbench and host programs
// through a Linux pseudo-terminal.
//
//   $pty_init[(path_file)]      open a raw pty; print the slave's path and
//                               write it into path_file
//   $pty_send_byte(value)       write the low 8 bits of value to the pty
//   $pty_poll_read(byte, valid) take one waiting byte, if any; never waits
//
// The module keeps two descriptors and nothing else. It never closes them:
// holding the slave open keeps the pty alive while no host program has it
// open, so bytes sent meanwhile wait for the next host.

#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <vpi_user.h>

namespace {

const char default_slave_path_file[] = "/workspace/tmp/zelkan_pty_slave";

int master_fd = -1;
int slave_fd = -1;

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

PLI_INT32 pty_init_calltf(PLI_BYTE8 *) {
  char slave_path_file[256];
  memset(slave_path_file, 0, sizeof slave_path_file);
  memcpy(slave_path_file, default_slave_path_file,
         sizeof default_slave_path_file);

  vpiHandle arg;
  if (take_args(&arg, 1) == 1) {
    s_vpi_value val;
    val.format = vpiStringVal;
    val.value.str = nullptr;
    vpi_get_value(arg, &val);
    // A host that cannot give the argument as a string leaves the default.
    if (val.value.str) {
      memset(slave_path_file, 0, sizeof slave_path_file);
      strncpy(slave_path_file, val.value.str, sizeof slave_path_file - 1);
    }
  }

  // openpty fills its outputs only on success, but the old pair must stay
  // in use after a failure whatever the library does.
  int new_master = -1, new_slave = -1;
  if (openpty(&new_master, &new_slave, nullptr, nullptr, nullptr) < 0) {
    vpi_printf("FATAL: openpty failed\n");
    vpi_flush();
    return -1;
  }
  master_fd = new_master;
  slave_fd = new_slave;

  // Start from the master's own settings so that fields raw mode leaves
  // alone (such as the line speed) keep sane values.
  struct termios tio;
  memset(&tio, 0, sizeof tio);
  tcgetattr(master_fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(master_fd, TCSANOW, &tio);
  tcsetattr(slave_fd, TCSANOW, &tio);

  fcntl(master_fd, F_SETFL, fcntl(master_fd, F_GETFL) | O_NONBLOCK);

  // Never hand a null name to a format: fall back to the name the master
  // knows for its slave, then to an empty name.
  char pts_name[256] = "";
  const char *sname = ttyname(slave_fd);
  if (!sname) {
    if (ptsname_r(master_fd, pts_name, sizeof pts_name) != 0) pts_name[0] = 0;
    sname = pts_name;
  }

  vpi_printf("[VPI_PTY] Opened PTY: slave=%s\n", sname);
  // vvp buffers its output when it goes to a pipe or a log; a host script
  // waiting for this line must see it now, not when the simulation ends.
  vpi_flush();

  FILE *file = fopen(slave_path_file, "w");
  if (file) {
    fprintf(file, "%s\n", sname);
    fclose(file);
  }
  return 0;
}

PLI_INT32 pty_poll_read_calltf(PLI_BYTE8 *) {
  vpiHandle args[2];
  // With fewer than two variables there is nowhere to put a byte, so none
  // is taken from the pty.
  if (take_args(args, 2) < 2) return 0;
  vpiHandle byte_arg = args[0];
  vpiHandle valid_arg = args[1];

  unsigned char buf = 0;
  int valid = 0;
  if (master_fd >= 0) {
    ssize_t n = read(master_fd, &buf, 1);
    if (n == 1)
      valid = 1;
    else
      buf = 0;
  }
  put_int(byte_arg, buf);
  put_int(valid_arg, valid);
  return 0;
}

PLI_INT32 pty_send_byte_calltf(PLI_BYTE8 *) {
  vpiHandle byte_arg;
  if (take_args(&byte_arg, 1) < 1) return 0;

  s_vpi_value val;
  val.format = vpiIntVal;
  val.value.integer = 0;
  vpi_get_value(byte_arg, &val);
  unsigned char b = static_cast<unsigned char>(val.value.integer & 0xFF);

  // A byte the pty cannot take at once is dropped: the simulation never
  // waits for the host.
  if (master_fd >= 0) {
    ssize_t n = write(master_fd, &b, 1);
    (void)n;
  }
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
