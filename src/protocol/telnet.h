// Telnet (RFC 854, 856, 857, 858) and its COM port option (RFC 2217),
// without sockets: a parser of what one side receives and the encoders of
// what it sends. The TCP host side of a channel (tcp_host.h) serves
// telnet and RFC 2217 clients through it, and the board server
// (vpi_pty_board) speaks to a simulation's channel through it as a
// client. Nothing here reads, writes or allocates.
#pragma once

#include <stdint.h>

namespace vpi_pty {
namespace telnet {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                        BRK = 243, NOP = 241, SE = 240;
constexpr unsigned char OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_COM_PORT = 44;

// RFC 2217's requests (a server's answer adds server_offset), and values.
enum : unsigned char {
  SIGNATURE = 0, SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
  SET_CONTROL = 5, NOTIFY_MODEMSTATE = 7, FLOWCONTROL_SUSPEND = 8, FLOWCONTROL_RESUME = 9,
  SET_LINESTATE_MASK = 10, SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12
};
constexpr unsigned char server_offset = 100;
// SET-CONTROL's values: outbound flow control (the flow toward the
// client), BREAK, DTR, RTS, and inbound flow control, each with its query.
enum : unsigned char {
  CONTROL_FLOW_QUERY = 0, CONTROL_NO_FLOW = 1, CONTROL_XON_XOFF = 2, CONTROL_HARDWARE_FLOW = 3,
  CONTROL_BREAK_QUERY = 4, CONTROL_BREAK_ON = 5, CONTROL_BREAK_OFF = 6,
  CONTROL_DTR_QUERY = 7, CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9,
  CONTROL_RTS_QUERY = 10, CONTROL_RTS_ON = 11, CONTROL_RTS_OFF = 12,
  CONTROL_INBOUND_FLOW_QUERY = 13, CONTROL_INBOUND_NO_FLOW = 14, CONTROL_XON_XOFF_INBOUND = 15,
  CONTROL_HARDWARE_FLOW_INBOUND = 16, CONTROL_DCD_FLOW = 17, CONTROL_DTR_FLOW_INBOUND = 18,
  CONTROL_DSR_FLOW = 19
};
constexpr unsigned char PURGE_FROM_CLIENT = 2, PURGE_BOTH = 3;
// NOTIFY-MODEMSTATE's bits.
constexpr unsigned char MODEM_CTS = 0x10, MODEM_DSR = 0x20, MODEM_CD = 0x80, DELTA_CTS = 0x01;

constexpr uint64_t bit_of(unsigned char option) { return option < 64 ? 1ull << option : 0; }

// A bridge's parity (0 none, 1 even, 2 odd, 3 mark, 4 space) as RFC 2217's
// code for it (1 none, 2 odd, 3 even, 4 mark, 5 space), and back; none for
// a value that is neither.
constexpr unsigned char parity_codes[] = {
#define PTY_PARITY(name, value, rfc2217_code) rfc2217_code,
#include "channel/line_codes.def"
#undef PTY_PARITY
};
inline unsigned char parity_code(int parity) {
  return parity >= 0 && parity <= 4 ? parity_codes[parity] : 1;
}
inline int parity_of_code(unsigned char code) {
  for (int parity = 0; parity <= 4; ++parity)
    if (parity_codes[parity] == code) return parity;
  return 0;
}

// What one side receives, parsed as it comes: data with a doubled 0xFF
// made one, commands (BRK, NOP...), option negotiation (WILL, WONT, DO,
// DONT and the option) and subnegotiations (the bytes between IAC SB and
// IAC SE, 0xFF undoubled). The state is kept across feeds: a command or a
// subnegotiation may straddle two reads. A subnegotiation longer than
// sub_size is dropped whole.
class Parser {
 public:
  static constexpr int sub_size = 32;

  // Hands each piece of `raw` to `sink`, in order, through its members
  //   void data(unsigned char byte);
  //   void command(unsigned char command);
  //   void option(unsigned char command, unsigned char option);
  //   void subnegotiation(const unsigned char *bytes, int length);
  template <class Sink>
  void feed(const unsigned char *raw, int count, Sink &sink);
  // Back to data, for a new connection.
  void reset() { state_ = State::data; }

 private:
  enum class State { data, command, option, sub, sub_command };
  State state_ = State::data;
  unsigned char command_ = 0;
  unsigned char sub_[sub_size];
  int sub_len_ = 0;  // sub_size + 1: too long, dropped at its end
  void sub_byte(unsigned char c) {
    if (sub_len_ < sub_size) sub_[sub_len_++] = c;
    else sub_len_ = sub_size + 1;
  }
};

template <class Sink>
void Parser::feed(const unsigned char *raw, int count, Sink &sink) {
  for (int i = 0; i < count; ++i) {
    unsigned char c = raw[i];
    switch (state_) {
      case State::data:
        if (c == IAC) state_ = State::command;
        else sink.data(c);
        break;
      case State::command:
        state_ = State::data;
        if (c == IAC) {
          sink.data(c);
        } else if (c >= WILL) {
          command_ = c;
          state_ = State::option;
        } else if (c == SB) {
          state_ = State::sub;
          sub_len_ = 0;
        } else {
          sink.command(c);
        }
        break;
      case State::option:
        state_ = State::data;
        sink.option(command_, c);
        break;
      case State::sub:
        if (c == IAC) state_ = State::sub_command;
        else sub_byte(c);
        break;
      case State::sub_command:
        state_ = State::sub;
        if (c == IAC) {
          sub_byte(c);
        } else if (c == SE) {
          state_ = State::data;
          if (sub_len_ <= sub_size) sink.subnegotiation(sub_, sub_len_);
        }
        break;
    }
  }
}

// The longest COM port message com_port_message() writes: a value of
// value_max bytes, each doubled.
constexpr int value_max = 40;
constexpr int message_max = 4 + 2 * value_max + 2;

// IAC SB COM-PORT-OPTION `code` `value` IAC SE into `out` (message_max
// bytes), 0xFF doubled, the value cut at value_max bytes; returns the
// length. `code` is a client's request or, with server_offset added, a
// server's answer.
int com_port_message(unsigned char code, const unsigned char *value, int length,
                     unsigned char *out);

// `byte` as data on a telnet connection into `out`: 0xFF doubled.
// Returns 1 or 2.
inline int escape(unsigned char byte, unsigned char *out) {
  out[0] = out[1] = byte;
  return byte == IAC ? 2 : 1;
}

}  // namespace telnet
}  // namespace vpi_pty
