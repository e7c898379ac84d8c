// RFC 2217 in this process, with no socket: the access server's answer to
// every request it serves, its events, the flood of queries a read may
// hold, FLOWCONTROL-SUSPEND and PURGE-DATA; and the client's end, alone
// and talking to the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/host_side.h"
#include "protocol/rfc2217.h"

namespace {

using namespace vpi_pty;
using namespace vpi_pty::telnet;
using Bytes = std::vector<unsigned char>;

// What the server hands out, recorded.
struct Recorder : ComPortServer::Port {
  // Bytes (0 to 255) and named events such as break_begins share one list, so a test can check
  // where a BREAK falls among the data.
  std::vector<int> events;
  // One flat stream without message borders: comparing it with an expected message also shows that
  // nothing extra was sent.
  Bytes replies;
  int purges = 0, resumes = 0;
  void to_design(int event) override { events.push_back(event); }
  void to_client(const unsigned char *bytes, int count) override {
    replies.insert(replies.end(), bytes, bytes + count);
  }
  void purge_from_client() override { ++purges; }
  void resumed() override { ++resumes; }
};

// IAC SB COM-PORT `code` `value...` IAC SE.
Bytes message(unsigned char code, const Bytes &value) {
  // The value has to fit in message_max with its framing; the count returned says how much of the
  // buffer is the message.
  unsigned char out[message_max];
  int n = com_port_message(code, value.data(), static_cast<int>(value.size()), out);
  return Bytes(out, out + n);
}

// Gives each test a server whose client has already agreed to the COM port option, with empty
// records. `port` is declared before `server` because members are built in that order and the
// server is constructed from it.
class Server : public ::testing::Test {
 protected:
  Recorder port;
  ComPortServer server{port};
  void SetUp() override {
    server.set_signature("tb.uart0");
    // Parity is in the bridge's numbering here, where 1 is even. On the wire even is 3, which is
    // what the ParityQueryGivesTheBridges row expects back.
    server.set_line_format(7, 1, 1);  // 7E1
    server.start();
    // An RFC 2217 client agrees to the COM port option.
    feed({IAC, WILL, OPT_COM_PORT});
    ASSERT_TRUE(server.agreed());
    // Drops the offers start() made and whatever the agreement drew, so a test sees only the
    // answers to its own input.
    port.replies.clear();
    port.events.clear();
  }
  void feed(const Bytes &bytes) { server.feed(bytes.data(), static_cast<int>(bytes.size())); }
};

// Uses its own recorder and server, since the fixture's pair has already negotiated and its
// replies are cleared. The comparison fixes the order of the offers as well as their content.
TEST_F(Server, StartOffersCharacterModeAndAsksForTheComPortOption) {
  Recorder fresh;
  ComPortServer other{fresh};
  other.start();
  EXPECT_EQ(fresh.replies, (Bytes{IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, WILL, OPT_BINARY,
                                  IAC, DO, OPT_BINARY, IAC, DO, OPT_COM_PORT}));
  // A plain telnet client refuses it, and is told apart by that.
  Bytes refusal = {IAC, WONT, OPT_COM_PORT};
  other.feed(refusal.data(), 3);
  EXPECT_TRUE(other.refused());
  EXPECT_FALSE(other.agreed());
}

// One request, its answer (the server's code and value), and the events
// it gives the design.
struct Request {
  // Becomes the test's name through the lambda at the end of the table, so it must be unique and
  // hold only letters and digits.
  const char *name;
  unsigned char code;
  Bytes value;
  Bytes answer;  // empty: no answer
  std::vector<int> events;
};

class Requests : public Server, public ::testing::WithParamInterface<Request> {};

// Each row runs on a fresh fixture, so queries see the state after SetUp: 7E1, no BREAK held, DTR
// and RTS off, no flow control. Rows cannot affect one another.
TEST_P(Requests, AreAnsweredWithTheValueInUse) {
  const Request &r = GetParam();
  feed(message(r.code, r.value));
  Bytes expected;
  // A server answers with the request's code plus server_offset. The sum is an int, hence the
  // cast.
  if (!r.answer.empty()) expected = message(static_cast<unsigned char>(r.code + server_offset),
                                            r.answer);
  EXPECT_EQ(port.replies, expected);
  EXPECT_EQ(port.events, r.events);
}

// The lines as a poll reports them while the design is ready: CTS, DSR and CD up, and no delta
// bits because nothing has changed.
const unsigned char kLines = MODEM_CTS | MODEM_DSR | MODEM_CD;

// A baud rate is four bytes, highest first: 0, 0, 0x25, 0x80 is 9600, and the nominal rate 0, 1,
// 0xC2, 0 is 115200. A setting's value of 0 is a query. A request that cannot be met is answered
// with the value that stays in use, as when data size 9 draws 7.
INSTANTIATE_TEST_SUITE_P(
    ComPort, Requests,
    ::testing::Values(
        Request{"SignatureQuery", SIGNATURE, {}, Bytes{'v', 'p', 'i', '_', 'p', 't', 'y', ' ',
                                                       't', 'b', '.', 'u', 'a', 'r', 't', '0'},
                {}},
        Request{"SignatureOfTheClientsIsTakenAsSaid", SIGNATURE, {'x'}, {}, {}},
        Request{"BaudAsked", SET_BAUDRATE, {0, 0, 0x25, 0x80}, {0, 0, 0x25, 0x80}, {}},
        Request{"BaudQueryGivesTheNominalRate", SET_BAUDRATE, {0, 0, 0, 0}, {0, 1, 0xC2, 0}, {}},
        Request{"DataSizeQueryGivesTheBridges", SET_DATASIZE, {0}, {7}, {}},
        Request{"DataSizeAsked", SET_DATASIZE, {5}, {5}, {}},
        Request{"DataSizeOutOfRangeGivesTheBridges", SET_DATASIZE, {9}, {7}, {}},
        Request{"ParityQueryGivesTheBridges", SET_PARITY, {0}, {3}, {}},
        Request{"StopSizeQuery", SET_STOPSIZE, {0}, {1}, {}},
        Request{"FlowQuery", SET_CONTROL, {CONTROL_FLOW_QUERY}, {CONTROL_NO_FLOW}, {}},
        Request{"XonXoffCannotBeDone", SET_CONTROL, {CONTROL_XON_XOFF}, {CONTROL_NO_FLOW}, {}},
        Request{"HardwareFlow", SET_CONTROL, {CONTROL_HARDWARE_FLOW}, {CONTROL_HARDWARE_FLOW}, {}},
        Request{"BreakQuery", SET_CONTROL, {CONTROL_BREAK_QUERY}, {CONTROL_BREAK_OFF}, {}},
        Request{"BreakOn", SET_CONTROL, {CONTROL_BREAK_ON}, {CONTROL_BREAK_ON}, {break_begins}},
        Request{"BreakOffWithoutOneHeld", SET_CONTROL, {CONTROL_BREAK_OFF}, {CONTROL_BREAK_OFF},
                {}},
        Request{"DtrQuery", SET_CONTROL, {CONTROL_DTR_QUERY}, {CONTROL_DTR_OFF}, {}},
        Request{"DtrOn", SET_CONTROL, {CONTROL_DTR_ON}, {CONTROL_DTR_ON}, {dtr_asserted}},
        Request{"DtrOffAsItIs", SET_CONTROL, {CONTROL_DTR_OFF}, {CONTROL_DTR_OFF}, {}},
        Request{"RtsOn", SET_CONTROL, {CONTROL_RTS_ON}, {CONTROL_RTS_ON}, {rts_asserted}},
        Request{"RtsQuery", SET_CONTROL, {CONTROL_RTS_QUERY}, {CONTROL_RTS_OFF}, {}},
        Request{"InboundFlowQuery", SET_CONTROL, {CONTROL_INBOUND_FLOW_QUERY},
                {CONTROL_INBOUND_NO_FLOW}, {}},
        Request{"InboundHardwareFlow", SET_CONTROL, {CONTROL_HARDWARE_FLOW_INBOUND},
                {CONTROL_HARDWARE_FLOW_INBOUND}, {}},
        Request{"DtrFlowInboundCannotBeDone", SET_CONTROL, {CONTROL_DTR_FLOW_INBOUND},
                {CONTROL_INBOUND_NO_FLOW}, {}},
        Request{"DsrFlowCannotBeDone", SET_CONTROL, {CONTROL_DSR_FLOW}, {CONTROL_NO_FLOW}, {}},
        Request{"UnknownControlIsIgnored", SET_CONTROL, {20}, {}, {}},
        Request{"ModemStatePolled", NOTIFY_MODEMSTATE, {}, {kLines}, {}},
        Request{"LineStateMask", SET_LINESTATE_MASK, {0x10}, {0x10}, {}},
        Request{"ModemStateMask", SET_MODEMSTATE_MASK, {0x30}, {0x30}, {}},
        Request{"PurgeOfOurBufferOnly", PURGE_DATA, {1}, {1}, {}},
        Request{"PurgeOutOfRangeIsIgnored", PURGE_DATA, {4}, {}, {}},
        Request{"AServersAnswerIsIgnored", SET_DATASIZE + server_offset, {8}, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Server, SettingsAskedAreSaidOnceAndKept) {
  feed(message(SET_BAUDRATE, {0, 0, 0x4B, 0}));
  feed(message(SET_PARITY, {2}));
  // Two requests make one pending change, and taking it clears it. 0x4B00 is 19200.
  EXPECT_TRUE(server.take_settings_changed());
  EXPECT_FALSE(server.take_settings_changed());
  LineRequest asked = server.line_request();
  EXPECT_EQ(asked.baud, 19200u);
  EXPECT_EQ(asked.parity, 2);
  // Zero means the client asked nothing about this setting; the bridge's own 7 is not put in its
  // place.
  EXPECT_EQ(asked.data_size, 0);
}

TEST_F(Server, PurgeFromTheClientDropsItsBytesAndEndsItsOpening) {
  EXPECT_FALSE(server.opened());
  feed(message(PURGE_DATA, {PURGE_FROM_CLIENT}));
  EXPECT_EQ(port.purges, 1);
  EXPECT_TRUE(server.opened());
  feed(message(PURGE_DATA, {PURGE_BOTH}));
  EXPECT_EQ(port.purges, 2);
}

TEST_F(Server, SuspendHoldsTheDesignsBytesUntilResume) {
  feed(message(FLOWCONTROL_SUSPEND, {}));
  EXPECT_TRUE(server.suspended());
  EXPECT_TRUE(port.replies.empty()) << "a notification draws no answer";
  feed(message(FLOWCONTROL_RESUME, {}));
  EXPECT_FALSE(server.suspended());
  EXPECT_EQ(port.resumes, 1);
}

// A BREAK keeps its place among the bytes: data ends a BREAK still held,
// telnet's BRK is a BREAK of its own, and a doubled 0xFF is one byte.
TEST_F(Server, BreaksAndBytesKeepTheirOrder) {
  feed(message(SET_CONTROL, {CONTROL_BREAK_ON}));
  // 'a' first ends the held BREAK, IAC IAC gives 0xFF, IAC BRK gives a begin and an end, and 'b'
  // follows with no BREAK left to end.
  feed({'a', IAC, IAC, IAC, BRK, 'b'});
  EXPECT_EQ(port.events, (std::vector<int>{break_begins, break_ends, 'a', 0xFF, break_begins,
                                           break_ends, 'b'}));
}

TEST_F(Server, AClientsEndEndsItsBreakAndDropsRtsBeforeDtr) {
  feed(message(SET_CONTROL, {CONTROL_DTR_ON}));
  feed(message(SET_CONTROL, {CONTROL_RTS_ON}));
  feed(message(SET_CONTROL, {CONTROL_BREAK_ON}));
  // Forgets the three events of the setup, leaving only what stop() gives.
  port.events.clear();
  server.stop();
  EXPECT_EQ(port.events, (std::vector<int>{break_ends, rts_released, dtr_released}));
  EXPECT_FALSE(server.dtr());
  EXPECT_FALSE(server.rts());
}

TEST_F(Server, TheDesignsReadinessReachesTheClientAsCts) {
  server.set_design_ready(false);
  // The design counts as ready at first, so this call is a change: CTS goes from the state and its
  // delta bit is set.
  EXPECT_EQ(port.replies, message(NOTIFY_MODEMSTATE + server_offset,
                                  {MODEM_DSR | MODEM_CD | DELTA_CTS}));
  port.replies.clear();
  server.set_design_ready(false);
  EXPECT_TRUE(port.replies.empty()) << "no change, no notification";
}

// Options other than ours are refused once; nothing loops.
TEST_F(Server, UnknownOptionsAreRefusedAndKnownOnesNotAnsweredTwice) {
  // ECHO draws no reply because start() already offered it: the client's DO is the acceptance, and
  // answering it again could loop.
  feed({IAC, DO, 99, IAC, WILL, 98, IAC, DO, OPT_ECHO});
  EXPECT_EQ(port.replies, (Bytes{IAC, WONT, 99, IAC, DONT, 98}));
}

// However many signature queries one read holds, the answers to the most
// bytes read_budget() lets a read take fit in the room it was given.
TEST_F(Server, AReadsAnswersFitTheRoomItsBudgetLeaves) {
  // A signature query takes 6 bytes, but its answer takes 22: 6 of framing and the 16 of "vpi_pty
  // tb.uart0". Thus 1024 bytes hold 46 answers (1012 bytes), and the budget may admit no more than
  // 46 queries.
  const int room = 1024;
  int budget = ComPortServer::read_budget(room);
  ASSERT_GT(budget, 0);
  Bytes query = message(SIGNATURE, {}), flood;
  while (static_cast<int>(flood.size() + query.size()) <= budget)
    flood.insert(flood.end(), query.begin(), query.end());
  feed(flood);
  // Without this, a flood that drew no answers would pass the size check below.
  EXPECT_GT(port.replies.size(), 0u);
  EXPECT_LE(static_cast<int>(port.replies.size()), room);
}

// ---- the client's end

struct ClientRecorder : ComPortClient::Port {
  Bytes to_server_bytes, from_design_bytes;
  // Starting values that the expected callbacks do not give, so a callback that never came shows
  // up as a mismatch.
  int ready = -1, data_bits = 0, parity = -1, stop_bits = 0;
  void from_design(unsigned char byte) override { from_design_bytes.push_back(byte); }
  void to_server(const unsigned char *bytes, int count) override {
    to_server_bytes.insert(to_server_bytes.end(), bytes, bytes + count);
  }
  void design_ready(bool r) override { ready = r; }
  void line_format(int d, int p, int s) override { data_bits = d, parity = p, stop_bits = s; }
};

// The client and the server, each feeding the other: what a farm's client
// forwards reaches the design, and the bridge's frame and readiness come
// back.
TEST(ComPortLink, ForwardsTheLineAndLearnsTheFrame) {
  ClientRecorder client_port;
  Recorder server_port;
  ComPortClient client{client_port};
  ComPortServer server{server_port};
  server.set_line_format(8, 2, 2);  // 8O2
  auto pass = [&]() {
    // A fixed number of rounds lets an answer draw a further answer, yet ends even if the two
    // sides never fall quiet.
    for (int round = 0; round < 4; ++round) {
      Bytes up;
      // Takes the queued bytes out before feeding them: the feed may append new output to the same
      // recorder, which would otherwise change the vector being read.
      up.swap(client_port.to_server_bytes);
      server.feed(up.data(), static_cast<int>(up.size()));
      Bytes down;
      down.swap(server_port.replies);
      client.feed(down.data(), static_cast<int>(down.size()));
    }
  };
  server.start();
  // Only the baud rate is asked for. The zeros leave the frame to the bridge, so the client must
  // learn 8O2 from the server.
  client.start(/*dtr=*/true, /*rts=*/false, LineRequest{9600, 0, 0, 0});
  pass();
  EXPECT_TRUE(server.agreed());
  EXPECT_TRUE(server.opened());
  EXPECT_EQ(server.line_request().baud, 9600u);
  EXPECT_EQ(client_port.data_bits, 8);
  EXPECT_EQ(client_port.parity, 2);
  EXPECT_EQ(client_port.stop_bits, 2);
  EXPECT_EQ(client_port.ready, 1);
  // Clears the events of the opening, such as DTR's, so that only the forwarded ones are compared.
  server_port.events.clear();
  for (int event : std::vector<int>{'x', 0xFF, break_begins, break_ends, rts_asserted})
    client.forward(event);
  pass();
  // 0xFF arrives once, although telnet must double it on the way, and RTS counts as a change
  // because the client started with it off.
  EXPECT_EQ(server_port.events, (std::vector<int>{'x', 0xFF, break_begins, break_ends,
                                                  rts_asserted}));
  server.set_design_ready(false);
  pass();
  EXPECT_EQ(client_port.ready, 0);
}

}  // namespace
