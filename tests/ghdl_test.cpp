// The channel under GHDL: hdl/pty_pkg.vhd over build/libpty_ghdl.so, used
// directly by a VHDL testbench (examples/echo/echo_tb.vhd).
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 60000;

bool have_ghdl() { return system("ghdl --version >/dev/null 2>&1") == 0; }

// Every byte value but Ctrl-D comes back unchanged; Ctrl-D ends the run
// with status 0, after the testbench says how many bytes it echoed. The
// slave-path file holds the slave the console names.
TEST(GhdlPackage, EchoesEveryByteValue) {
  if (!have_ghdl()) GTEST_SKIP() << "ghdl missing";
  TempDir dir;
  std::string log;
  ASSERT_EQ(run_command({"ghdl", "-a", "--std=08", "--workdir=" + dir.path(),
                         source_dir() + "/hdl/pty_pkg.vhd", source_dir() + "/examples/echo/echo_tb.vhd"},
                        &log),
            0)
      << log;
  Sim sim(Sim::Native(), "env",
          {"LD_LIBRARY_PATH=" + build_dir(), "ghdl", "-r", "--std=08", "--workdir=" + dir.path(),
           "echo_tb", "-gPATH_FILE=" + dir.file("slave")},
          dir.path());
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_NE(slave, "") << sim.console();
  EXPECT_EQ(wait_file_line(dir.file("slave"), kTimeoutMs), slave + "\n");
  Host host(slave);
  ASSERT_TRUE(host.is_open());
  std::string bytes = all_byte_values();
  bytes.erase(4, 1);
  ASSERT_TRUE(host.write_all(bytes));
  EXPECT_EQ(as_decimal(host.read_exact(bytes.size(), kTimeoutMs)), as_decimal(bytes));
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("echo_tb: channel 1, can send 1"), std::string::npos)
      << sim.console();
  EXPECT_NE(sim.console().find("echo_tb: echoed 255 bytes"), std::string::npos)
      << sim.console();
}

}  // namespace

namespace {

// The VHDL bridge (hdl/pty_uart.vhd), looped on itself by
// tests/tb/uart_loop_tb.vhd with `generics` (NAME=VALUE), started in `dir`.
std::unique_ptr<Sim> start_loop(const TempDir &dir, const std::vector<std::string> &generics,
                                std::string *log) {
  if (run_command({"ghdl", "-a", "--std=08", "--workdir=" + dir.path(),
                   source_dir() + "/hdl/pty_pkg.vhd", source_dir() + "/hdl/pty_uart.vhd",
                   source_dir() + "/tests/tb/uart_loop_tb.vhd"},
                  log) != 0)
    return nullptr;
  std::vector<std::string> argv = {"LD_LIBRARY_PATH=" + build_dir(), "ghdl", "-r", "--std=08",
                                   "--workdir=" + dir.path(), "uart_loop_tb"};
  for (const auto &g : generics) argv.push_back("-g" + g);
  return std::make_unique<Sim>(Sim::Native(), "env", argv, dir.path());
}

struct VhdlLoop {
  const char *name;
  std::vector<std::string> generics;
  int data_bits;
};

void PrintTo(const VhdlLoop &c, std::ostream *os) { *os << c.name; }

class VhdlBridge : public ::testing::TestWithParam<VhdlLoop> {};

// Every byte value goes host -> bridge -> line -> bridge -> host, in the
// frame format; only the low DATA_BITS bits travel. The transcript holds
// what came back, as it came.
TEST_P(VhdlBridge, LoopsEveryByteValue) {
  if (!have_ghdl()) GTEST_SKIP() << "ghdl missing";
  const VhdlLoop &c = GetParam();
  TempDir dir;
  std::string log;
  std::vector<std::string> generics = c.generics;
  generics.push_back("LOG_FILE=" + dir.file("transcript.log"));
  std::unique_ptr<Sim> sim = start_loop(dir, generics, &log);
  ASSERT_TRUE(sim) << log;
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  std::string bytes = all_byte_values(), expected;
  for (char ch : bytes) expected += static_cast<char>(ch & ((1 << c.data_bits) - 1));
  ASSERT_TRUE(host.write_all(bytes));
  EXPECT_EQ(as_decimal(host.read_exact(expected.size(), kTimeoutMs)), as_decimal(expected));
  EXPECT_EQ(as_decimal(read_file(dir.file("transcript.log"))), as_decimal(expected));
  sim->wait_exit(0);  // ends it: the console is then complete
  EXPECT_EQ(sim->console().find("error"), std::string::npos) << sim->console();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VhdlBridge,
    ::testing::Values(VhdlLoop{"EightN1", {}, 8},
                      VhdlLoop{"SevenE1", {"DATA_BITS=7", "PARITY=even"}, 7},
                      VhdlLoop{"EightO2", {"DATA_BITS=8", "PARITY=odd", "STOP_BITS=2"}, 8},
                      VhdlLoop{"FiveN2AtFourClocks", {"CLKS_PER_BIT=4", "DATA_BITS=5", "STOP_BITS=2"},
                               5}),
    [](const auto &info) { return info.param.name; });

// The verdict: the line reaches the host and the mirror, then the run ends
// with the status; FAIL_TEXT wins on a line that holds both.
struct VhdlVerdict {
  const char *name;
  const char *line;
  int exit_status;
  const char *said;
};

void PrintTo(const VhdlVerdict &v, std::ostream *os) { *os << v.name; }

class VhdlBridgeVerdict : public ::testing::TestWithParam<VhdlVerdict> {};

TEST_P(VhdlBridgeVerdict, EndsTheRunWithItsStatus) {
  if (!have_ghdl()) GTEST_SKIP() << "ghdl missing";
  const VhdlVerdict &v = GetParam();
  TempDir dir;
  std::string log;
  std::unique_ptr<Sim> sim = start_loop(
      dir, {"PASS_TEXT=PASSED", "FAIL_TEXT=FAILED", "LOG_TO_CONSOLE=true"}, &log);
  ASSERT_TRUE(sim) << log;
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  ASSERT_TRUE(host.write_all(v.line));
  EXPECT_EQ(host.read_until('\n', kTimeoutMs), v.line);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), v.exit_status) << sim->console();
  std::string text(v.line);
  EXPECT_NE(sim->console().find("[:uart_loop_tb:bridge:] " + text.substr(0, text.size() - 1) +
                                "\n"),
            std::string::npos)
      << sim->console();
  EXPECT_NE(sim->console().find(std::string("the design printed ") + v.said), std::string::npos)
      << sim->console();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VhdlBridgeVerdict,
    ::testing::Values(VhdlVerdict{"Pass", "all tests PASSED\n", 0, "PASS_TEXT \"PASSED\""},
                      VhdlVerdict{"Fail", "test 3 FAILED\n", 1, "FAIL_TEXT \"FAILED\""},
                      VhdlVerdict{"Both", "PASSED then FAILED\n", 1, "FAIL_TEXT \"FAILED\""}),
    [](const auto &info) { return info.param.name; });

// WAIT_FOR_HOST holds the run until a host opens the slave, here through
// the bridge's LINK; then bytes flow.
TEST(VhdlBridgeHost, WaitsForAHostThroughItsLink) {
  if (!have_ghdl()) GTEST_SKIP() << "ghdl missing";
  TempDir dir;
  std::string log;
  std::unique_ptr<Sim> sim =
      start_loop(dir, {"LINK=" + dir.file("uart"), "WAIT_FOR_HOST=20"}, &log);
  ASSERT_TRUE(sim) << log;
  std::string slave = sim->wait_slave(kTimeoutMs);
  ASSERT_NE(sim->wait_line("[VPI_PTY] waiting up to 20 s for a host to open " + slave, kTimeoutMs),
            "")
      << sim->console();
  usleep(300 * 1000);
  Host host(dir.file("uart"));
  ASSERT_TRUE(host.is_open());
  EXPECT_NE(sim->wait_line("[VPI_PTY] a host opened " + slave, kTimeoutMs), "") << sim->console();
  ASSERT_TRUE(host.write_all("through the link"));
  EXPECT_EQ(host.read_exact(16, kTimeoutMs), "through the link");
}

// Two bridges in one run: each host, through its own link, gets back only
// its own bytes, and each transcript holds its own.
TEST(VhdlBridgeHost, TwoBridgesEachWithItsOwnPty) {
  if (!have_ghdl()) GTEST_SKIP() << "ghdl missing";
  TempDir dir;
  std::string log;
  ASSERT_EQ(run_command({"ghdl", "-a", "--std=08", "--workdir=" + dir.path(),
                         source_dir() + "/hdl/pty_pkg.vhd", source_dir() + "/hdl/pty_uart.vhd",
                         source_dir() + "/tests/tb/two_loops_tb.vhd"},
                        &log),
            0)
      << log;
  Sim sim(Sim::Native(), "env",
          {"LD_LIBRARY_PATH=" + build_dir(), "ghdl", "-r", "--std=08", "--workdir=" + dir.path(),
           "two_loops_tb"},
          dir.path());
  ASSERT_NE(wait_file_line(dir.file("uart0.pty"), kTimeoutMs), "") << sim.console();
  ASSERT_NE(wait_file_line(dir.file("uart1.pty"), kTimeoutMs), "") << sim.console();
  Host first(dir.file("uart0")), second(dir.file("uart1"));
  ASSERT_TRUE(first.is_open() && second.is_open());
  ASSERT_TRUE(first.write_all("first bridge"));
  ASSERT_TRUE(second.write_all("second one"));
  EXPECT_EQ(first.read_exact(12, kTimeoutMs), "first bridge");
  EXPECT_EQ(second.read_exact(10, kTimeoutMs), "second one");
  EXPECT_EQ(read_file(dir.file("uart0.log")), "first bridge");
  EXPECT_EQ(read_file(dir.file("uart1.log")), "second one");
  // Each named by its instance path.
  ASSERT_NE(sim.wait_slave(kTimeoutMs, 1), "") << sim.console();
  EXPECT_NE(sim.console().find(" for :two_loops_tb:uart(0):bridge:\n"), std::string::npos)
      << sim.console();
  EXPECT_NE(sim.console().find(" for :two_loops_tb:uart(1):bridge:\n"), std::string::npos)
      << sim.console();
}

// A generic the bridge cannot use stops the run at once with status 1 and
// a message, and opens no pty.
TEST(VhdlBridgeSettings, BadGenericFailsAtOnce) {
  if (!have_ghdl()) GTEST_SKIP() << "ghdl missing";
  for (const auto &[generic, said] : std::vector<std::pair<std::string, std::string>>{
           {"DATA_BITS=9", "DATA_BITS must be 5, 6, 7 or 8, not 9"},
           {"PARITY=evn", "PARITY must be \"none\", \"even\", \"odd\", \"mark\" or \"space\", not \"evn\""},
           {"CLKS_PER_BIT=3", "CLKS_PER_BIT must be a number from 4 to 100000000, not 3"}}) {
    TempDir dir;
    std::string log;
    std::unique_ptr<Sim> sim = start_loop(dir, {generic}, &log);
    ASSERT_TRUE(sim) << log;
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << generic << "\n" << sim->console();
    EXPECT_NE(sim->console().find(said), std::string::npos) << said << "\n" << sim->console();
    EXPECT_EQ(sim->console().find("Opened PTY"), std::string::npos) << sim->console();
  }
}

}  // namespace
