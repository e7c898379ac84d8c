// What is GHDL's alone: hdl/pty_pkg.vhd over build/libpty_ghdl.so used
// directly by a VHDL testbench (examples/echo/echo_tb.vhd), and a run whose
// clock stops. The bridge's scenarios run under GHDL from the same tables
// as under the Verilog simulators.
#include <time.h>

#include <memory>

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
  EXPECT_EQ(wait_file_line(dir.file("slave"), kTimeoutMs), slave + "\n");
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
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::unique_ptr<Sim> sim = start_model("ghdl:pkg_tb", {"+DIR=" + dir.path()}, dir.path());
  if (!sim) GTEST_SKIP() << "GHDL testbenches not built";
  std::string first = sim->wait_slave(kTimeoutMs);
  EXPECT_EQ(sim->wait_line("[VPI_PTY] Opened PTY: slave=" + first, 0),
            "[VPI_PTY] Opened PTY: slave=" + first + " for first");
  EXPECT_EQ(wait_file_line(dir.file("first.pty"), kTimeoutMs), first + "\n");
  // The second waits its second; the first's, counted from its opening,
  // ends with it, not a second later.
  ASSERT_NE(sim->wait_line("[VPI_PTY] no host opened " + first + " within 1 s", kTimeoutMs), "")
      << sim->console();
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  EXPECT_LT(seconds, 1.8) << "the waits added up";
  Host host(first);
  ASSERT_TRUE(host.is_open());
  ASSERT_TRUE(host.write_all("\xc8"));
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_NE(sim->console().find("transcript: 0\n"), std::string::npos) << sim->console();
  EXPECT_NE(sim->console().find("byte: 200\n"), std::string::npos) << sim->console();
}

// A testbench whose clock stops after 2000 clocks, with nothing else to
// do (tests/tb/clock_stop_tb.vhd): GHDL runs out of events and ends, bridge
// or not, as a run without the bridge would.
TEST(GhdlBridge, RunEndsOnceTheClockStops) {
  TempDir dir;
  std::unique_ptr<Sim> sim = start_model("ghdl:clock_stop_tb", {}, dir.path());
  if (!sim) GTEST_SKIP() << "GHDL testbenches not built";
  // A bridge that kept it alive would hold it to the timeout (-1).
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_NE(sim->console().find("Opened PTY"), std::string::npos) << sim->console();
}

}  // namespace
