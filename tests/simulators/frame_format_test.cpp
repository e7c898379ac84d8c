// Frame formats beyond 8N1 and RTS/CTS flow control in the bridge, against
// a line model of the test's own (tests/tb/format_loop_tb.v) and a design
// that honours RTS/CTS (tests/tb/flow_tb.v).
#include <time.h>
#include <unistd.h>

#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 60000;

struct Format {
  const char *name;
  int data_bits;
  const char *parity;
  int stop_bits;
  const char *model;  // a model (see start_model); null: under vvp
  // Where the bridge is: the Verilator model holds a loop for each format,
  // picked by a plusarg (tests/tb/format_loop_tb.v).
  const char *bridge = "format_loop_tb.loop.bridge";
  const char *pick = nullptr;
};

void PrintTo(const Format &f, std::ostream *os) { *os << f.name; }

class FrameFormat : public ::testing::TestWithParam<Format> {};

// Random bytes go host -> bridge -> line model -> bridge -> host, in both
// directions at once; only the low DATA_BITS bits travel. With parity, a
// frame from the model with a wrong parity bit is dropped with a warning.
TEST_P(FrameFormat, LoopsThroughALineModel) {
  const Format &f = GetParam();
  TempDir dir;
  std::unique_ptr<Sim> sim;
  bool parity = std::string(f.parity) != "none";
  const int count = 200;
  std::vector<std::string> plusargs = {"+echoes=" + std::to_string(count)};
  if (parity) plusargs.push_back("+bad_parity");
  if (f.pick) plusargs.push_back(f.pick);
  if (f.model) {
    sim = start_model(f.model, plusargs, dir.path());
    if (!sim) GTEST_SKIP() << f.model << " not built";
  } else {
    std::string log, vvp_file = dir.file("loop.vvp");
    ASSERT_TRUE(compile({source_dir() + "/tests/tb/format_loop_tb.v",
                         source_dir() + "/tests/tb/format_loop.v", source_dir() + "/hdl/pty_uart.v"},
                        vvp_file, &log,
                        {"-Pformat_loop_tb.DATA_BITS=" + std::to_string(f.data_bits),
                         "-Pformat_loop_tb.PARITY=\"" + std::string(f.parity) + "\"",
                         "-Pformat_loop_tb.STOP_BITS=" + std::to_string(f.stop_bits)}))
        << log;
    sim = std::make_unique<Sim>(vvp_file, plusargs, std::vector<std::string>{}, dir.path());
  }
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  const unsigned char mask = static_cast<unsigned char>((1 << f.data_bits) - 1);
  if (parity) {
    EXPECT_EQ(as_decimal(host.read_exact(1, kTimeoutMs)), "22");  // 8'h16; 8'h15 was dropped
    std::string instance = instance_name(f.model, f.bridge);
    EXPECT_NE(sim->wait_line("pty_uart " + instance + ": parity error at time ", kTimeoutMs)
                  .find(": byte " + byte_text(f.model, 0x15) + " dropped (not sent to the host)"),
              std::string::npos)
        << sim->console();
  }
  std::mt19937 random(f.data_bits * 10 + f.stop_bits);
  std::string bytes, expected;
  for (int i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(random());
    bytes += static_cast<char>(c);
    expected += static_cast<char>(c & mask);
  }
  ASSERT_TRUE(host.write_all(bytes));
  EXPECT_EQ(as_decimal(host.read_exact(expected.size(), kTimeoutMs)), as_decimal(expected));
  // The model's findings, once the run has ended.
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_EQ(sim->console().find("model:"), std::string::npos) << sim->console();
  EXPECT_EQ(sim->console().find("framing error"), std::string::npos) << sim->console();
  EXPECT_EQ(sim->console().find("parity error", sim->console().find("parity error") + 1),
            std::string::npos)
      << sim->console();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FrameFormat,
    ::testing::Values(
        Format{"8N1", 8, "none", 1, nullptr}, Format{"7E1", 7, "even", 1, nullptr},
        Format{"8O2", 8, "odd", 2, nullptr}, Format{"5N2", 5, "none", 2, nullptr},
        Format{"8M1", 8, "mark", 1, nullptr}, Format{"6S1", 6, "space", 1, nullptr},
        Format{"7E1UnderVerilator", 7, "even", 1, "format_loop_verilator",
               "format_loop_tb.loop_7e1.bridge", "+format=7e1"},
        Format{"8O2UnderVerilator", 8, "odd", 2, "format_loop_verilator",
               "format_loop_tb.loop_8o2.bridge", "+format=8o2"},
        Format{"7E1UnderVerilatorClassic", 7, "even", 1, "format_loop_classic",
               "format_loop_tb.loop_7e1.bridge", "+format=7e1"},
        Format{"8O2UnderVerilatorClassic", 8, "odd", 2, "format_loop_classic",
               "format_loop_tb.loop_8o2.bridge", "+format=8o2"},
        Format{"7E1UnderGhdl", 7, "even", 1, "ghdl:format_loop_tb DATA_BITS=7 PARITY=even",
               "format_loop_tb.bridge"},
        Format{"8O2UnderGhdl", 8, "odd", 2, "ghdl:format_loop_tb PARITY=odd STOP_BITS=2",
               "format_loop_tb.bridge"}),
    [](const auto &info) { return info.param.name; });

// flow_tb under vvp with `clks_per_bit`, or as the `model` (a Verilator
// one built with 16, or GHDL's with its default of 16); null when that
// model was not built.
std::unique_ptr<Sim> start_flow(const TempDir &dir, const char *model, int clks_per_bit,
                                const std::string &plusarg) {
  if (model) return start_model(model, {plusarg}, dir.path());
  return start_vvp(dir, "flow_tb",
                   {"tests/tb/flow_tb.v", "examples/uart/uart_rx.v", "examples/uart/uart_tx.v",
                    "hdl/pty_uart.v"},
                   {"CLKS_PER_BIT=" + std::to_string(clks_per_bit)}, {plusarg});
}

// The host gets the `count` bytes the design sent (0, 1, 2, ... mod 256),
// all in order; the console never says `never_said`; "q" ends the run.
void expect_every_byte_in_order(Sim &sim, Host &host, int count, const std::string &never_said) {
  std::string got = host.read_exact(count, 10000);
  ASSERT_EQ(got.size(), static_cast<size_t>(count)) << sim.console();
  size_t first_wrong = 0;
  while (first_wrong < got.size() && static_cast<unsigned char>(got[first_wrong]) ==
                                         static_cast<unsigned char>(first_wrong & 0xFF))
    ++first_wrong;
  EXPECT_EQ(first_wrong, got.size()) << "bytes out of order or lost from byte " << first_wrong;
  ASSERT_NE(sim.wait_line("design: sent " + std::to_string(count) + " bytes", kTimeoutMs), "")
      << sim.console();
  EXPECT_EQ(sim.console().find(never_said), std::string::npos) << sim.console();
  ASSERT_TRUE(host.write_all("q"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

// Under vvp (null) or a model of flow_tb.
class FlowControl : public ::testing::TestWithParam<const char *> {};

// A paste into a design with room for one byte that stays busy long after
// each: while it holds RTS_N high the bridge takes nothing from the pty,
// so every byte comes back, in order.
TEST_P(FlowControl, RtsHoldsAPasteBackUntilTheDesignIsReady) {
  TempDir dir;
  std::unique_ptr<Sim> sim = start_flow(dir, GetParam(), 16, "+busy=5");
  if (!sim) GTEST_SKIP() << GetParam() << " not built";
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  std::string paste;
  for (int i = 0; i < 300; ++i) paste += static_cast<char>('!' + i % 90);
  ASSERT_TRUE(host.write_all(paste));
  EXPECT_EQ(host.read_exact(paste.size(), kTimeoutMs), paste);
  sim->wait_exit(0);  // ends it: the console is then complete
  EXPECT_EQ(sim->console().find("design: overrun"), std::string::npos) << sim->console();
}

// A design that sends 30000 bytes while its host holds the slave but reads
// nothing for three seconds: CTS_N pauses it when the pty is full, and the
// host then gets every byte, in order.
TEST_P(FlowControl, CtsPausesTheDesignWhileNoHostReads) {
  TempDir dir;
  const int count = 30000;
  std::unique_ptr<Sim> sim = start_flow(dir, GetParam(), 4, "+send=" + std::to_string(count));
  if (!sim) GTEST_SKIP() << GetParam() << " not built";
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  time_t opened = time(nullptr);
  // The pty fills up, and the design finds CTS_N high.
  EXPECT_NE(sim->wait_line("design: waiting for CTS", kTimeoutMs), "") << sim->console();
  while (time(nullptr) - opened < 3) usleep(100 * 1000);
  expect_every_byte_in_order(*sim, host, count, "is full");
}

// The same design on a TCP port with no client for a while: CTS_N pauses
// it once the bytes kept for a client fill up, and the client that comes
// gets every byte, in order, none dropped.
TEST_P(FlowControl, CtsPausesTheDesignWhileNoTcpClientIsThere) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  const int count = 30000;
  std::unique_ptr<Sim> sim = start_flow(dir, GetParam(), 4, "+send=" + std::to_string(count));
  if (!sim) GTEST_SKIP() << GetParam() << " not built";
  std::string address = sim->wait_line("[VPI_PTY] Listening: ", kTimeoutMs);
  ASSERT_NE(address, "") << sim->console();
  address = address.substr(strlen("[VPI_PTY] Listening: "));
  address = address.substr(0, address.find(' '));
  EXPECT_NE(sim->wait_line("design: waiting for CTS", kTimeoutMs), "") << sim->console();
  Host client;
  ASSERT_TRUE(client.connect_tcp(address));
  expect_every_byte_in_order(*sim, client, count, "dropped");
}

INSTANTIATE_TEST_SUITE_P(Simulators, FlowControl,
                         ::testing::Values(nullptr, "flow_classic", "ghdl:flow_tb"),
                         [](const auto &info) { return simulator_name(info.param); });

}  // namespace
