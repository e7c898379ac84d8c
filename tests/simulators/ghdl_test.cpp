// What is GHDL's alone: hdl/pty_pkg.vhd over build/libpty_ghdl.so used
// directly by a VHDL testbench (examples/echo/echo_tb.vhd), and a run whose
// clock stops. The bridge's scenarios run under GHDL from the same tables
// as under the Verilog simulators.
#include <ctype.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 60000;

// Every byte value but Ctrl-D comes back unchanged; Ctrl-D ends the run
// with status 0, after the testbench says how many bytes it echoed. The
// slave-path file holds the slave the console names. The testbench first
// waits for its host on its channel, which it finds.
TEST(GhdlPackage, EchoesEveryByteValue) {
  TempDir dir;
  std::unique_ptr<Sim> sim = start_model(
      "ghdl:echo_tb", {"+PATH_FILE=" + dir.file("slave"), "+WAIT_FOR_HOST=20"});
  if (!sim) GTEST_SKIP() << "GHDL testbenches not built";
  std::string slave = sim->wait_slave(kTimeoutMs);
  ASSERT_NE(slave, "") << sim->console();
  EXPECT_EQ(sim->wait_file_line(dir.file("slave"), kTimeoutMs), slave + "\n");
  ASSERT_NE(sim->wait_line("[VPI_PTY] waiting up to 20 s for a host to open " + slave, kTimeoutMs),
            "")
      << sim->console();
  Host host(slave);
  ASSERT_TRUE(host.is_open());
  EXPECT_NE(sim->wait_line("[VPI_PTY] a host opened " + slave, kTimeoutMs), "") << sim->console();
  std::string bytes = all_byte_values();
  bytes.erase(4, 1);
  ASSERT_TRUE(host.write_all(bytes));
  EXPECT_EQ(as_decimal(host.read_exact(bytes.size(), kTimeoutMs)), as_decimal(bytes));
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_NE(sim->console().find("echo_tb: channel 1, can send 1"), std::string::npos)
      << sim->console();
  EXPECT_NE(sim->console().find("echo_tb: echoed 255 bytes"), std::string::npos)
      << sim->console();
}

// pty_pkg with a sliced path and a downto label, both passed whole; a
// transcript that cannot be opened gives 0; a byte from 128 up arrives as
// itself; and a wait counted from the opening is over once another
// channel's wait has taken longer.
TEST(GhdlPackage, StringsBytesTranscriptAndTheWaitSinceOpening) {
  TempDir dir;
  timespec launched;
  clock_gettime(CLOCK_MONOTONIC, &launched);
  std::unique_ptr<Sim> sim = start_model("ghdl:pkg_tb", {"+DIR=" + dir.path()}, dir.path());
  if (!sim) GTEST_SKIP() << "GHDL testbenches not built";
  std::string first = sim->wait_slave(kTimeoutMs);
  // The first channel is open: its wait, had the two added up, would end
  // 2 s from now.
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(sim->wait_line("[VPI_PTY] Opened PTY: slave=" + first, 0),
            "[VPI_PTY] Opened PTY: slave=" + first + " for first");
  EXPECT_EQ(sim->wait_file_line(dir.file("first.pty"), kTimeoutMs), first + "\n");
  // The second waits its second; the first's, counted from its opening,
  // ends with it, not a second later.
  ASSERT_NE(sim->wait_line("[VPI_PTY] no host opened " + first + " within 1 s", kTimeoutMs), "")
      << sim->console();
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  EXPECT_LT(seconds, 1.8) << "the waits added up";
  // And it did wait: its second from the opening, which came after the
  // launch.
  double since_launch =
      (end.tv_sec - launched.tv_sec) + (end.tv_nsec - launched.tv_nsec) / 1e9;
  EXPECT_GE(since_launch, 1.0) << "the wait since opening did not wait";
  Host host(first);
  ASSERT_TRUE(host.is_open());
  ASSERT_TRUE(host.write_all("\xc8"));
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_NE(sim->console().find("transcript: 0\n"), std::string::npos) << sim->console();
  EXPECT_NE(sim->console().find("byte: 200\n"), std::string::npos) << sim->console();
}

// The bytes a UART line `signal` (the first $var of that name) carried in
// a VCD file GHDL wrote, 8N1 at `bit_ns` per bit: what the file recorded,
// up to its end.
std::string uart_bytes_in_vcd(const std::string &vcd, const std::string &signal, double bit_ns) {
  std::istringstream lines(vcd);
  std::string line, id;
  double unit_ns = 1e-6;  // GHDL's 1 fs
  std::vector<std::pair<double, char>> changes;
  double now = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, kind, width, code, name;
    words >> first;
    if (first == "$var" && id.empty() && (words >> kind >> width >> code >> name) &&
        name == signal) {
      id = code;
    } else if (first == "1" && line.find("ps") != std::string::npos) {
      unit_ns = 1e-3;
    } else if (!first.empty() && first[0] == '#') {
      now = atof(first.c_str() + 1) * unit_ns;
    } else if (!id.empty() && first.size() == id.size() + 1 && first.substr(1) == id) {
      changes.push_back({now, first[0]});
    }
  }
  // The line's level at time t.
  auto level = [&](double t) {
    char value = '1';
    for (const auto &change : changes) {
      if (change.first > t) break;
      value = change.second;
    }
    return value;
  };
  std::string bytes;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].second != '0' || (i > 0 && changes[i - 1].second == '0')) continue;
    double start = changes[i].first;
    if (level(start + bit_ns * 9.5) != '1') continue;  // not a whole frame yet
    unsigned char byte = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (level(start + bit_ns * (1.5 + bit)) == '1') byte |= 1 << bit;
    bytes += static_cast<char>(byte);
    // The next start bit comes after this frame's stop bit.
    while (i + 1 < changes.size() && changes[i + 1].first < start + bit_ns * 9.5) ++i;
  }
  return bytes;
}

// A VHDL-93 design under --std=93c and --std=02, with pty_finish_93: bytes
// both ways, and each verdict ends the run with its status (a pass with no
// line that reads like an error), the --vcd file complete up to the end.
class VhdlStandards : public ::testing::TestWithParam<const char *> {};

TEST_P(VhdlStandards, RoundTripAndVerdicts) {
  for (const auto &[typed, status] : {std::make_pair(std::string("passed\r\n"), 0),
                                      std::make_pair(std::string("failed\r\n"), 1)}) {
    TempDir dir;
    std::unique_ptr<Sim> sim = start_model(
        GetParam(), {"+PATH_FILE=" + dir.file("slave.pty"), "--vcd=" + dir.file("run.vcd")},
        dir.path());
    if (!sim) GTEST_SKIP() << GetParam() << " not analysed";
    Host host(sim->wait_slave(kTimeoutMs));
    ASSERT_TRUE(host.is_open()) << sim->console();
    ASSERT_TRUE(host.write_all("abc"));
    EXPECT_EQ(host.read_exact(3, kTimeoutMs), "ABC");
    std::string answer = typed;
    for (char &c : answer) c = static_cast<char>(toupper(c));
    ASSERT_TRUE(host.write_all(typed));
    EXPECT_EQ(host.read_exact(answer.size(), kTimeoutMs), answer);
    ASSERT_EQ(sim->wait_exit(kTimeoutMs), status) << sim->console();
    std::string verdict = status == 0 ? "PASS_TEXT \"PASSED\": ending the run, exit status 0"
                                      : "FAIL_TEXT \"FAILED\": ending the run, exit status 1";
    EXPECT_NE(sim->console().find("pty_uart :verdict_93_tb:bridge: the design printed " + verdict),
              std::string::npos)
        << sim->console();
    if (status == 0) {
      std::string lower = sim->console();
      for (char &c : lower) c = static_cast<char>(tolower(c));
      EXPECT_EQ(lower.find("error"), std::string::npos) << sim->console();
    }
    EXPECT_EQ(as_decimal(uart_bytes_in_vcd(read_file(dir.file("run.vcd")), "design_tx", 80)),
              as_decimal("ABC" + answer));
  }
}

TEST_P(VhdlStandards, BadGenericEndsTheRunWithStatus1) {
  TempDir dir;
  std::unique_ptr<Sim> sim = start_model(GetParam(), {"+CLKS_PER_BIT=3"}, dir.path());
  if (!sim) GTEST_SKIP() << GetParam() << " not analysed";
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
  EXPECT_NE(sim->console().find("pty_uart :verdict_93_tb:bridge: CLKS_PER_BIT must be a number "
                                "from 4 to 100000000, not 3"),
            std::string::npos)
      << sim->console();
  EXPECT_EQ(sim->console().find("Opened PTY"), std::string::npos) << sim->console();
}

INSTANTIATE_TEST_SUITE_P(Standards, VhdlStandards,
                         ::testing::Values("ghdl-93c:verdict_93_tb", "ghdl-02:verdict_93_tb"),
                         [](const auto &info) { return simulator_name(info.param); });

// Under --std=08 the bridge ends the run through std.env.finish: a --wave
// file is closed (its tailer written) and a --vcd file is complete.
TEST(GhdlWaveforms, ClosedWhenAPassEndsTheRun) {
  TempDir dir;
  std::unique_ptr<Sim> sim =
      start_banner(dir, ghdl_banner, "PASSED", "FAILED", {"--wave=" + dir.file("run.ghw"),
                                                          "--vcd=" + dir.file("run.vcd")});
  if (!sim) GTEST_SKIP() << "GHDL testbenches not built";
  Host host(sim->wait_slave(kTimeoutMs));
  ASSERT_TRUE(host.is_open()) << sim->console();
  EXPECT_EQ(host.read_until('\n', kTimeoutMs), "Hello from the design\r\n");
  ASSERT_TRUE(host.write_all("passed\r\n"));
  EXPECT_EQ(host.read_exact(8, kTimeoutMs), "PASSED\r\n");
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  std::string ghw = read_file(dir.file("run.ghw"));
  ASSERT_GE(ghw.size(), 12u);
  EXPECT_EQ(ghw.substr(ghw.size() - 12, 4), std::string("TAI\0", 4)) << "no tailer";
  EXPECT_EQ(uart_bytes_in_vcd(read_file(dir.file("run.vcd")), "to_bridge", 80),
            "Hello from the design\r\nPASSED\r\n");
}

// A testbench whose clock stops after 2000 clocks, with nothing else to
// do (tests/tb/clock_stop_tb.vhd): GHDL runs out of events and ends, bridge
// or not, as a run without the bridge would; with 0, unless the bridge has
// a PASS_TEXT that never came, which fails the run.
TEST(GhdlBridge, RunEndsOnceTheClockStops) {
  for (bool awaits_verdict : {false, true}) {
    TempDir dir;
    std::unique_ptr<Sim> sim = start_model(
        awaits_verdict ? "ghdl:clock_stop_tb PASS_TEXT=PASSED" : "ghdl:clock_stop_tb", {},
        dir.path());
    if (!sim) GTEST_SKIP() << "GHDL testbenches not built";
    // A bridge that kept it alive would hold it to the timeout (-1).
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), awaits_verdict ? 1 : 0) << sim->console();
    EXPECT_NE(sim->console().find("Opened PTY"), std::string::npos) << sim->console();
    EXPECT_EQ(sim->console().find("the run ended without a verdict: :clock_stop_tb:bridge never "
                                  "printed") != std::string::npos,
              awaits_verdict)
        << sim->console();
  }
}

}  // namespace
