// The TCP host side of a channel; see tcp_host.h.
#include "hosts/tcp_host.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vpi_pty {

const char dtr_variable[] = "VPI_PTY_DTR", rts_variable[] = "VPI_PTY_RTS";
const char board_link_variable[] = "VPI_PTY_BOARD_FD";

int modem_lines_at_start() {
  auto asserted = [](const char *name) {
    const char *value = getenv(name);
    return value && (strcmp(value, "1") == 0 || strcmp(value, "on") == 0);
  };
  return (asserted(dtr_variable) ? 1 : 0) | (asserted(rts_variable) ? 2 : 0);
}

namespace {

using namespace telnet;

const char kRefusal[] = "vpi_pty: another client is connected; one at a time\r\n";
const char kTakenOver[] = "\r\nvpi_pty: another client took over this port\r\n";

// "HOST:PORT", with an IPv6 host in brackets.
void format_address(const sockaddr_storage &addr, char *out, size_t size) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (addr.ss_family == AF_INET6) {
    const sockaddr_in6 &in6 = reinterpret_cast<const sockaddr_in6 &>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
    snprintf(out, size, "[%s]:%d", host, port);
  } else {
    const sockaddr_in &in4 = reinterpret_cast<const sockaddr_in &>(addr);
    inet_ntop(AF_INET, &in4.sin_addr, host, sizeof host);
    port = ntohs(in4.sin_port);
    snprintf(out, size, "%s:%d", host, port);
  }
}

bool is_loopback(const sockaddr *addr) {
  if (addr->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in *>(addr)->sin_addr.s_addr) >> 24) == 127;
  if (addr->sa_family == AF_INET6) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

const char TcpHost::keepalive_variable[] = "VPI_PTY_TCP_KEEPALIVE";

bool TcpHost::listen(const char *setting, int port_offset, print_fn print, const char *name,
                     char *why, size_t why_size) {
  close_all();
  print_ = print;
  name_ = name;
  // How soon a client that vanished is let go: IDLE,INTERVAL,TIMEOUT in
  // whole seconds (a test, or a farm that wants it sooner).
  keepalive_idle_ = keepalive_idle_s;
  keepalive_interval_ = keepalive_interval_s;
  user_timeout_ = user_timeout_ms;
  if (const char *keepalive = getenv(keepalive_variable)) {
    int idle = 0, interval = 0, timeout = 0, used = 0;
    if (sscanf(keepalive, "%d,%d,%d%n", &idle, &interval, &timeout, &used) != 3 ||
        keepalive[used] != 0 || idle < 1 || interval < 1 || timeout < 1 || idle > 86400 ||
        interval > 86400 || timeout > 86400) {
      snprintf(why, why_size, "%s=\"%s\": expected IDLE,INTERVAL,TIMEOUT in whole seconds, "
               "as 20,5,40", keepalive_variable, keepalive);
      return false;
    }
    keepalive_idle_ = idle;
    keepalive_interval_ = interval;
    user_timeout_ = static_cast<unsigned>(timeout) * 1000;
  }
  int lines = modem_lines_at_start();
  server_.set_lines((lines & 1) != 0, (lines & 2) != 0);
  // ",takeover" at the end: a newcomer takes the port from the client.
  static const char kTakeover[] = ",takeover";
  char own[256];
  size_t own_length = strlen(setting);
  takeover_ = own_length >= sizeof kTakeover - 1 &&
              strcmp(setting + own_length - (sizeof kTakeover - 1), kTakeover) == 0;
  if (takeover_) own_length -= sizeof kTakeover - 1;
  if (own_length >= sizeof own) {
    snprintf(why, why_size, "the setting is too long");
    return false;
  }
  memcpy(own, setting, own_length);
  own[own_length] = 0;
  const char *rest = own;
  telnet_ = strncmp(rest, "telnet:", 7) == 0 || strncmp(rest, "rfc2217:", 8) == 0;
  if (telnet_) rest = strchr(rest, ':') + 1;

  char host[256] = "127.0.0.1";
  const char *port_text = rest;
  if (rest[0] == '[') {
    const char *end = strchr(rest, ']');
    if (!end || end[1] != ':' || static_cast<size_t>(end - rest - 1) >= sizeof host) {
      snprintf(why, why_size, "an IPv6 address goes in brackets before :PORT, as [::1]:5555");
      return false;
    }
    memcpy(host, rest + 1, end - rest - 1);
    host[end - rest - 1] = 0;
    port_text = end + 2;
  } else if (const char *colon = strrchr(rest, ':')) {
    if (colon == rest || static_cast<size_t>(colon - rest) >= sizeof host) {
      snprintf(why, why_size, "expected [telnet:][HOST:]PORT[,takeover]");
      return false;
    }
    memcpy(host, rest, colon - rest);
    host[colon - rest] = 0;
    port_text = colon + 1;
  }
  long port = -1;
  if (port_text[0] != 0 && strlen(port_text) <= 5 &&
      strspn(port_text, "0123456789") == strlen(port_text))
    port = strtol(port_text, nullptr, 10);
  if (port < 0 || port > 65535) {
    snprintf(why, why_size, "the port must be a number from 0 to 65535 (0: any free port), "
                            "as in [telnet:][HOST:]PORT[,takeover]");
    return false;
  }
  if (port != 0) port += port_offset;
  if (port > 65535) {
    snprintf(why, why_size, "port %ld, the next after the channels before it, is past 65535",
             port);
    return false;
  }

  char port_string[16];
  snprintf(port_string, sizeof port_string, "%ld", port);
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  int rc = getaddrinfo(host, port_string, &hints, &found);
  if (rc != 0 || !found) {
    snprintf(why, why_size, "host \"%s\": %s", host,
             rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    return false;
  }
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A queue as long as the system allows: connections that come between
  // two looks (a script's reconnects, probes) wait there, not in SYN
  // retries a second apart.
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    sockaddr_storage wanted = {};
    memcpy(&wanted, found->ai_addr, found->ai_addrlen);
    char where[address_size];
    format_address(wanted, where, sizeof where);
    snprintf(why, why_size, "cannot listen on %s: %s", where, strerror(error));
    if (fd >= 0) ::close(fd);
    freeaddrinfo(found);
    return false;
  }
  loopback_ = is_loopback(found->ai_addr);
  freeaddrinfo(found);
  sockaddr_storage bound = {};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
  format_address(bound, address_, sizeof address_);
  listen_fd_ = fd;
  return true;
}

bool TcpHost::adopt(int fd, print_fn print, const char *name, char *why, size_t why_size) {
  close_all();
  print_ = print;
  name_ = name;
  int type = 0;
  socklen_t length = sizeof type;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) ||
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    snprintf(why, why_size, "descriptor %d is not a connected stream socket", fd);
    return false;
  }
  int lines = modem_lines_at_start();
  server_.set_lines((lines & 1) != 0, (lines & 2) != 0);
  telnet_ = true;
  takeover_ = false;
  loopback_ = true;
  adopted_ = true;
  snprintf(address_, sizeof address_, "the board server's link");
  // Programs the simulation starts must not hold the link.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const char who[address_size] = "vpi_pty_board";
  take_client(fd, who);
  return client_fd_ >= 0;
}

void TcpHost::close_all() {
  for (Refused &r : refused_) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
  }
  if (client_fd_ >= 0) ::close(client_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  client_fd_ = listen_fd_ = -1;
  adopted_ = false;
  store_head_ = store_len_ = in_pos_ = in_len_ = 0;
}

int TcpHost::read_event() {
  // A look once the design has taken every byte moved so far: one system
  // call per burst, not per byte. What the client sent meanwhile waits in
  // the kernel, which keeps it readable even after the client has gone,
  // reset or not.
  if (is_listening() && in_pos_ == in_len_) look();
  if (in_pos_ == in_len_) return no_event;
  return in_[in_pos_++];
}

// The listener first, then the client, if any: look() reads them so.
int TcpHost::poll_fds(pollfd *fds, bool input) const {
  int count = 0;
  if (listen_fd_ >= 0) fds[count++] = {listen_fd_, POLLIN, 0};
  if (client_fd_ >= 0) {
    pollfd client = {client_fd_, 0, 0};
    if (input && !input_ended_) client.events |= POLLIN;
    if (!output_dead_ &&
        (replies_len_ > 0 || (confirmed_ && !server_.suspended() && store_len_ > 0)))
      client.events |= POLLOUT;
    fds[count++] = client;
  }
  return count;
}

long TcpHost::wake_ms() const {
  long wake = client_fd_ >= 0 && !confirmed_ ? confirm_due_ms() : -1;
  for (const Refused &r : refused_)
    if (r.fd >= 0 && (wake < 0 || r.until_ms < wake)) wake = r.until_ms;
  return wake;
}

// Refused clients that have closed, or whose moment is over, are let go.
void TcpHost::drain_refused() {
  long now = -1;
  for (Refused &r : refused_) {
    if (r.fd < 0) continue;
    unsigned char discard[512];
    ssize_t got;
    while ((got = recv(r.fd, discard, sizeof discard, MSG_DONTWAIT)) > 0) {
    }
    if (now < 0) now = now_ms();
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || now >= r.until_ms) {
      ::close(r.fd);
      r.fd = -1;
    }
  }
}

void TcpHost::look() {
  pollfd fds[2] = {};
  int count = poll_fds(fds, true);
  const int client = client_fd_ >= 0 ? count - 1 : -1;
  if (poll(fds, count, 0) > 0 && client >= 0) {
    // Read before anything is accepted: a probe that has already closed
    // makes way for whoever came after it.
    if (fds[client].revents & (POLLIN | POLLHUP | POLLERR)) read_client();
    if (client_fd_ >= 0 && (fds[client].revents & POLLOUT)) flush();
    // Hung up both ways (a reset, or gone after a half-close), its input
    // read to the end: nothing more can pass.
    if (client_fd_ >= 0 && input_ended_ && (fds[client].revents & (POLLHUP | POLLERR)))
      drop_client("left");
  }
  if (client_fd_ >= 0 && !confirmed_ && now_ms() >= confirm_due_ms()) confirm_client();
  if (listen_fd_ >= 0 && (fds[0].revents & POLLIN)) accept_waiting();
  drain_refused();
}

// When a client that has sent no data counts as there: on a raw port, a
// silent one after confirm_ms; on a telnet port, one that has not said
// what it is after silent_ms (a plain telnet client refuses the COM port
// option and counts at once); an RFC 2217 client once its opening is
// over, which its purge of our buffers says: pyserial clears what it has
// received as it opens, and would lose what came before.
long TcpHost::confirm_due_ms() const {
  if (server_.agreed()) return agreed_ms_ + opening_ms;
  return accepted_ms_ + (telnet_ ? silent_ms : confirm_ms);
}

bool TcpHost::send_byte(unsigned char byte) {
  unsigned char escaped[2] = {byte, byte};
  int count = telnet_ ? escape(byte, escaped) : 1;
  if (store_len_ + count > store_size) flush();
  if (store_len_ + count > store_size) return false;
  keep(escaped, count);
  flush();
  return true;
}

bool TcpHost::can_send() {
  if (!is_listening()) return false;
  if (store_len_ + 2 > store_size) flush();
  return store_len_ + 2 <= store_size;
}

bool TcpHost::wait_for_client(int seconds, long start_ms, print_fn print) {
  if (!is_listening() || seconds <= 0) return false;
  say(print, "[VPI_PTY] waiting up to %d s for a client to connect to %s\n", seconds, address_);
  if (wait_for_client(start_ms + seconds * 1000L)) {
    say(print, "[VPI_PTY] a client connected to %s after %.1f s: going on\n", address_,
        (now_ms() - start_ms) / 1000.0);
    return true;
  }
  say(print, "[VPI_PTY] no client connected to %s within %d s: going on without one\n",
      address_, seconds);
  return false;
}

void TcpHost::say_dropping(print_fn print) const {
  say(print, "[VPI_PTY] %s has no client taking bytes and %d are kept: bytes sent to it are "
             "dropped; the count follows at exit\n",
      address_, store_size);
}

bool TcpHost::wait_for_client(long deadline_ms) {
  while (is_listening() && !(client_fd_ >= 0 && confirmed_)) {
    long left = deadline_ms - now_ms();
    if (left <= 0) break;
    // Until a connection comes, or the one there sends or stays long
    // enough to count, or takes the replies owed to it.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, 0, 0}};
    int count = 1;
    if (client_fd_ >= 0) {
      count = 2;
      if (!input_ended_ && reply_budget() > 0) fds[1].events |= POLLIN;
      if (!output_dead_ && replies_len_ > 0) fds[1].events |= POLLOUT;
      long until_confirmed = confirm_due_ms() - now_ms();
      if (until_confirmed < left) left = until_confirmed < 0 ? 0 : until_confirmed;
    }
    poll(fds, count, static_cast<int>(left));
    look();
  }
  return client_fd_ >= 0 && confirmed_;
}

bool TcpHost::keep(const unsigned char *bytes, int count) {
  if (store_len_ + count > static_cast<int>(sizeof store_)) return false;
  if (store_head_ + store_len_ + count > static_cast<int>(sizeof store_)) {
    memmove(store_, store_ + store_head_, store_len_);
    store_head_ = 0;
  }
  memcpy(store_ + store_head_ + store_len_, bytes, count);
  store_len_ += count;
  return true;
}

// A negotiation reply: ahead of the kept bytes while the client does not
// count as one yet or has suspended the flow, else after what is kept.
// Never dropped: see reply_budget().
void TcpHost::reply(const unsigned char *bytes, int count) {
  if (output_dead_) return;
  if (!confirmed_ || server_.suspended()) {
    if (replies_len_ + count <= static_cast<int>(sizeof replies_)) {
      memcpy(replies_ + replies_len_, bytes, count);
      replies_len_ += count;
    }
  } else {
    keep(bytes, count);
  }
  flush();
}

// Sends as much of `bytes` as the client's kernel takes now, and returns
// how much that was. A client that is gone is marked so: what it sent
// before leaving is read to the end first.
int TcpHost::send_now(const unsigned char *bytes, int count) {
  int done = 0;
  while (done < count && client_fd_ >= 0 && !output_dead_) {
    ssize_t sent = send(client_fd_, bytes + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<int>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      output_dead_ = true;
      read_client();
    }
    break;
  }
  return done;
}

// Sends the replies owed, then what is kept to a client that is there, as
// far as its kernel takes them now. What was not sent stays: the kept
// bytes for the next client, if this one has gone.
void TcpHost::flush() {
  int sent = send_now(replies_, replies_len_);
  memmove(replies_, replies_ + sent, replies_len_ - sent);
  replies_len_ -= sent;
  if (replies_len_ > 0 || !confirmed_ || server_.suspended()) return;
  sent = send_now(store_ + store_head_, store_len_);
  store_head_ += sent;
  store_len_ -= sent;
  if (store_len_ == 0) store_head_ = 0;
}

int TcpHost::accept_next(char (&who)[address_size]) {
  sockaddr_storage from = {};
  socklen_t length = sizeof from;
  int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&from), &length,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) format_address(from, who, sizeof who);
  return fd;
}

// Every connection waiting is taken at once: one becomes the client, the
// others are refused, and a client that has half-closed gives way to a
// newcomer, once what it is owed has gone to it. With takeover, every
// newcomer takes the port from the client there.
void TcpHost::accept_waiting() {
  char who[address_size];
  for (int fd; (fd = accept_next(who)) >= 0;) {
    if (client_fd_ >= 0 && confirmed_ && input_ended_) {
      flush();
      drop_client("left");
    }
    if (client_fd_ >= 0 && takeover_) take_over(who);
    if (client_fd_ < 0) take_client(fd, who);
    else refuse(fd, who);
  }
}

// Lets the client go for a newcomer from `who`: what it sent so far still
// reaches the design; it is told on its socket; what it was owed and had
// not taken (the design's bytes, replies) goes nowhere, not to the
// newcomer.
void TcpHost::take_over(const char (&who)[address_size]) {
  read_client();
  if (client_fd_ < 0) return;
  if (confirmed_) {
    store_head_ = store_len_ = 0;
    send_now(reinterpret_cast<const unsigned char *>(kTakenOver), sizeof kTakenOver - 1);
  }
  bool was_confirmed = confirmed_;
  char old[address_size];
  memcpy(old, client_address_, sizeof old);
  drop_client(nullptr);
  if (was_confirmed)
    say(print_, "[VPI_PTY] a client from %s took over %s%s%s from the client from %s\n", who,
        address_, name_[0] ? " for " : "", name_, old);
}

void TcpHost::take_client(int fd, const char (&who)[address_size]) {
  int one = 1;
  // Each byte goes out at once, not held back for the next.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client that vanishes without closing (a laptop asleep, a link down)
  // is let go within a minute, so that it does not hold the port: probed
  // after keepalive_idle_s of silence, every keepalive_interval_s, and
  // given up user_timeout_ms after it was last heard (the kernel takes
  // that in place of the probe count when it is set); likewise once the
  // design's bytes have gone unacknowledged that long.
  int idle = keepalive_idle_, interval = keepalive_interval_, count = keepalive_count;
  unsigned user_timeout = user_timeout_;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
  client_fd_ = fd;
  memcpy(client_address_, who, sizeof client_address_);
  confirmed_ = input_ended_ = output_dead_ = heard_from_ = vanished_ = false;
  accepted_ms_ = now_ms();
  replies_len_ = 0;
  first_line_change_ = 0;
  first_line_change_said_ = false;
  // Each client starts from the defaults, and is offered telnet's
  // character mode and the COM port option at once, ahead of the kept
  // bytes, which wait until the client is there.
  server_.set_signature(name_[0] ? name_ : address_);
  if (telnet_) server_.start();
  // A probe that has already closed goes at once.
  read_client();
}

// A refused client is told why, and is given a moment to read it: its
// connection stays open, its input read and thrown away, until it closes
// or refused_ms pass, since closing a socket with unread input resets the
// connection and the client would never see the message (pyserial, which
// sends its negotiation at once, saw only a broken pipe).
void TcpHost::refuse(int fd, const char (&who)[address_size]) {
  send(fd, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(fd, SHUT_WR);
  int slot = 0;
  while (slot < refused_max && refused_[slot].fd >= 0) ++slot;
  if (slot == refused_max) {
    ::close(fd);  // more at once than kept: closed at once
  } else {
    refused_[slot].fd = fd;
    refused_[slot].until_ms = now_ms() + refused_ms;
  }
  say(print_, "[VPI_PTY] refused a second client from %s on %s%s%s: %s is served, one at a time\n",
      who, address_, name_[0] ? " for " : "", name_, client_address_);
}

void TcpHost::confirm_client() {
  confirmed_ = true;
  say(print_, "[VPI_PTY] a client from %s connected to %s%s%s\n", client_address_, address_,
      name_[0] ? " for " : "", name_);
  say_line_settings();
  say_first_line_change();
  flush();
}

void TcpHost::drop_client(const char *why) {
  if (client_fd_ < 0) return;
  ::close(client_fd_);
  client_fd_ = -1;
  // A BREAK its client began ends with it, and the port's close drops
  // DTR and RTS (see ComPortServer::stop()).
  server_.stop();
  if (adopted_) {
    // The board server is gone (or let the link go): no one can reach the
    // board any more, and the run ends as at power off.
    adopted_ = false;
    say(print_, "[VPI_PTY] %s%s%s closed: the run ends, as at power off\n", address_,
        name_[0] ? " for " : "", name_);
    if (!in_tail_) raise(SIGTERM);
    return;
  }
  if (why)
    say(print_, "[VPI_PTY] the client from %s %s %s%s%s; the next one is accepted\n",
        client_address_, why, address_, name_[0] ? " for " : "", name_);
}

// Moves what the client sent into in_, as far as it has room; a full in_
// leaves the rest in the kernel, whose window then holds the client back.
// At the end of its input, a connection that never counted as a client is
// let go without a word, and one that can no longer be sent to is let go.
void TcpHost::read_client() {
  while (client_fd_ >= 0 && !input_ended_) {
    if (in_pos_ > 0) {
      memmove(in_, in_ + in_pos_, (in_len_ - in_pos_) * sizeof in_[0]);
      in_len_ -= in_pos_;
      in_pos_ = 0;
    }
    // Decoding makes at most one entry more than it was given (a BREAK
    // ended before a byte), and three are left for the end of a BREAK
    // held when the client goes and the release of its DTR and RTS.
    int room = static_cast<int>(sizeof in_ / sizeof in_[0]) - in_len_ - 4;
    int budget = reply_budget();
    if (budget < room) room = budget;
    if (room <= 0) return;
    unsigned char raw[sizeof in_ / sizeof in_[0]];
    ssize_t got = recv(client_fd_, raw, room, MSG_DONTWAIT);
    if (got > 0) {
      if (!heard_from_ && !telnet_ && got >= 2 && raw[0] == IAC && raw[1] >= WILL)
        say(print_, "[VPI_PTY] the client from %s on %s%s%s speaks telnet (or RFC 2217): this "
                    "raw port passes its negotiation to the design as data; a telnet:PORT "
                    "setting serves telnet clients\n",
            client_address_, address_, name_[0] ? " for " : "", name_);
      heard_from_ = true;
      decode(raw, static_cast<int>(got));
      // A raw client counts once it sends; a telnet client once it sends
      // data or refuses the COM port option, an RFC 2217 client once its
      // opening is over (see confirm_due_ms()).
      if (!confirmed_ && (!telnet_ || server_.opened() || server_.refused())) confirm_client();
      // What it asked for is said once it is announced.
      if (confirmed_) say_line_settings();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    input_ended_ = true;
    // A telnet client that has closed, not just shut down its sending side,
    // answers a NOP with a reset: it is let go at once, from that hang-up,
    // and not at the next byte of the design's, which would be lost.
    if (got == 0 && telnet_ && confirmed_ && !output_dead_) {
      const unsigned char nop[] = {IAC, NOP};
      reply(nop, sizeof nop);
    }
    if (got < 0) output_dead_ = true;  // reset: nothing can be sent either
    // Gone without closing: its keepalive probes or the design's bytes
    // went unanswered.
    if (got < 0 && errno == ETIMEDOUT) vanished_ = true;
  }
  if (client_fd_ < 0) return;
  if (!confirmed_) drop_client(nullptr);
  else if (output_dead_) drop_client(vanished_ ? "stopped answering and was let go from" : "left");
}

// The most bytes one recv() may take so that the replies to them fit in
// what is left for replies: at most kMostRepliedPerByte bytes answer one
// (a signature query), and a subnegotiation read before counts too.
int TcpHost::reply_budget() const {
  if (!telnet_ || output_dead_) return static_cast<int>(sizeof in_ / sizeof in_[0]);
  // Replies go to replies_ until the client counts and while it has
  // suspended the flow, to the store otherwise; a suspend in the middle of
  // a read moves them, so the room is the smaller of the two.
  int free_room = static_cast<int>(sizeof replies_) - replies_len_;
  if (confirmed_ && static_cast<int>(sizeof store_) - store_len_ < free_room)
    free_room = static_cast<int>(sizeof store_) - store_len_;
  return ComPortServer::read_budget(free_room);
}

void TcpHost::put(int event) { in_[in_len_++] = static_cast<uint16_t>(event); }

void TcpHost::Port::to_design(int event) {
  host.put(event);
  if (event >= dtr_asserted && event <= rts_released) host.note_line_change(event);
}

// Telnet commands and negotiation never reach the design; a doubled 0xFF
// is one 0xFF; BRK is a BREAK.
void TcpHost::decode(const unsigned char *raw, int count) {
  if (!telnet_) {
    for (int i = 0; i < count; ++i) in_[in_len_++] = raw[i];
    return;
  }
  server_.feed(raw, count);
}

// Drops the client's bytes that the design has not taken; BREAK edges
// stay, so that the design's line never stays low.
void TcpHost::purge_client_bytes() {
  int kept = in_pos_;
  for (int i = in_pos_; i < in_len_; ++i)
    if (in_[i] > 0xFF) in_[kept++] = in_[i];
  in_len_ = kept;
}

// Says once what the client asked for that the design's line does not do
// itself: a rate (a line in simulation keeps the design's pace) and a
// frame other than the bridge's. Bytes cross unchanged either way.
void TcpHost::say_line_settings() {
  if (!server_.take_settings_changed()) return;
  const char *who = name_[0] ? name_ : address_;
  LineRequest asked_for = server_.line_request();
  unsigned char line_data_size_ = server_.line_data_size(), line_parity_ = server_.line_parity(),
                line_stop_size_ = server_.line_stop_size();
  if (asked_for.baud != 0 && asked_for.baud != baud_said_) {
    baud_said_ = asked_for.baud;
    say(print_, "[VPI_PTY] the client of %s asked for %u baud: the line keeps the design's own "
                "pace, and bytes cross unchanged at any rate\n",
        who, static_cast<unsigned>(asked_for.baud));
  }
  if (line_data_size_ == 0) return;
  // "8N1", "7E2", "8N1.5".
  auto format = [](char (&text)[8], unsigned char data_size, unsigned char parity,
                   unsigned char stop_size) {
    static const char parity_letters[] = "?NOEMS";
    snprintf(text, sizeof text, "%u%c%s", data_size, parity_letters[parity <= 5 ? parity : 0],
             stop_size == 3 ? "1.5" : stop_size == 2 ? "2" : "1");
  };
  char asked[8], own[8];
  format(asked, asked_for.data_size ? asked_for.data_size : line_data_size_,
         asked_for.parity ? asked_for.parity : line_parity_,
         asked_for.stop_size ? asked_for.stop_size : line_stop_size_);
  format(own, line_data_size_, line_parity_, line_stop_size_);
  if (strcmp(asked, own) == 0 || strcmp(asked, format_said_) == 0) return;
  memcpy(format_said_, asked, sizeof format_said_);
  say(print_, "[VPI_PTY] the client of %s asked for %s; the bridge's frame is %s: bytes cross "
              "unchanged, in the bridge's frame\n",
      who, asked, own);
}

void TcpHost::note_line_change(int event) {
  // A client's release of its lines as it goes is not a change it made.
  if (first_line_change_ != 0 || client_fd_ < 0) return;
  bool dtr = event == dtr_asserted || event == dtr_released;
  bool on = event == dtr_asserted || event == rts_asserted;
  first_line_change_ = (dtr ? 1 : 2) | (on ? 4 : 0);
  // Said once the client is announced, as what it asked for is.
  if (confirmed_) say_first_line_change();
}

// The first DTR or RTS change from this client; the rest are counted.
void TcpHost::say_first_line_change() {
  if (first_line_change_ == 0 || first_line_change_said_) return;
  first_line_change_said_ = true;
  bool dtr = first_line_change_ & 1, on = first_line_change_ & 4;
  say(print_, "[VPI_PTY] the client from %s %s %s (host_%s_n %s) on %s%s%s; later DTR and RTS "
              "changes are counted at exit\n",
      client_address_, on ? "asserted" : "released", dtr ? "DTR" : "RTS", dtr ? "dtr" : "rts",
      on ? "low" : "high", address_, name_[0] ? " for " : "", name_);
}

void TcpHost::set_line_format(int data_bits, int parity, int stop_bits) {
  server_.set_line_format(data_bits, parity, stop_bits);
}

void TcpHost::set_design_ready(bool ready) { server_.set_design_ready(ready); }

void TcpHost::prepare_tail() {
  in_tail_ = true;
  shut_down_ = false;
  last_unsent_ = -1;
  if (!is_listening()) return;
  look();
  // A connection made just before the end is given the tail at once.
  if (client_fd_ >= 0 && !confirmed_) confirm_client();
}

bool TcpHost::step_tail(bool *progress) {
  if (client_fd_ < 0 || output_dead_) return false;
  if (store_len_ > 0) {
    int before = store_len_;
    flush();
    if (store_len_ < before) *progress = true;
    return client_fd_ >= 0;
  }
  // All handed to the kernel: say that nothing more comes, and throw away
  // what the client sends, since closing a socket with unread input resets
  // the connection and the client would lose what it had not read yet.
  if (!shut_down_) {
    shutdown(client_fd_, SHUT_WR);
    shut_down_ = true;
  }
  unsigned char discard[512];
  while (recv(client_fd_, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  int unsent = 0;
  if (ioctl(client_fd_, SIOCOUTQ, &unsent) != 0 || unsent == 0) return false;
  if (last_unsent_ >= 0 && unsent < last_unsent_) *progress = true;
  last_unsent_ = unsent;
  return true;
}

}  // namespace vpi_pty
