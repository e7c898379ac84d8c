// What a testbench sends just before $finish reaches a host that reads it
// late; the exit waits for nobody else, and not for ever.
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 60000;

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// +wait: first waits for a byte from the host. +trailer=N: then sends N
// letters and "DONE\n", and finishes at once.
const char kTrailerBody[] = R"(
    $pty_init(path);
    if ($test$plusargs("wait")) get_byte;
    begin : trailer
      integer n;
      if (!$value$plusargs("trailer=%d", n)) n = 0;
      for (i = 0; i < n; i = i + 1) $pty_send_byte("a" + i % 26);
      if (n > 0) begin
        $pty_send_byte("D"); $pty_send_byte("O"); $pty_send_byte("N");
        $pty_send_byte("E"); $pty_send_byte(8'h0A);
      end
    end
)";

std::string trailer(int letters) {
  std::string bytes;
  for (int i = 0; i < letters; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes + "DONE\n";
}

struct TailCase {
  const char *name;
  bool through_bridge;  // the design sends through pty_uart, else the tasks directly
  int letters;
  std::vector<std::string> wrapper;
};

void PrintTo(const TailCase &c, std::ostream *os) { *os << c.name; }

class TailAtFinish : public ::testing::TestWithParam<TailCase> {};

// The host wakes the testbench, which sends its trailer and finishes at
// once; the host starts reading 0.3 s later and still gets every byte.
TEST_P(TailAtFinish, HostReadingLateGetsEveryByte) {
  const TailCase &c = GetParam();
  TempDir dir;
  std::string log, vvp_file;
  std::vector<std::string> plusargs = {"+trailer=" + std::to_string(c.letters)};
  if (c.through_bridge) {
    vvp_file = dir.file("line_driver_tb.vvp");
    const std::string src = source_dir();
    ASSERT_TRUE(compile({src + "/tests/tb/line_driver_tb.v", src + "/hdl/pty_uart.v"}, vvp_file,
                        &log, {"-Pline_driver_tb.PATH_FILE=\"" + dir.file("slave") + "\""}))
        << log;
  } else {
    vvp_file = compile_source(dir, "tb", wrap_testbench(kTrailerBody), &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    plusargs.push_back("+wait");
    plusargs.push_back("+path=" + dir.file("slave"));
  }

  for (int run = 0; run < 3; ++run) {
    Sim sim(vvp_file, plusargs, c.wrapper);
    Host host;
    ASSERT_TRUE(host.open(sim.wait_slave(kTimeoutMs))) << sim.console();
    ASSERT_TRUE(host.write_all("g"));
    usleep(300 * 1000);
    std::string expected = trailer(c.letters);
    std::string got = host.read_exact(expected.size(), 10000);
    EXPECT_EQ(got.size(), expected.size()) << "run " << run;
    EXPECT_EQ(got, expected) << "run " << run;
    EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
    if (!c.wrapper.empty()) break;  // one run is enough under memcheck
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TailAtFinish,
    ::testing::Values(TailCase{"Tasks", false, 3000, {}}, TailCase{"Bridge", true, 200, {}},
                      TailCase{"TasksUnderMemcheck",
                               false,
                               3000,
                               {"valgrind", "-q", "--error-exitcode=99"}}),
    [](const auto &info) { return info.param.name; });

class ExitWait : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string log;
    vvp_file_ = compile_source(dir_, "tb", wrap_testbench(kTrailerBody), &log);
    ASSERT_FALSE(vvp_file_.empty()) << log;
  }
  // Wall time of a whole run with no host, the best of three.
  double run_alone(int letters) {
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
      double start = now_s();
      Sim sim(vvp_file_, {"+trailer=" + std::to_string(letters), "+path=" + dir_.file("slave")});
      EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
      best = std::min(best, now_s() - start);
    }
    return best;
  }
  TempDir dir_;
  std::string vvp_file_;
};

// With no host, bytes left in the pty do not hold up the exit: a run that
// queued 3000 bytes ends about as fast as one that queued none, well under
// the one-second give-up.
TEST_F(ExitWait, NoHostMeansNoWait) {
  double queued = run_alone(3000);
  double empty = run_alone(0);
  EXPECT_LT(queued - empty, 0.5) << "queued " << queued << " s, empty " << empty << " s";
}

// A host that holds the slave and never reads: the exit gives up after
// about a second of no progress instead of hanging.
TEST_F(ExitWait, HostThatNeverReadsIsGivenUpOn) {
  Sim sim(vvp_file_, {"+wait", "+trailer=3000", "+path=" + dir_.file("slave")});
  Host host;
  ASSERT_TRUE(host.open(sim.wait_slave(kTimeoutMs))) << sim.console();
  double start = now_s();
  ASSERT_TRUE(host.write_all("g"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  double waited = now_s() - start;
  EXPECT_GT(waited, 0.9);
  EXPECT_LT(waited, 10.0);
}

}  // namespace
