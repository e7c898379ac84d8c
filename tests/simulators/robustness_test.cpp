// The module under hosts that come and go, no host at all, and several
// simulations at once.
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 120000;

std::string echo_tb() { return build_dir() + "/echo_tb.vvp"; }

std::string line_for(int simulation) {
  return "to simulation " + std::to_string(simulation) + std::string(5 * simulation, '.') + "\n";
}

// 100 times a host opens the slave, sends a line, reads the echo and
// closes: every byte comes back.
TEST(Robustness, HostChurnLosesNothing) {
  TempDir dir;
  Sim sim(echo_tb(), {"+path=" + dir.file("slave")});
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_FALSE(slave.empty()) << sim.console();

  int intact = 0;
  for (int round = 0; round < 100; ++round) {
    Host host;
    ASSERT_TRUE(host.open(slave)) << "round " << round;
    std::string line = "round " + std::to_string(round) + " \x01\x7f\xff\r\n";
    ASSERT_TRUE(host.write_all(line));
    std::string back = host.read_exact(line.size(), 10000);
    EXPECT_EQ(as_decimal(back), as_decimal(line)) << "round " << round;
    intact += back == line;
  }
  EXPECT_EQ(intact, 100);
  Host(slave).write_all("\x04");
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

// 10^6 sends with nobody reading never stall the simulation; a host that
// opens the slave afterwards finds the first bytes sent, in order, and
// nothing else.
TEST(Robustness, SendsWithNoHostNeverStall) {
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    $pty_init(path);
    for (i = 0; i < 1000000; i = i + 1) $pty_send_byte(i);
    $display("sent");
    $fflush;
    get_byte;
  )"),
                                        &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {"+path=" + dir.file("slave")});
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_NE(sim.wait_line("sent", kTimeoutMs), "") << sim.console();

  Host host;
  ASSERT_TRUE(host.open(slave));
  std::string kept = host.read_exact(1000000, 500);
  ASSERT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), 1000000u);
  std::string expected;
  for (size_t k = 0; k < kept.size(); ++k) expected += static_cast<char>(k & 0xFF);
  EXPECT_TRUE(kept == expected) << "the pty kept " << kept.size()
                                << " bytes, but not the first ones in order";
  ASSERT_TRUE(host.write_all("."));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  // One line when dropping starts, not one per byte, and the count at exit.
  const std::string full = "[VPI_PTY] " + slave + " is full (no host reads it): bytes sent to it "
                           "are dropped; the count follows at exit\n";
  size_t at = sim.console().find(full);
  EXPECT_NE(at, std::string::npos) << sim.console().substr(0, 2000);
  EXPECT_EQ(sim.console().find(full, at + 1), std::string::npos);
  EXPECT_NE(sim.console().find("[VPI_PTY] " + std::to_string(1000000 - kept.size()) +
                               " bytes sent to " + slave +
                               " were dropped: no host read them in time\n"),
            std::string::npos)
      << sim.console().substr(0, 2000);
}

// Eight simulations at once, each with its own slave-path file: each host
// finds and talks to its own simulation only. Every line has a length of
// its own, so bytes that crossed to another simulation change its count.
TEST(Robustness, EightSimulationsEachWithItsOwnPty) {
  const int count = 8;
  TempDir dir;
  std::vector<std::unique_ptr<Sim>> sims;
  for (int k = 0; k < count; ++k)
    sims.emplace_back(new Sim(echo_tb(), {"+path=" + dir.file("slave" + std::to_string(k))}));

  std::vector<std::string> slaves;
  for (int k = 0; k < count; ++k) {
    // Written just after the console line; the file is what hosts go by.
    std::string slave = sims[k]->wait_slave(kTimeoutMs);
    ASSERT_NE(slave, "") << sims[k]->console();
    std::string file = sims[k]->wait_file_line(dir.file("slave" + std::to_string(k)), kTimeoutMs);
    ASSERT_EQ(file, slave + "\n");
    file.pop_back();
    for (const auto &other : slaves) EXPECT_NE(file, other);
    slaves.push_back(file);
  }

  std::vector<std::unique_ptr<Host>> hosts;
  for (int k = 0; k < count; ++k) {
    hosts.emplace_back(new Host(slaves[k]));
    ASSERT_TRUE(hosts[k]->write_all(line_for(k)));
  }
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(hosts[k]->read_until('\n', 30000), line_for(k));
    ASSERT_TRUE(hosts[k]->write_all("\x04"));
  }
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(sims[k]->wait_exit(kTimeoutMs), 0) << sims[k]->console();
    size_t line_size = line_for(k).size();
    std::string bytes = "finished after echoing " + std::to_string(line_size) + " bytes";
    EXPECT_NE(sims[k]->console().find(bytes), std::string::npos) << sims[k]->console();
  }
}

}  // namespace
