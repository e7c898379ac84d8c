// What is GHDL's alone: hdl/pty_pkg.vhd over build/libpty_ghdl.so used
// directly by a VHDL testbench (examples/echo/echo_tb.vhd), and a run whose
// clock stops. The bridge's scenarios run under GHDL from the same tables
// as under the Verilog simulators.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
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

// A testbench whose clock stops after 2000 clocks, with nothing else to
// do: GHDL runs out of events and ends, bridge or not, as a run without
// the bridge would.
TEST(GhdlBridge, RunEndsOnceTheClockStops) {
  if (system("ghdl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghdl missing";
  TempDir dir;
  const std::string tb = dir.file("stop_tb.vhd");
  std::ofstream(tb) << R"(library ieee;
use ieee.std_logic_1164.all;
entity stop_tb is end entity;
architecture a of stop_tb is
  signal clk : std_logic := '0';
  signal line : std_logic;
begin
  process begin
    for k in 1 to 4000 loop
      wait for 5 ns;
      clk <= not clk;
    end loop;
    wait;
  end process;
  bridge : entity work.pty_uart
    generic map (CLKS_PER_BIT => 8, PATH_FILE => "slave.pty", LOG_FILE => "transcript.log")
    port map (clk => clk, serial_in => line, serial_out => line, cts_n => open);
end architecture;
)";
  std::string log;
  ASSERT_EQ(run_command({"ghdl", "-a", "--std=08", "--workdir=" + dir.path(),
                         source_dir() + "/hdl/pty_pkg.vhd", source_dir() + "/hdl/pty_uart.vhd", tb},
                        &log),
            0)
      << log;
  Sim sim(Sim::Native(), "env",
          {"LD_LIBRARY_PATH=" + build_dir(), "ghdl", "-r", "--std=08", "--workdir=" + dir.path(),
           "stop_tb"},
          dir.path());
  // A bridge that kept it alive would hold it to the timeout (-1).
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("Opened PTY"), std::string::npos) << sim.console();
}

}  // namespace
