// The telnet/RFC 2217 codec on its own: what the parser makes of a stream,
// however it is cut into reads, and what the encoder writes.
#include "protocol/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vpi_pty::telnet;

// Writes what the parser hands over as text: data as it is, the rest in
// brackets.
struct Recorder {
  std::string seen;
  void data(unsigned char byte) { seen += static_cast<char>(byte); }
  void command(unsigned char command) { seen += "[cmd " + std::to_string(command) + "]"; }
  void option(unsigned char command, unsigned char option) {
    seen += "[opt " + std::to_string(command) + " " + std::to_string(option) + "]";
  }
  void subnegotiation(const unsigned char *bytes, int length) {
    seen += "[sub";
    for (int i = 0; i < length; ++i) seen += " " + std::to_string(bytes[i]);
    seen += "]";
  }
};

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

struct Stream {
  const char *what;
  std::string raw;
  std::string parsed;
};

void PrintTo(const Stream &s, std::ostream *os) { *os << s.what; }

class TelnetParser : public ::testing::TestWithParam<Stream> {};

// Parsed whole, and cut at every byte into two reads: the same.
TEST_P(TelnetParser, ParsesTheSameHoweverItIsCut) {
  const Stream &s = GetParam();
  for (size_t cut = 0; cut <= s.raw.size(); ++cut) {
    Parser parser;
    Recorder recorder;
    const auto *raw = reinterpret_cast<const unsigned char *>(s.raw.data());
    parser.feed(raw, static_cast<int>(cut), recorder);
    parser.feed(raw + cut, static_cast<int>(s.raw.size() - cut), recorder);
    EXPECT_EQ(recorder.seen, s.parsed) << s.what << ", cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetParser,
    ::testing::Values(
        Stream{"data", "ab\r\n", "ab\r\n"},
        Stream{"a doubled 0xFF is one", bytes({'a', IAC, IAC, 'b'}), "a\xff" "b"},
        Stream{"BRK and NOP", bytes({'a', IAC, BRK, IAC, 241, 'b'}), "a[cmd 243][cmd 241]b"},
        Stream{"negotiation", bytes({IAC, WILL, OPT_COM_PORT, IAC, DONT, OPT_ECHO}),
               "[opt 251 44][opt 254 1]"},
        Stream{"a subnegotiation with 0xFF inside",
               bytes({IAC, SB, OPT_COM_PORT, SET_BAUDRATE, 0, IAC, IAC, 0, 1, IAC, SE, 'x'}),
               "[sub 44 1 0 255 0 1]x"},
        Stream{"a subnegotiation of the longest kept, 32 bytes",
               bytes({IAC, SB, OPT_COM_PORT}) + std::string(31, 'z') + bytes({IAC, SE}),
               "[sub 44" + [] {
                 std::string s;
                 for (int i = 0; i < 31; ++i) s += " 122";
                 return s;
               }() + "]"},
        Stream{"a subnegotiation too long is dropped, and the data after it kept",
               bytes({IAC, SB, OPT_COM_PORT}) + std::string(40, 'z') + bytes({IAC, SE, 'y'}),
               "y"}),
    [](const auto &info) { return std::to_string(info.index); });

// RFC 2217's parity codes (1 none, 2 odd, 3 even, 4 mark, 5 space) and the
// bridge's (0 none, 1 even, 2 odd, 3 mark, 4 space), both ways.
TEST(TelnetEncoder, ParityCodesBothWays) {
  const int codes[] = {1, 3, 2, 4, 5};
  for (int parity = 0; parity <= 4; ++parity) {
    EXPECT_EQ(parity_code(parity), codes[parity]) << parity;
    EXPECT_EQ(parity_of_code(static_cast<unsigned char>(codes[parity])), parity) << parity;
  }
}

TEST(TelnetEncoder, ComPortMessagesDoubleEveryFF) {
  unsigned char out[message_max];
  const unsigned char value[] = {0, IAC, 2};
  int n = com_port_message(SET_BAUDRATE + server_offset, value, 3, out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n),
            bytes({IAC, SB, OPT_COM_PORT, 101, 0, IAC, IAC, 2, IAC, SE}));
  unsigned char escaped[2];
  EXPECT_EQ(escape('a', escaped), 1);
  EXPECT_EQ(escape(IAC, escaped), 2);
  EXPECT_EQ(escaped[1], IAC);
}

}  // namespace
