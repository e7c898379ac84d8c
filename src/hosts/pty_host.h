// The pty host side of a channel: a raw pseudo-terminal pair. It keeps two
// descriptors: the master, which the byte operations use, and the slave,
// held open so that the pty stays alive while no host program has it open
// and bytes sent meanwhile wait for the next one. Neither is closed during
// the simulation, nor when another pair replaces this one.
//
// At process exit the masters close and the kernel hangs up the slaves,
// throwing away whatever a host has not read yet. So that the last bytes a
// design sends before $finish reach the host, the tail waits at exit until
// every host that holds the slave has taken them (see channel.cpp's
// deliver_tails()).
//
// An inotify watch on the slave's device node, made when the pty opens,
// counts host programs opening and closing it, and at exit tells when a
// host reads: the kernel refills a slave's 4095-byte read buffer from its
// backlog as the host reads, so the queued count alone need not fall.
#pragma once

#include <limits.h>

#include "channel/host_side.h"

namespace vpi_pty {

class PtyHost : public HostSide {
 public:
  static constexpr int name_size = 256;

  // Opens a raw pair and watches its slave. On failure, returns false with
  // errno set.
  bool open();

  const char *name() const override { return slave_name_; }
  const char *why_no_link() const override { return nullptr; }
  bool wait_for_client(int seconds, long start_ms, print_fn print) override;
  int read_event() override;
  bool send_byte(unsigned char byte) override;
  bool can_send() override;
  void say_dropping(print_fn print) const override;
  void prepare_tail() override;
  bool step_tail(bool *progress) override;
  void close() override;

  // The one inotify instance of the process (-1 without one), for the
  // exit's wait, and the reading of its events: each goes to its pty.
  static int events_fd();
  static void drain_events();

 private:
  void on_event(unsigned mask);
  // Bytes queued in the slave that a host has not read yet, or -1 when no
  // host holds the slave.
  int queued_for_host();

  int master_fd_ = -1;
  int slave_fd_ = -1;
  char slave_name_[name_size] = "";
  // The inotify watch on the slave's device node: opens and closes by host
  // programs, and at exit their reads.
  int watch_ = -1;
  // Host programs that hold the slave; known only while the watch is there
  // and its events were all read.
  int hosts_ = 0;
  bool hosts_known_ = false;
  bool accessed_ = false;
  bool reopen_to_count_ = false;
  int last_queued_ = INT_MAX;
  // Every pty opened in this process, for the events' dispatch.
  PtyHost *next_ = nullptr;
};

}  // namespace vpi_pty
