// The channel under GHDL: hdl/pty_pkg.vhd over build/libpty_ghdl.so, used
// directly by a VHDL testbench (examples/echo/echo_tb.vhd).
#include <unistd.h>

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
