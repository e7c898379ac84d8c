// RFC 2217, telnet's COM port option, on both sides of a connection and
// without sockets, over the telnet codec (telnet.h). Bytes go in; data
// for the design, the events of the line (BREAK edges, DTR and RTS
// changes), the settings asked for and the bytes to send back come out.
//
// ComPortServer is the access server: the TCP host side of a channel
// (tcp_host.h) serves telnet and RFC 2217 clients through it, and
// vpi_pty_board serves its farm's clients through that host side.
// ComPortClient is the other end: vpi_pty_board speaks through it to the
// simulation it powers, passing on what its own client asks.
#pragma once

#include <stdint.h>

#include "protocol/telnet.h"

namespace vpi_pty {
namespace telnet {

// What a client asked of the line (SET-BAUDRATE, -DATASIZE, -PARITY,
// -STOPSIZE, in RFC 2217's codes; 0: nothing asked).
struct LineRequest {
  uint32_t baud;
  unsigned char data_size, parity, stop_size;
};

class ComPortServer {
 public:
  // Where what the server decodes and answers goes: the side that carries
  // its connection.
  class Port {
   public:
    // A byte for the design (0 to 255), or an event of the line
    // (break_begins ... rts_released, host_side.h's codes).
    virtual void to_design(int event) { (void)event; }
    // Bytes for the client: negotiation and answers, never dropped.
    virtual void to_client(const unsigned char *bytes, int count) { (void)bytes, (void)count; }
    // PURGE-DATA: the client's bytes that the design has not taken yet
    // are to be dropped (its BREAK edges kept).
    virtual void purge_from_client() {}
    // FLOWCONTROL-RESUME: what was held back for the client may go.
    virtual void resumed() {}
    // The client agreed to the COM port option: its opening begins.
    virtual void agreed() {}

   protected:
    ~Port() = default;
  };

  // The most bytes one read may take so that the replies to them fit in
  // `reply_room`: a signature query draws the longest answer per byte.
  static int read_budget(int reply_room);
  // What a baud-rate query answers before a client asked for one: a line
  // in simulation has no rate, its pace is the design's.
  static constexpr uint32_t nominal_baud = 115200;

  explicit ComPortServer(Port &port) : port_(port) {}

  // A new connection: the defaults of RFC 2217 (section 6), and our offer
  // sent: character mode (we echo, no go-aheads), binary both ways, and
  // the COM port option asked of the client, which tells a plain telnet
  // client (it refuses) from an RFC 2217 one (it agrees, then opens).
  void start();
  // The connection ended: a BREAK it held ends, since the design's line
  // must not stay low, and its DTR and RTS are released, RTS first, as
  // Linux drops them at a port's last close (RTS asserted alone, even for
  // a moment, resets a board with ESP-style wiring).
  void stop();
  // What the client sent.
  void feed(const unsigned char *raw, int count);

  // The name a SIGNATURE query is answered with (kept by pointer).
  void set_signature(const char *signature) { signature_ = signature; }
  // The bridge's frame (DATA_BITS, parity 0 none ... 4 space, STOP_BITS),
  // answered to queries; and whether the design takes bytes, which the
  // client sees as CTS (NOTIFY-MODEMSTATE).
  void set_line_format(int data_bits, int parity, int stop_bits);
  void set_design_ready(bool ready);
  // DTR and RTS as a connection finds them (asserted at the start of a
  // run whose console server's client holds them).
  void set_lines(bool dtr, bool rts) { dtr_ = dtr, rts_ = rts; }

  // What the client has said: it agreed to the COM port option, refused
  // it (a plain telnet client), is done opening (purged our buffers or
  // sent data), asked us to hold what the design sends.
  bool agreed() const { return com_.agreed; }
  bool refused() const { return com_.refused; }
  bool opened() const { return com_.opened; }
  bool suspended() const { return com_.suspended; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  LineRequest line_request() const {
    return {com_.baud, com_.data_size, com_.parity, com_.stop_size};
  }
  // Whether the client asked for a setting since the last call.
  bool take_settings_changed() {
    bool changed = com_.settings_changed;
    com_.settings_changed = false;
    return changed;
  }
  // The bridge's frame in RFC 2217's codes; 0: not known.
  unsigned char line_data_size() const { return line_data_size_; }
  unsigned char line_parity() const { return line_parity_; }
  unsigned char line_stop_size() const { return line_stop_size_; }

 private:
  struct Sink {
    ComPortServer &server;
    void data(unsigned char byte);
    void command(unsigned char command);
    void option(unsigned char command, unsigned char option) {
      server.negotiate(command, option);
    }
    void subnegotiation(const unsigned char *bytes, int length);
  };
  void negotiate(unsigned char command, unsigned char option);
  void com_port_offer(bool will);
  void agree_com_port();
  void request(const unsigned char *request, int length);
  void answer(unsigned char code, const unsigned char *value, int length);
  void notify_modem_state(unsigned char deltas);
  void set_modem_line(bool dtr, bool on);

  Port &port_;
  Parser parser_;
  bool connected_ = false;
  const char *signature_ = "";
  uint64_t will_ = 0, do_ = 0;  // bit n: option n, ours and asked of the client
  // A BREAK begun (SET-CONTROL 5) and not ended yet.
  bool break_held_ = false;
  bool dtr_ = false, rts_ = false;
  // What the client asked for (0: nothing yet), and how far it is.
  struct ComPort {
    // Our DO sent and not answered; agreed; refused (a plain telnet
    // client); its opening over.
    bool asked = false, agreed = false, refused = false, opened = false;
    // It asked us to hold what the design sends (FLOWCONTROL-SUSPEND).
    bool suspended = false;
    uint32_t baud = 0;
    unsigned char data_size = 0, parity = 0, stop_size = 0;
    unsigned char outbound_flow = CONTROL_NO_FLOW, inbound_flow = CONTROL_INBOUND_NO_FLOW;
    unsigned char modem_mask = 255, line_mask = 0;
    bool settings_changed = false;
  };
  ComPort com_;
  unsigned char line_data_size_ = 0, line_parity_ = 0, line_stop_size_ = 0;
  bool design_ready_ = true;
};

// The client's end, for a program that passes its own client's line on
// to a simulation's channel (vpi_pty_board): the events it forwards
// become requests, and the server's answers tell the bridge's frame and
// whether the design takes bytes.
class ComPortClient {
 public:
  // Where what the client decodes goes.
  class Port {
   public:
    // A byte the design sent.
    virtual void from_design(unsigned char byte) { (void)byte; }
    // Bytes for the server: requests and negotiation.
    virtual void to_server(const unsigned char *bytes, int count) { (void)bytes, (void)count; }
    // The server said whether the design takes bytes (its CTS).
    virtual void design_ready(bool ready) { (void)ready; }
    // The server's answers gave the bridge's whole frame.
    virtual void line_format(int data_bits, int parity, int stop_bits) {
      (void)data_bits, (void)parity, (void)stop_bits;
    }

   protected:
    ~Port() = default;
  };

  explicit ComPortClient(Port &port) : port_(port) {}

  // A new connection: the negotiation forgotten, then the opening: the
  // COM port option and binary offered, the client's DTR and RTS and its
  // settings passed on, the bridge's frame asked for (the server answers
  // its own client's queries with it), and the purge that ends an RFC
  // 2217 client's opening: the channel then sends what it kept.
  void start(bool dtr, bool rts, const LineRequest &request);
  void feed(const unsigned char *raw, int count);
  // A byte or an event of the line (host_side.h's codes) for the design:
  // data, or the request that carries it.
  void forward(int event);
  // The settings `now` holds that differ from those passed on before.
  void forward_line_request(const LineRequest &now);

 private:
  struct Sink {
    ComPortClient &client;
    void data(unsigned char byte) { client.port_.from_design(byte); }
    void command(unsigned char) {}
    void option(unsigned char command, unsigned char option);
    void subnegotiation(const unsigned char *bytes, int length);
  };
  void message(unsigned char code, const unsigned char *value, int length);
  void request(unsigned char code, unsigned char value) { message(code, &value, 1); }

  Port &port_;
  Parser parser_;
  // Options answered already: each is agreed to or refused once, so that
  // nothing loops.
  uint64_t answered_ = 0;
  LineRequest sent_request_ = {};
  unsigned char data_size_ = 0, parity_ = 0, stop_size_ = 0;
  bool frame_known_ = false;
};

}  // namespace telnet
}  // namespace vpi_pty
