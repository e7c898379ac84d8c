// RFC 2217's access server and client; see rfc2217.h.
#include "protocol/rfc2217.h"

#include <stdio.h>

#include "channel/host_side.h"

namespace vpi_pty {
namespace telnet {

namespace {

// What the server offers (WILL) and agrees to from the client (DO): the
// client's COM port option makes us its access server.
constexpr uint64_t kOurs = bit_of(OPT_BINARY) | bit_of(OPT_ECHO) | bit_of(OPT_SGA);
constexpr uint64_t kTheirs = bit_of(OPT_BINARY) | bit_of(OPT_SGA) | bit_of(OPT_COM_PORT);
// The longest signature we send, and the most bytes a reply may have per
// byte of the request it answers: a signature query (6 bytes) draws at
// most 6 + kSignatureMax.
constexpr int kSignatureMax = value_max;
constexpr int kMostRepliedPerByte = 8;

}  // namespace

// ---- the access server ---------------------------------------------------

int ComPortServer::read_budget(int reply_room) {
  // A subnegotiation read before counts too.
  return (reply_room - 2 * Parser::sub_size - 2 * kSignatureMax - 16) / kMostRepliedPerByte;
}

void ComPortServer::start() {
  connected_ = true;
  break_held_ = false;
  com_ = ComPort();
  const unsigned char offer[] = {IAC, WILL, OPT_ECHO,   IAC, WILL, OPT_SGA, IAC, WILL,
                                 OPT_BINARY, IAC, DO, OPT_BINARY, IAC, DO, OPT_COM_PORT};
  will_ = kOurs;
  do_ = bit_of(OPT_BINARY);
  com_.asked = true;
  parser_.reset();
  port_.to_client(offer, sizeof offer);
}

void ComPortServer::stop() {
  connected_ = false;
  parser_.reset();
  if (break_held_) port_.to_design(break_ends);
  break_held_ = false;
  if (rts_) port_.to_design(rts_released);
  if (dtr_) port_.to_design(dtr_released);
  dtr_ = rts_ = false;
}

void ComPortServer::feed(const unsigned char *raw, int count) {
  Sink sink{*this};
  parser_.feed(raw, count, sink);
}

// A byte for the design. A BREAK the client has not ended yet ends here:
// on a line, bytes come after it. An RFC 2217 client that sends data has
// opened.
void ComPortServer::Sink::data(unsigned char byte) {
  if (server.break_held_) {
    server.port_.to_design(break_ends);
    server.break_held_ = false;
  }
  server.port_.to_design(byte);
  server.com_.opened = true;
}

void ComPortServer::Sink::command(unsigned char command) {
  // Any other command (NOP, GA, AYT...) is dropped.
  if (command != BRK) return;
  if (!server.break_held_) server.port_.to_design(break_begins);
  server.port_.to_design(break_ends);
  server.break_held_ = false;
}

void ComPortServer::Sink::subnegotiation(const unsigned char *bytes, int length) {
  if (length < 2 || bytes[0] != OPT_COM_PORT) return;
  // A client that took our DO for the answer to the WILL it had not sent
  // yet (pyserial does) goes straight to its requests.
  if (server.com_.asked) server.agree_com_port();
  if (server.com_.agreed) server.request(bytes + 1, length - 1);
}

// Agrees to what was offered, answers a change once, and refuses every
// other option, so that no request goes unanswered and none loops.
void ComPortServer::negotiate(unsigned char command, unsigned char option) {
  if (option == OPT_COM_PORT && (command == WILL || command == WONT)) {
    com_port_offer(command == WILL);
    return;
  }
  uint64_t bit = bit_of(option);
  unsigned char response = 0;
  switch (command) {
    case DO:
      if (!(bit & kOurs)) response = WONT;
      else if (!(will_ & bit)) { will_ |= bit; response = WILL; }
      break;
    case DONT:
      if (will_ & bit) { will_ &= ~bit; response = WONT; }
      break;
    case WILL:
      if (!(bit & kTheirs)) response = DONT;
      else if (!(do_ & bit)) { do_ |= bit; response = DO; }
      break;
    default:  // WONT
      if (do_ & bit) { do_ &= ~bit; response = DONT; }
      break;
  }
  if (response == 0) return;
  const unsigned char reply[] = {IAC, response, option};
  port_.to_client(reply, sizeof reply);
}

// The client's WILL or WONT of the COM port option. An answer to our DO
// (sent at the start) draws no reply; an offer of its own is agreed to,
// and its end acknowledged. A refusal of our DO is a plain telnet
// client's.
void ComPortServer::com_port_offer(bool will) {
  bool answering = com_.asked;
  com_.asked = false;
  if (will) {
    if (com_.agreed) return;
    if (!answering) {
      const unsigned char agree[] = {IAC, DO, OPT_COM_PORT};
      port_.to_client(agree, sizeof agree);
    }
    agree_com_port();
  } else if (com_.agreed) {
    com_.agreed = false;
    do_ &= ~bit_of(OPT_COM_PORT);
    const unsigned char end[] = {IAC, DONT, OPT_COM_PORT};
    port_.to_client(end, sizeof end);
  } else if (answering) {
    com_.refused = true;
  }
}

void ComPortServer::agree_com_port() {
  com_.agreed = true;
  com_.asked = false;
  do_ |= bit_of(OPT_COM_PORT);
  port_.agreed();
  // The modem lines, as the client will see them from now on.
  notify_modem_state(0);
}

// One request (the code, then its value): answered with the server's code
// and the value now in use, which is the value asked for whenever it can
// be. Answers from a client (codes of 100 and up) and requests we do not
// serve are ignored: nothing loops.
void ComPortServer::request(const unsigned char *request, int length) {
  unsigned char code = request[0];
  const unsigned char *value = request + 1;
  int size = length - 1;
  auto reply = [&](unsigned char v) { answer(code, &v, 1); };
  auto settle = [&](unsigned char *asked, unsigned char own, unsigned char low,
                    unsigned char high) {
    if (size != 1) return;
    if (value[0] >= low && value[0] <= high && value[0] != *asked) {
      *asked = value[0];
      com_.settings_changed = true;
    }
    reply(*asked ? *asked : own);
  };
  switch (code) {
    case SIGNATURE: {
      // A query (no value) is answered with ours; a client's own is taken
      // as said.
      if (size != 0) return;
      char signature[kSignatureMax + 1];
      int n = snprintf(signature, sizeof signature, "vpi_pty %s", signature_);
      if (n > kSignatureMax) n = kSignatureMax;
      answer(code, reinterpret_cast<const unsigned char *>(signature), n);
      break;
    }
    case SET_BAUDRATE: {
      if (size != 4) return;
      uint32_t baud = static_cast<uint32_t>(value[0]) << 24 | value[1] << 16 | value[2] << 8 |
                      value[3];
      if (baud != 0 && baud != com_.baud) {
        com_.baud = baud;
        com_.settings_changed = true;
      }
      uint32_t in_use = com_.baud ? com_.baud : nominal_baud;
      const unsigned char bytes[4] = {static_cast<unsigned char>(in_use >> 24),
                                      static_cast<unsigned char>(in_use >> 16),
                                      static_cast<unsigned char>(in_use >> 8),
                                      static_cast<unsigned char>(in_use)};
      answer(code, bytes, 4);
      break;
    }
    case SET_DATASIZE: settle(&com_.data_size, line_data_size_ ? line_data_size_ : 8, 5, 8); break;
    case SET_PARITY: settle(&com_.parity, line_parity_ ? line_parity_ : 1, 1, 5); break;
    case SET_STOPSIZE: settle(&com_.stop_size, line_stop_size_ ? line_stop_size_ : 1, 1, 3); break;
    case SET_CONTROL: {
      if (size != 1) return;
      unsigned char v = value[0];
      if (v == CONTROL_DTR_FLOW_INBOUND) {
        // The line cannot do it: the inbound flow in use.
        reply(com_.inbound_flow);
      } else if (v == CONTROL_FLOW_QUERY || v == CONTROL_XON_XOFF || v >= CONTROL_DCD_FLOW) {
        // A query, or flow control the line cannot do (in-band XON/XOFF
        // on a binary line; DCD or DSR flow): the flow in use.
        if (v <= CONTROL_DSR_FLOW) reply(com_.outbound_flow);
      } else if (v == CONTROL_NO_FLOW || v == CONTROL_HARDWARE_FLOW) {
        com_.outbound_flow = v;
        reply(v);
      } else if (v == CONTROL_BREAK_QUERY) {
        reply(break_held_ ? CONTROL_BREAK_ON : CONTROL_BREAK_OFF);
      } else if (v == CONTROL_BREAK_ON || v == CONTROL_BREAK_OFF) {
        // A held level, however short the client held it.
        if (v == CONTROL_BREAK_ON && !break_held_) port_.to_design(break_begins);
        if (v == CONTROL_BREAK_OFF && break_held_) port_.to_design(break_ends);
        break_held_ = v == CONTROL_BREAK_ON;
        reply(v);
      } else if (v == CONTROL_DTR_QUERY) {
        reply(dtr_ ? CONTROL_DTR_ON : CONTROL_DTR_OFF);
      } else if (v <= CONTROL_DTR_OFF) {
        set_modem_line(true, v == CONTROL_DTR_ON);
        reply(v);
      } else if (v == CONTROL_RTS_QUERY) {
        reply(rts_ ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
      } else if (v <= CONTROL_RTS_OFF) {
        set_modem_line(false, v == CONTROL_RTS_ON);
        reply(v);
      } else if (v == CONTROL_INBOUND_FLOW_QUERY || v == CONTROL_XON_XOFF_INBOUND) {
        reply(com_.inbound_flow);
      } else {
        reply(com_.inbound_flow = v);
      }
      break;
    }
    case NOTIFY_MODEMSTATE:
      // A client that polls the modem lines.
      notify_modem_state(0);
      break;
    case FLOWCONTROL_SUSPEND:
    case FLOWCONTROL_RESUME:
      // The client cannot take more: what the design sends is held until
      // it resumes (or leaves). Answers to its own requests still go. No
      // reply: these are notifications.
      if (size != 0) return;
      com_.suspended = code == FLOWCONTROL_SUSPEND;
      if (!com_.suspended) port_.resumed();
      break;
    case SET_LINESTATE_MASK:
      if (size != 1) return;
      reply(com_.line_mask = value[0]);
      break;
    case SET_MODEMSTATE_MASK:
      if (size != 1) return;
      reply(com_.modem_mask = value[0]);
      break;
    case PURGE_DATA:
      if (size != 1 || value[0] < 1 || value[0] > 3) return;
      // What the design sent cannot be taken back, and what is held for
      // the client holds negotiation replies too: only the client's bytes
      // are purged.
      if (value[0] == PURGE_FROM_CLIENT || value[0] == PURGE_BOTH) {
        port_.purge_from_client();
        com_.opened = true;
      }
      reply(value[0]);
      break;
    default:
      break;
  }
}

void ComPortServer::answer(unsigned char code, const unsigned char *value, int length) {
  unsigned char bytes[message_max];
  port_.to_client(bytes, com_port_message(static_cast<unsigned char>(code + server_offset), value,
                                          length, bytes));
}

void ComPortServer::notify_modem_state(unsigned char deltas) {
  if (!com_.agreed || !connected_) return;
  unsigned char state = (design_ready_ ? MODEM_CTS : 0) | MODEM_DSR | MODEM_CD | deltas;
  state &= com_.modem_mask;
  if (state == 0 && deltas != 0) return;  // the mask hides the change
  answer(NOTIFY_MODEMSTATE, &state, 1);
}

void ComPortServer::set_modem_line(bool dtr, bool on) {
  bool &line = dtr ? dtr_ : rts_;
  if (line == on) return;
  line = on;
  port_.to_design(dtr ? (on ? dtr_asserted : dtr_released) : (on ? rts_asserted : rts_released));
}

void ComPortServer::set_line_format(int data_bits, int parity, int stop_bits) {
  line_data_size_ = static_cast<unsigned char>(data_bits);
  line_parity_ = parity_code(parity);
  line_stop_size_ = static_cast<unsigned char>(stop_bits);
}

void ComPortServer::set_design_ready(bool ready) {
  if (ready == design_ready_) return;
  design_ready_ = ready;
  notify_modem_state(DELTA_CTS);
}

// ---- the client ----------------------------------------------------------

void ComPortClient::start(bool dtr, bool rts, const LineRequest &line) {
  parser_.reset();
  answered_ = 0;
  frame_known_ = false;
  data_size_ = parity_ = stop_size_ = 0;
  const unsigned char offer[] = {IAC, WILL, OPT_COM_PORT, IAC, WILL, OPT_BINARY,
                                 IAC, DO,   OPT_BINARY};
  port_.to_server(offer, sizeof offer);
  request(SET_CONTROL, dtr ? CONTROL_DTR_ON : CONTROL_DTR_OFF);
  request(SET_CONTROL, rts ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
  sent_request_ = LineRequest{};
  forward_line_request(line);
  request(SET_DATASIZE, 0);
  request(SET_PARITY, 0);
  request(SET_STOPSIZE, 0);
  request(PURGE_DATA, PURGE_FROM_CLIENT);
}

void ComPortClient::feed(const unsigned char *raw, int count) {
  Sink sink{*this};
  parser_.feed(raw, count, sink);
}

void ComPortClient::forward(int event) {
  if (event >= 0 && event <= 0xFF) {
    unsigned char escaped[2];
    port_.to_server(escaped, escape(static_cast<unsigned char>(event), escaped));
  } else if (event == break_begins || event == break_ends) {
    request(SET_CONTROL, event == break_begins ? CONTROL_BREAK_ON : CONTROL_BREAK_OFF);
  } else if (event == dtr_asserted || event == dtr_released) {
    request(SET_CONTROL, event == dtr_asserted ? CONTROL_DTR_ON : CONTROL_DTR_OFF);
  } else if (event == rts_asserted || event == rts_released) {
    request(SET_CONTROL, event == rts_asserted ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
  }
}

void ComPortClient::forward_line_request(const LineRequest &now) {
  if (now.baud != 0 && now.baud != sent_request_.baud) {
    const unsigned char rate[4] = {static_cast<unsigned char>(now.baud >> 24),
                                   static_cast<unsigned char>(now.baud >> 16),
                                   static_cast<unsigned char>(now.baud >> 8),
                                   static_cast<unsigned char>(now.baud)};
    message(SET_BAUDRATE, rate, 4);
  }
  if (now.data_size != 0 && now.data_size != sent_request_.data_size)
    request(SET_DATASIZE, now.data_size);
  if (now.parity != 0 && now.parity != sent_request_.parity) request(SET_PARITY, now.parity);
  if (now.stop_size != 0 && now.stop_size != sent_request_.stop_size)
    request(SET_STOPSIZE, now.stop_size);
  sent_request_ = now;
}

void ComPortClient::message(unsigned char code, const unsigned char *value, int length) {
  unsigned char bytes[message_max];
  port_.to_server(bytes, com_port_message(code, value, length, bytes));
}

// The server's negotiation, agreed to once for what it offers that we
// take and refused otherwise, so that nothing loops.
void ComPortClient::Sink::option(unsigned char command, unsigned char option) {
  uint64_t bit = bit_of(option);
  if (client.answered_ & bit) return;
  client.answered_ |= bit;
  unsigned char answer = 0;
  if (command == WILL) answer = DO;
  else if (command == DO)
    answer = option == OPT_BINARY || option == OPT_COM_PORT ? WILL : WONT;
  if (answer == 0) return;
  const unsigned char bytes[3] = {IAC, answer, option};
  client.port_.to_server(bytes, 3);
}

// The server's answers: its modem state (the design's readiness as CTS)
// and the bridge's frame, once the three parts of it came.
void ComPortClient::Sink::subnegotiation(const unsigned char *bytes, int length) {
  if (length < 3 || bytes[0] != OPT_COM_PORT) return;
  unsigned char code = bytes[1], value = bytes[2];
  switch (code) {
    case NOTIFY_MODEMSTATE + server_offset:
      client.port_.design_ready((value & MODEM_CTS) != 0);
      break;
    case SET_DATASIZE + server_offset: client.data_size_ = value; break;
    case SET_PARITY + server_offset: client.parity_ = value; break;
    case SET_STOPSIZE + server_offset:
      client.stop_size_ = value;
      if (!client.frame_known_ && client.data_size_ >= 5 && client.data_size_ <= 8) {
        client.frame_known_ = true;
        client.port_.line_format(client.data_size_, parity_of_code(client.parity_),
                                 client.stop_size_ == 2 ? 2 : 1);
      }
      break;
    default: break;
  }
}

}  // namespace telnet
}  // namespace vpi_pty
