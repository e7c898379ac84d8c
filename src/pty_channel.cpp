// The pty byte channel behind $pty_init, $pty_poll_read and $pty_send_byte
// (and their DPI-C twins). It keeps two descriptors: the master, which the
// byte operations use, and the slave, held open so that the pty stays alive
// while no host program has it open and bytes sent meanwhile wait for the
// next one. Neither is closed during the simulation.
//
// At process exit the master closes and the kernel hangs up the slave,
// throwing away whatever a host has not read yet. So that the last bytes a
// design sends before $finish reach the host, deliver_tail() waits at exit
// until a host that holds the slave has taken them (and no longer than a
// second in which it takes nothing). Nothing ever waits during the
// simulation.
#include "pty_channel.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace pty_channel {

const char default_slave_path_file[] = "/workspace/tmp/zelkan_pty_slave";

namespace {

int master_fd = -1;
int slave_fd = -1;
// The newest slave's path, for reopening it at exit.
char slave_name[256] = "";

// How long the exit may wait while the host takes nothing.
const long give_up_ms = 1000;

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Bytes queued in the slave that a host has not read yet, or -1 when no
// program but this one holds the slave. Called only after this process has
// closed its own slave descriptor: the master then reports a hang-up
// exactly when no other program has the slave open.
int bytes_waiting_for_host() {
  pollfd master = {master_fd, POLLIN, 0};
  if (poll(&master, 1, 0) < 0 || (master.revents & (POLLHUP | POLLNVAL))) return -1;
  int fd = ::open(slave_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // A poll on the slave moves bytes still in flight inside the kernel into
  // the queue that FIONREAD counts.
  pollfd slave = {fd, POLLIN, 0};
  poll(&slave, 1, 0);
  int queued = 0;
  if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
  ::close(fd);
  return queued;
}

__attribute__((destructor)) void deliver_tail() {
  if (master_fd < 0 || slave_name[0] == 0) return;
  ::close(slave_fd);
  slave_fd = -1;
  long last_progress = now_ms();
  int last_queued = INT_MAX;
  for (;;) {
    int queued = bytes_waiting_for_host();
    if (queued <= 0) return;
    long now = now_ms();
    if (queued < last_queued)
      last_progress = now;
    else if (now - last_progress >= give_up_ms)
      return;
    last_queued = queued;
    timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool open(const char *slave_path_file, print_fn print) {
  char path_file[256];
  memset(path_file, 0, sizeof path_file);
  strncpy(path_file, slave_path_file ? slave_path_file : default_slave_path_file,
          sizeof path_file - 1);

  // Filled into locals so that a failure leaves the pair in use untouched,
  // whatever the library writes.
  int new_master = -1, new_slave = -1;
  if (openpty(&new_master, &new_slave, nullptr, nullptr, nullptr) < 0) {
    print("FATAL: openpty failed\n");
    return false;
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
  const char *sname = ttyname(slave_fd);
  if (sname) {
    strncpy(slave_name, sname, sizeof slave_name - 1);
    slave_name[sizeof slave_name - 1] = 0;
  } else if (ptsname_r(master_fd, slave_name, sizeof slave_name) != 0) {
    slave_name[0] = 0;
  }

  char line[sizeof slave_name + 64];
  snprintf(line, sizeof line, "[VPI_PTY] Opened PTY: slave=%s\n", slave_name);
  print(line);

  FILE *file = fopen(path_file, "w");
  if (file) {
    fprintf(file, "%s\n", slave_name);
    fclose(file);
  }
  return true;
}

bool poll_read(unsigned char *byte) {
  *byte = 0;
  if (master_fd < 0) return false;
  if (read(master_fd, byte, 1) == 1) return true;
  *byte = 0;
  return false;
}

void send_byte(unsigned char byte) {
  if (master_fd < 0) return;
  ssize_t written = write(master_fd, &byte, 1);
  (void)written;
}

}  // namespace pty_channel
