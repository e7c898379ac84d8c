// The pty host side: a raw pair, its inotify watch, and its tail.
#include "hosts/pty_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace vpi_pty {

namespace {

// One inotify instance for the process, made with the first watch: the
// system allows each user only a few instances, but many watches.
int inotify_fd = -1;

const unsigned host_events = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

// Every pty this process opened, the newest first.
PtyHost *all_ptys = nullptr;

}  // namespace

int PtyHost::events_fd() { return inotify_fd; }

bool PtyHost::open() {
  // Filled into locals so that a failure leaves nothing half made,
  // whatever the library writes.
  int new_master = -1, new_slave = -1;
  if (openpty(&new_master, &new_slave, nullptr, nullptr, nullptr) < 0) return false;
  master_fd_ = new_master;
  slave_fd_ = new_slave;
  // Programs that the simulation starts ($system) must not hold the pty.
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);

  // Start from the master's own settings so that fields raw mode leaves
  // alone (such as the line speed) keep sane values.
  struct termios tio;
  memset(&tio, 0, sizeof tio);
  tcgetattr(master_fd_, &tio);
  cfmakeraw(&tio);
  tcsetattr(master_fd_, TCSANOW, &tio);
  tcsetattr(slave_fd_, TCSANOW, &tio);

  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);

  // Never hand a null name to a format: fall back to the name the master
  // knows for its slave, then to an empty name.
  const char *sname = ttyname(slave_fd_);
  if (sname) {
    strncpy(slave_name_, sname, sizeof slave_name_ - 1);
    slave_name_[sizeof slave_name_ - 1] = 0;
  } else if (ptsname_r(master_fd_, slave_name_, sizeof slave_name_) != 0) {
    slave_name_[0] = 0;
  }

  // Watched before the path is published, so that no host comes uncounted.
  if (inotify_fd < 0) inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd >= 0 && slave_name_[0] != 0) {
    watch_ = inotify_add_watch(inotify_fd, slave_name_, host_events);
    hosts_known_ = watch_ >= 0;
  }
  next_ = all_ptys;
  all_ptys = this;
  return true;
}

void PtyHost::close() {
  // The pair stays open, unused, as a replaced pty always has.
  if (watch_ >= 0) inotify_rm_watch(inotify_fd, watch_);
  watch_ = -1;
  hosts_known_ = false;
}

// Reads every pending inotify event and hands it to its pty.
void PtyHost::drain_events() {
  if (inotify_fd < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t got = ::read(inotify_fd, buf, sizeof buf);
    if (got <= 0) return;
    for (char *p = buf; p < buf + got;) {
      const inotify_event *event = reinterpret_cast<const inotify_event *>(p);
      p += sizeof(inotify_event) + event->len;
      for (PtyHost *pty = all_ptys; pty; pty = pty->next_) {
        if (event->mask & IN_Q_OVERFLOW)
          pty->hosts_known_ = false;
        else if (pty->watch_ >= 0 && pty->watch_ == event->wd)
          pty->on_event(event->mask);
      }
    }
  }
}

void PtyHost::on_event(unsigned mask) {
  if (mask & IN_OPEN) ++hosts_;
  if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) --hosts_;
  if (mask & IN_ACCESS) accessed_ = true;
  if (mask & IN_IGNORED) {
    watch_ = -1;
    hosts_known_ = false;
  }
}

int PtyHost::read_event() {
  unsigned char byte;
  return ::read(master_fd_, &byte, 1) == 1 ? byte : no_event;
}

bool PtyHost::send_byte(unsigned char byte) {
  return ::write(master_fd_, &byte, 1) == 1 || errno != EAGAIN;
}

bool PtyHost::can_send() {
  pollfd master = {master_fd_, POLLOUT, 0};
  return poll(&master, 1, 0) == 1 && (master.revents & POLLOUT);
}

void PtyHost::say_dropping(print_fn print) const {
  say(print, "[VPI_PTY] %s is full (no host reads it): bytes sent to it are dropped; "
             "the count follows at exit\n",
      slave_name_);
}

bool PtyHost::wait_for_client(int seconds, long start_ms, print_fn print) {
  if (seconds <= 0) return false;
  if (!hosts_known_) {
    say(print, "[VPI_PTY] cannot watch %s for a host: not waiting\n", slave_name_);
    return false;
  }
  say(print, "[VPI_PTY] waiting up to %d s for a host to open %s\n", seconds, slave_name_);
  long deadline = start_ms + seconds * 1000L;
  drain_events();
  while (hosts_ <= 0 && hosts_known_) {
    long left = deadline - now_ms();
    if (left <= 0) break;
    pollfd events = {inotify_fd, POLLIN, 0};
    poll(&events, 1, static_cast<int>(left));
    drain_events();
  }
  if (hosts_ <= 0) {
    say(print, "[VPI_PTY] no host opened %s within %d s: going on without one\n", slave_name_,
        seconds);
    return false;
  }
  // pyserial, for one, flushes the pty just after opening it: bytes sent
  // in that moment would be lost.
  timespec settle = {0, 100 * 1000 * 1000};
  nanosleep(&settle, nullptr);
  say(print, "[VPI_PTY] a host opened %s after %.1f s: going on\n", slave_name_,
      (now_ms() - start_ms) / 1000.0);
  return true;
}

void PtyHost::prepare_tail() {
  last_queued_ = INT_MAX;
  accessed_ = false;
  // Reads by hosts are watched only now: during the run they would fill the
  // event queue.
  if (watch_ >= 0) inotify_add_watch(inotify_fd, slave_name_, host_events | IN_ACCESS);
  // Without a watch (or after the event queue overflowed) the count is
  // unknown, and only the hang-up test can tell.
  reopen_to_count_ = !hosts_known_;
  if (reopen_to_count_) {
    ::close(slave_fd_);
    slave_fd_ = -1;
  }
}

int PtyHost::queued_for_host() {
  if (!reopen_to_count_ && hosts_ <= 0) {
    // The count says no host. Closing this process's own slave descriptor
    // makes sure: the master then reports a hang-up exactly when no other
    // program has the slave open (the count misses a host when two opens
    // follow each other with nothing in between).
    ::close(slave_fd_);
    slave_fd_ = -1;
    reopen_to_count_ = true;
  }
  int fd = slave_fd_;
  if (reopen_to_count_) {
    pollfd master = {master_fd_, POLLIN, 0};
    if (poll(&master, 1, 0) < 0 || (master.revents & (POLLHUP | POLLNVAL))) return -1;
    fd = ::open(slave_name_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
  }
  // A poll on the slave moves bytes still in flight inside the kernel into
  // the queue that FIONREAD counts.
  pollfd slave = {fd, POLLIN, 0};
  poll(&slave, 1, 0);
  int queued = 0;
  if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
  if (reopen_to_count_) ::close(fd);
  return queued;
}

bool PtyHost::step_tail(bool *progress) {
  int queued = queued_for_host();
  if (queued <= 0) return false;
  if (accessed_ || queued < last_queued_) *progress = true;
  accessed_ = false;
  last_queued_ = queued;
  return true;
}

}  // namespace vpi_pty
