// The TCP host side of a channel: a listening socket that serves one
// client at a time, in place of a pty. Raw bytes both ways, or telnet
// (negotiated character mode, 0xFF escaped) for telnet, PuTTY and Tera
// Term, which also serves RFC 2217 (telnet's COM port option) for
// pyserial's rfc2217:// and labgrid: the line settings a client asks for
// are answered, and BREAK (telnet's BRK, RFC 2217's SET-CONTROL) reaches
// the design in order with the bytes. Bytes the design sends while no
// client can take them are kept, up to store_size, for the next client.
// Nothing here waits but wait_for_client(), and every send is
// MSG_NOSIGNAL: a client that vanishes is an ordinary disconnect.
//
// Every byte a client sent reaches the design, however it left: a client
// is let go only once its input has been read to the end (the kernel keeps
// what came before a reset readable), into a store that outlives it; what
// does not fit waits in the kernel, whose window holds the client back. A
// client that shuts down its sending side (nc -N) is still sent the
// design's output, until it closes or another client connects.
//
// A connection counts as a client (for the kept bytes, the console and the
// waits) once it has sent something (in telnet mode, data) or stayed
// connected for confirm_ms: a port probe (nc -z, a health check) that
// connects and closes at once takes nothing. On a telnet port the COM
// port option, asked of every client, tells the kinds apart by what they
// answer rather than by how soon: a plain telnet client refuses it and
// counts at once; an RFC 2217 client agrees, and counts once its opening
// is over: its purge of our buffers, its first data, or opening_ms after
// it agreed; one that answers nothing counts at its first data or after
// silent_ms.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct pollfd;

#include "channel/console.h"
#include "channel/host_side.h"
#include "protocol/rfc2217.h"

namespace vpi_pty {

// The environment variable through which vpi_pty_board hands a simulation
// its end of a private link (a descriptor number): the first channel that
// opens serves it (TcpHost::adopt()), and no other process can reach it.
extern const char board_link_variable[];

class TcpHost : public HostSide {
 public:
  // About what a pty keeps for a host that is not there.
  static constexpr int store_size = 4096;
  static constexpr int address_size = 64;
  // How long a silent connection must stay to count as a client: on a raw
  // port, and on a telnet port, where it has not answered the COM port
  // option (a client that starts its negotiation late is still told
  // apart).
  static constexpr long confirm_ms = 100;
  static constexpr long silent_ms = 2000;
  // When a client that vanished without closing is let go: after 20 s
  // of silence, probes 5 s apart, unanswered for 40 s in all; or once the
  // design's bytes have waited 40 s unacknowledged (or behind a window the
  // client keeps shut).
  // VPI_PTY_TCP_KEEPALIVE=IDLE,INTERVAL,TIMEOUT (seconds) sets the three.
  static constexpr int keepalive_idle_s = 20, keepalive_interval_s = 5, keepalive_count = 4;
  static constexpr unsigned user_timeout_ms = 40000;
  static const char keepalive_variable[];
  // How long an RFC 2217 client that never purges may take to open.
  static constexpr long opening_ms = 2000;

  // Listens where `setting` says: "[telnet:][HOST:]PORT[,takeover]"
  // ("rfc2217:" is "telnet:"; with ",takeover" a new client takes the port
  // from the one there, which is told), HOST 127.0.0.1 by default, an
  // IPv6 address in brackets ("[::1]:5555"), PORT 0 for any
  // free port. A nonzero PORT has `port_offset` added. Messages about
  // clients go to `print`, naming the channel `name`. On failure, returns
  // false with the reason in `why`. Closes whatever was served before.
  bool listen(const char *setting, int port_offset, print_fn print, const char *name, char *why,
              size_t why_size);
  // Serves `fd`, a connected stream socket that the board server
  // (vpi_pty_board) made and handed down, as the one client of the run:
  // telnet on it, no listener, nothing another process can reach. When it
  // closes, the run ends as at power off (SIGTERM). On failure, returns
  // false with the reason in `why`.
  bool adopt(int fd, print_fn print, const char *name, char *why, size_t why_size);
  void close_all();
  void close() override { close_all(); }

  // The address served, or the board server's link.
  const char *name() const override { return address_; }
  const char *why_no_link() const override {
    return adopted_ ? "the board server serves its host"
                    : "a TCP channel has no device to point at; its address is in the slave-path "
                      "file";
  }
  // Waits for a client for `seconds` from `start_ms`, saying so.
  bool wait_for_client(int seconds, long start_ms, print_fn print) override;
  void say_dropping(print_fn print) const override;

  // Serving: a listener, or the board server's link.
  bool is_listening() const { return listen_fd_ >= 0 || adopted_; }
  bool telnet() const { return telnet_; }
  bool loopback() const { return loopback_; }
  // "127.0.0.1:40123", "[::1]:40123".
  const char *address() const { return address_; }

  // Takes the next byte or BREAK edge the client sent (see no_event),
  // without waiting. Once the design has taken everything read so far,
  // first a look at the listener and the client: one poll(), that also
  // reads the client, accepts a client, refuses others and sends what was
  // kept.
  int read_event() override;
  // Sends a byte to the client, or keeps it for one. Returns false when it
  // was dropped: the store is full.
  bool send_byte(unsigned char byte) override;
  // Whether a byte sent now would be sent or kept rather than dropped.
  bool can_send() override;
  // Waits until a client is there (see confirm_ms) or `deadline_ms`
  // (CLOCK_MONOTONIC) passes; returns whether one is.
  bool wait_for_client(long deadline_ms);

  // The bridge's frame, for the answers to RFC 2217 queries and the
  // console: DATA_BITS, parity (0 none, 1 even, 2 odd, 3 mark, 4 space),
  // STOP_BITS.
  void set_line_format(int data_bits, int parity, int stop_bits) override;
  // Whether the design takes bytes (its RTS_N low): an RFC 2217 client
  // sees it as CTS.
  void set_design_ready(bool ready) override;
  // DTR and RTS as the design sees them: asserted only while a client
  // holds them (RFC 2217's SET-CONTROL 8 and 11), and at the start as
  // modem_lines_at_start() says; released once it leaves.
  bool dtr() const { return server_.dtr(); }
  bool rts() const { return server_.rts(); }

  // For a program that waits in poll() for this host and other things (the
  // board server): the descriptors to wait on, into `fds` (at most 2),
  // their count returned; with `input` false, the client's input is left
  // in the kernel. Once poll() returns, read_event() until no_event takes
  // what came and sends what is owed.
  int poll_fds(struct pollfd *fds, bool input) const;
  // One look at the listener and the client without taking an event: what
  // is owed is sent, connections are accepted, input is read as far as
  // there is room.
  void service() {
    if (is_listening()) look();
  }
  // When read_event() must be called even if no descriptor is ready (a
  // silent connection comes to count as a client): CLOCK_MONOTONIC ms, or
  // -1 for never.
  long wake_ms() const;
  // How many bytes send_byte() would take now, at the least.
  int room() const { return (store_size - store_len_) / 2; }
  // What the client asked of the line (RFC 2217's SET-BAUDRATE, -DATASIZE,
  // -PARITY, -STOPSIZE, in its codes; 0: nothing asked).
  using LineRequest = telnet::LineRequest;
  LineRequest line_request() const { return server_.line_request(); }
  // A client is connected and counts as one; a connection is there at
  // all (it may still be opening).
  bool has_client() const { return client_fd_ >= 0 && confirmed_; }
  bool has_connection() const { return client_fd_ >= 0; }

  // At exit: a client waiting in the listener's queue counts as connected.
  void prepare_tail() override;
  // Sends what was kept and waits for the client's kernel to take it all.
  // Returns true while that is still going on; sets *progress when it
  // moved.
  bool step_tail(bool *progress) override;

 private:
  // One look at the listener and the client, without waiting.
  void look();
  // Accepts the next connection in the listener's queue, its peer's
  // address into `who`; -1 when there is none.
  int accept_next(char (&who)[address_size]);
  void accept_waiting();
  void take_client(int fd, const char (&who)[address_size]);
  void refuse(int fd, const char (&who)[address_size]);
  void drain_refused();
  void take_over(const char (&who)[address_size]);
  void confirm_client();
  // Lets the client go; `why` null: a probe, let go without a word.
  void drop_client(const char *why);
  void read_client();
  // How many bytes one recv() may take: the replies to them must fit.
  int reply_budget() const;
  long confirm_due_ms() const;
  int send_now(const unsigned char *bytes, int count);
  void flush();
  bool keep(const unsigned char *bytes, int count);
  void reply(const unsigned char *bytes, int count);
  void decode(const unsigned char *raw, int count);
  void put(int event);
  void purge_client_bytes();
  // Says what the client asked of the line since it was last said.
  void say_line_settings();
  // The first change of DTR or RTS from each client is said.
  void note_line_change(int event);
  void say_first_line_change();

  int listen_fd_ = -1;
  int client_fd_ = -1;
  // Refused clients, given refused_ms to read why before they are closed.
  static constexpr int refused_max = 4;
  static constexpr long refused_ms = 1000;
  struct Refused {
    int fd = -1;
    long until_ms = 0;
  };
  Refused refused_[refused_max];
  // The one client is the board server's link (adopt()).
  bool adopted_ = false;
  // The client counts as there; it has sent its last byte (read to the
  // end); a send to it failed; it has sent something.
  bool confirmed_ = false, input_ended_ = false, output_dead_ = false, heard_from_ = false;
  // Its connection timed out: it vanished without closing.
  bool vanished_ = false;
  long accepted_ms_ = 0;
  bool telnet_ = false;
  bool loopback_ = true;
  bool takeover_ = false;
  char address_[address_size] = "";
  char client_address_[address_size] = "";
  print_fn print_ = nullptr;
  const char *name_ = "";

  // Bytes for the client, already escaped in telnet mode, so that a
  // partial send never splits a doubled 0xFF. The room beyond store_size
  // is for negotiation replies, which are never dropped: a read takes no
  // more than the replies to it leave room for (reply_budget()).
  static constexpr int reply_room = 1024;
  unsigned char store_[store_size + reply_room];
  int store_head_ = 0, store_len_ = 0;
  // Replies to a client that does not count as one yet: they go ahead of
  // the kept bytes, which wait for it.
  unsigned char replies_[reply_room];
  int replies_len_ = 0;

  // Bytes and BREAK edges from the clients, decoded, not yet taken by the
  // design: a client's bytes stay here after it has gone.
  uint16_t in_[16384];
  int in_pos_ = 0, in_len_ = 0;

  // Telnet and RFC 2217, for this client: the protocol's state, and what
  // it hands back to this host side.
  struct Port : telnet::ComPortServer::Port {
    TcpHost &host;
    explicit Port(TcpHost &h) : host(h) {}
    void to_design(int event) override;
    void to_client(const unsigned char *bytes, int count) override { host.reply(bytes, count); }
    void purge_from_client() override { host.purge_client_bytes(); }
    void resumed() override { host.flush(); }
    void agreed() override { host.agreed_ms_ = now_ms(); }
  };
  Port port_{*this};
  telnet::ComPortServer server_{port_};
  // When the client agreed to the COM port option.
  long agreed_ms_ = 0;
  // This client's first change of DTR or RTS (bit 0 DTR, bit 1 RTS, bit 2
  // asserted; 0 none yet), and whether it was said.
  int first_line_change_ = 0;
  bool first_line_change_said_ = false;
  uint32_t baud_said_ = 0;
  char format_said_[8] = "";

  // The keepalive in use (keepalive_variable, or the defaults above).
  int keepalive_idle_ = keepalive_idle_s, keepalive_interval_ = keepalive_interval_s;
  unsigned user_timeout_ = user_timeout_ms;

  // At exit.
  bool in_tail_ = false, shut_down_ = false;
  int last_unsent_ = -1;
};

}  // namespace vpi_pty
