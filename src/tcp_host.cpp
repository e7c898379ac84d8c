// The TCP host side of a channel; see tcp_host.h.
#include "tcp_host.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pty_channel {

namespace {

// Telnet's bytes (RFC 854, 856, 857, 858).
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                        SE = 240;
constexpr unsigned char OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3;
// What the server offers (WILL) and asks of the client (DO).
constexpr unsigned kOurs = 1u << OPT_BINARY | 1u << OPT_ECHO | 1u << OPT_SGA;
constexpr unsigned kTheirs = 1u << OPT_BINARY | 1u << OPT_SGA;

const char kRefusal[] = "vpi_pty: another client is connected; one at a time\r\n";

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

bool TcpHost::listen(const char *setting, int port_offset, print_fn print, const char *name,
                     char *why, size_t why_size) {
  close_all();
  print_ = print;
  name_ = name;
  const char *rest = setting;
  telnet_ = strncmp(rest, "telnet:", 7) == 0;
  if (telnet_) rest += 7;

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
      snprintf(why, why_size, "expected [telnet:][HOST:]PORT");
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
                            "as in [telnet:][HOST:]PORT");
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

void TcpHost::close_all() {
  if (client_fd_ >= 0) ::close(client_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  client_fd_ = listen_fd_ = -1;
  store_head_ = store_len_ = in_pos_ = in_len_ = 0;
}

bool TcpHost::read_byte(unsigned char *byte) {
  // A look once the design has taken every byte moved so far: one system
  // call per burst, not per byte. What the client sent meanwhile waits in
  // the kernel, which keeps it readable even after the client has gone,
  // reset or not.
  if (listen_fd_ >= 0 && in_pos_ == in_len_) look();
  if (in_pos_ == in_len_) {
    *byte = 0;
    return false;
  }
  *byte = in_[in_pos_++];
  return true;
}

void TcpHost::look() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, 0, 0}};
  int count = 1;
  if (client_fd_ >= 0) {
    count = 2;
    if (!input_ended_) fds[1].events |= POLLIN;
    if (confirmed_ && !output_dead_ && store_len_ > 0) fds[1].events |= POLLOUT;
  }
  if (poll(fds, count, 0) > 0 && client_fd_ >= 0) {
    // Read before anything is accepted: a probe that has already closed
    // makes way for whoever came after it.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_client();
    if (client_fd_ >= 0 && (fds[1].revents & POLLOUT)) flush();
    // Hung up both ways (a reset, or gone after a half-close), its input
    // read to the end: nothing more can pass.
    if (client_fd_ >= 0 && input_ended_ && (fds[1].revents & (POLLHUP | POLLERR)))
      drop_client("left");
  }
  if (client_fd_ >= 0 && !confirmed_ && now_ms() - accepted_ms_ >= confirm_ms) confirm_client();
  if (fds[0].revents & POLLIN) accept_waiting();
}

bool TcpHost::send_byte(unsigned char byte) {
  unsigned char escaped[2] = {byte, byte};
  int count = telnet_ && byte == IAC ? 2 : 1;
  if (store_len_ + count > store_size) flush();
  if (store_len_ + count > store_size) return false;
  keep(escaped, count);
  flush();
  return true;
}

bool TcpHost::can_send() {
  if (listen_fd_ < 0) return false;
  if (store_len_ + 2 > store_size) flush();
  return store_len_ + 2 <= store_size;
}

bool TcpHost::wait_for_client(long deadline_ms) {
  while (listen_fd_ >= 0 && !(client_fd_ >= 0 && confirmed_)) {
    long left = deadline_ms - now_ms();
    if (left <= 0) break;
    // Until a connection comes, or the one there sends or stays long
    // enough to count.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
    int count = client_fd_ >= 0 && !input_ended_ ? 2 : 1;
    if (client_fd_ >= 0) {
      long until_confirmed = accepted_ms_ + confirm_ms - now_ms();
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

// Sends what is kept to a client that is there, as far as its kernel takes
// it now.
void TcpHost::flush() {
  while (client_fd_ >= 0 && confirmed_ && !output_dead_ && store_len_ > 0) {
    ssize_t sent = send(client_fd_, store_ + store_head_, store_len_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      store_head_ += sent;
      store_len_ -= sent;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // Gone: what it sent before leaving is read to the end first, and
      // what was not sent stays for the next client.
      output_dead_ = true;
      read_client();
    }
    break;
  }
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
// newcomer, once what it is owed has gone to it.
void TcpHost::accept_waiting() {
  char who[address_size];
  for (int fd; (fd = accept_next(who)) >= 0;) {
    if (client_fd_ >= 0 && confirmed_ && input_ended_) {
      flush();
      drop_client("had finished sending; a new client takes over");
    }
    if (client_fd_ < 0) take_client(fd, who);
    else refuse(fd, who);
  }
}

void TcpHost::take_client(int fd, const char (&who)[address_size]) {
  int one = 1;
  // Each byte goes out at once, not held back for the next.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_fd_ = fd;
  memcpy(client_address_, who, sizeof client_address_);
  confirmed_ = input_ended_ = output_dead_ = heard_from_ = false;
  accepted_ms_ = now_ms();
  if (telnet_) {
    // Character mode: the server echoes (the design does, if anything),
    // no go-aheads, and eight-bit bytes both ways. Offered at once, ahead
    // of the kept bytes, which wait until the client is there: a telnet
    // client's answer makes it so.
    const unsigned char offer[] = {IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA,
                                   IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY};
    send(fd, offer, sizeof offer, MSG_NOSIGNAL | MSG_DONTWAIT);
    will_ = kOurs;
    do_ = 1u << OPT_BINARY;
    parse_ = Parse::data;
  }
  // A probe that has already closed goes at once.
  read_client();
}

void TcpHost::refuse(int fd, const char (&who)[address_size]) {
  send(fd, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
  say(print_, "[VPI_PTY] refused a second client from %s on %s%s%s: %s is served, one at a time\n",
      who, address_, name_[0] ? " for " : "", name_, client_address_);
}

void TcpHost::confirm_client() {
  confirmed_ = true;
  say(print_, "[VPI_PTY] a client from %s connected to %s%s%s\n", client_address_, address_,
      name_[0] ? " for " : "", name_);
  flush();
}

void TcpHost::drop_client(const char *why) {
  if (client_fd_ < 0) return;
  ::close(client_fd_);
  client_fd_ = -1;
  parse_ = Parse::data;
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
      memmove(in_, in_ + in_pos_, in_len_ - in_pos_);
      in_len_ -= in_pos_;
      in_pos_ = 0;
    }
    int room = static_cast<int>(sizeof in_) - in_len_;
    if (room == 0) return;
    // Decoding never makes more bytes than it was given.
    unsigned char raw[sizeof in_];
    ssize_t got = recv(client_fd_, raw, room, MSG_DONTWAIT);
    if (got > 0) {
      if (!confirmed_) confirm_client();
      if (!heard_from_ && !telnet_ && got >= 2 && raw[0] == IAC && raw[1] >= WILL)
        say(print_, "[VPI_PTY] the client from %s on %s%s%s speaks telnet (or RFC 2217): this "
                    "raw port passes its negotiation to the design as data; a telnet:PORT "
                    "setting serves telnet clients\n",
            client_address_, address_, name_[0] ? " for " : "", name_);
      heard_from_ = true;
      decode(raw, static_cast<int>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    input_ended_ = true;
    if (got < 0) output_dead_ = true;  // reset: nothing can be sent either
  }
  if (client_fd_ < 0) return;
  if (!confirmed_) drop_client(nullptr);
  else if (output_dead_) drop_client("left");
}

// Telnet commands and negotiation never reach the design; a doubled 0xFF
// is one 0xFF. The state is kept across reads: a command may straddle two.
void TcpHost::decode(const unsigned char *raw, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned char c = raw[i];
    if (!telnet_) {
      in_[in_len_++] = c;
      continue;
    }
    switch (parse_) {
      case Parse::data:
        if (c == IAC) parse_ = Parse::command;
        else in_[in_len_++] = c;
        break;
      case Parse::command:
        parse_ = Parse::data;
        if (c == IAC) in_[in_len_++] = c;
        else if (c >= WILL) { command_ = c; parse_ = Parse::option; }
        else if (c == SB) parse_ = Parse::subnegotiation;
        break;  // any other command (NOP, GA, AYT...) is dropped
      case Parse::option:
        parse_ = Parse::data;
        negotiate(command_, c);
        break;
      case Parse::subnegotiation:
        if (c == IAC) parse_ = Parse::subnegotiation_command;
        break;
      case Parse::subnegotiation_command:
        parse_ = c == SE ? Parse::data : Parse::subnegotiation;
        break;
    }
  }
}

// Agrees to what was offered, answers a change once, and refuses every
// other option, so that no request goes unanswered and none loops.
void TcpHost::negotiate(unsigned char command, unsigned char option) {
  unsigned bit = option < 32 ? 1u << option : 0;
  unsigned char reply = 0;
  switch (command) {
    case DO:
      if (!(bit & kOurs)) reply = WONT;
      else if (!(will_ & bit)) { will_ |= bit; reply = WILL; }
      break;
    case DONT:
      if (will_ & bit) { will_ &= ~bit; reply = WONT; }
      break;
    case WILL:
      if (!(bit & kTheirs)) reply = DONT;
      else if (!(do_ & bit)) { do_ |= bit; reply = DO; }
      break;
    default:  // WONT
      if (do_ & bit) { do_ &= ~bit; reply = DONT; }
      break;
  }
  if (reply == 0) return;
  const unsigned char answer[] = {IAC, reply, option};
  keep(answer, sizeof answer);
  flush();
}

void TcpHost::prepare_tail() {
  shut_down_ = false;
  last_unsent_ = -1;
  if (listen_fd_ < 0) return;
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

}  // namespace pty_channel
