// What a testbench sends just before $finish reaches a host that reads it
// late; the exit waits for nobody else, and not for ever.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <memory>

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

// +channels=N: opens N channels with $pty_open (slave-path files PATH.1,
// PATH.2, ...) instead of calling $pty_init. +wait: first waits for a byte
// from the host (on channel 1 when there are channels). +trailer=N: then
// sends N letters and "DONE\n" on every channel, and finishes at once.
const char kTrailerBody[] = R"(
    begin : trailer
      integer n, channels, k, first;
      if (!$value$plusargs("channels=%d", channels)) channels = 0;
      if (channels == 0) $pty_init(path);
      for (k = 1; k <= channels; k = k + 1)
        if ($pty_open({path, ".", 8'd48 + k[7:0]}) != k) $display("channel %0d did not open", k);
      v = 0;
      if ($test$plusargs("wait") && channels == 0) get_byte;
      while ($test$plusargs("wait") && channels > 0 && !v) #1 $pty_poll_read_on(1, b, v);
      if (!$value$plusargs("trailer=%d", n)) n = 0;
      for (k = 0; k <= channels; k = k + 1) begin
        first = channels == 0 ? 0 : 1;
        if (k >= first) begin
          for (i = 0; i < n + 5; i = i + 1) begin
            if (i < n) c = "a" + i % 26;
            else c = i == n ? "D" : i == n + 1 ? "O" : i == n + 2 ? "N" : i == n + 3 ? "E" : 8'h0A;
            if (k == 0) $pty_send_byte(c);
            else $pty_send_byte_on(k, c);
          end
        end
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
  int channels;         // $pty_open channels, each with a late host; 0: $pty_init
  int read_chunk;       // the host reads this much at a time; 0: all it can
  int read_pause_ms;    // and pauses this long after each read
  bool exclusive;       // the host takes the slave with TIOCEXCL, the simulation runs as nobody
  std::vector<std::string> wrapper;
};

void PrintTo(const TailCase &c, std::ostream *os) { *os << c.name; }

// Reads `count` bytes in chunks of `chunk`, pausing after each; returns
// what came.
std::string read_slowly(Host &host, size_t count, int chunk, int pause_ms) {
  std::string got;
  while (got.size() < count) {
    size_t want = chunk > 0 ? std::min<size_t>(chunk, count - got.size()) : count - got.size();
    std::string part = host.read_exact(want, 10000);
    if (part.empty()) break;
    got += part;
    if (pause_ms > 0 && got.size() < count) usleep(pause_ms * 1000);
  }
  return got;
}

class TailAtFinish : public ::testing::TestWithParam<TailCase> {};

// The host wakes the testbench, which sends its trailer and finishes at
// once; the host starts reading 0.3 s later and still gets every byte, and
// the run ends once the host has taken the last one (how soon after it,
// make bench measures).
TEST_P(TailAtFinish, HostReadingLateGetsEveryByte) {
  const TailCase &c = GetParam();
  TempDir dir;
  std::string log, vvp_file;
  std::vector<std::string> plusargs = {"+trailer=" + std::to_string(c.letters)};
  std::vector<std::string> wrapper = c.wrapper;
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
    plusargs.push_back("+channels=" + std::to_string(c.channels));
  }
  std::string module_dir;
  if (c.exclusive) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the simulation as nobody";
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // nobody loads a copy of the module: the build directory may be in a
    // clone that only its owner can enter.
    module_dir = dir.path();
    std::string copy;
    ASSERT_EQ(run_command({"cp", build_dir() + "/vpi_pty.vpi", module_dir}, &copy), 0) << copy;
    ASSERT_EQ(chmod(dir.file("vpi_pty.vpi").c_str(), 0755), 0);
    ASSERT_EQ(chmod(vvp_file.c_str(), 0644), 0);
    wrapper.insert(wrapper.begin(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }

  for (int run = 0; run < 3; ++run) {
    Sim sim(vvp_file, plusargs, wrapper, dir.path(), module_dir);
    std::vector<std::unique_ptr<Host>> hosts;
    for (int k = 0; k < std::max(1, c.channels); ++k) {
      hosts.push_back(std::make_unique<Host>());
      ASSERT_TRUE(hosts.back()->open(sim.wait_slave(kTimeoutMs, k))) << sim.console();
      if (c.exclusive) {
        ASSERT_EQ(ioctl(hosts.back()->fd(), TIOCEXCL), 0);
      }
    }
    ASSERT_TRUE(hosts[0]->write_all("g"));
    usleep(300 * 1000);
    std::string expected = trailer(c.letters);
    for (size_t k = 0; k < hosts.size(); ++k) {
      std::string got =
          read_slowly(*hosts[k], expected.size(), c.read_chunk, c.read_pause_ms);
      EXPECT_EQ(got.size(), expected.size()) << "run " << run << ", channel " << k + 1;
      EXPECT_EQ(got, expected) << "run " << run << ", channel " << k + 1;
    }
    EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
    if (!c.wrapper.empty()) break;  // one run is enough under memcheck
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TailAtFinish,
    ::testing::Values(
        TailCase{"Tasks", false, 3000, 0, 0, 0, false, {}},
        TailCase{"Bridge", true, 200, 0, 0, 0, false, {}},
        TailCase{"TwoChannels", false, 3000, 2, 0, 0, false, {}},
        // The kernel refills the slave's 4095-byte buffer after each read:
        // the queued count stays put while this host makes progress, for
        // longer than the one-second give-up.
        TailCase{"SlowSteadyHost", false, 16000, 0, 512, 50, false, {}},
        // The host holds the slave exclusively: the module cannot reopen it.
        TailCase{"ExclusiveHostUnprivilegedSimulation", false, 3000, 0, 0, 0, true, {}},
        TailCase{"TasksUnderMemcheck",
                 false,
                 3000,
                 0,
                 0,
                 0,
                 false,
                 {"valgrind", "-q", "--error-exitcode=99"}}),
    [](const auto &info) { return info.param.name; });

class ExitWait : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string log;
    vvp_file_ = compile_source(dir_, "tb", wrap_testbench(kTrailerBody), &log);
    ASSERT_FALSE(vvp_file_.empty()) << log;
  }
  // Runs the trailer testbench under strace; `host`, if given, plays the
  // host once the pty is open. Returns the exit status, and in *rounds how
  // many rounds the exit spent waiting for a host to read: each is a
  // poll() with a 2 ms timeout, so the count does not depend on the
  // machine's load.
  int run_traced(const std::vector<std::string> &plusargs, const std::vector<std::string> &env,
                 int *rounds, void (*host)(Sim &) = nullptr) {
    std::string trace = dir_.file("trace");
    std::vector<std::string> wrapper = {"env"};
    wrapper.insert(wrapper.end(), env.begin(), env.end());
    for (const char *word : {"strace", "-f", "-o", trace.c_str(), "-e", "trace=poll"})
      wrapper.push_back(word);
    Sim sim(vvp_file_, plusargs, wrapper);
    if (host) host(sim);
    int status = sim.wait_exit(kTimeoutMs);
    std::string calls = read_file(trace);
    EXPECT_NE(calls.find("poll("), std::string::npos) << "strace saw no poll:\n" << sim.console();
    *rounds = count_of(calls, "], 1, 2)");
    return status;
  }
  bool have_strace() { return run_command({"sh", "-c", "command -v strace"}, nullptr) == 0; }
  TempDir dir_;
  std::string vvp_file_;
};

// With no host, bytes left in the pty do not hold up the exit: it never
// waits for a host to read. (How long such an exit takes, make bench
// measures.)
TEST_F(ExitWait, NoHostMeansNoWait) {
  if (!have_strace()) GTEST_SKIP() << "strace missing";
  for (int letters : {3000, 0}) {
    int rounds = -1;
    EXPECT_EQ(run_traced({"+trailer=" + std::to_string(letters), "+path=" + dir_.file("slave")},
                         {}, &rounds),
              0);
    EXPECT_EQ(rounds, 0) << letters << " letters queued";
  }
}

// The README's pyserial loop that reads until the simulation ends, as
// printed, gets every byte: the design waits for it, sends a few thousand
// bytes and finishes at once.
TEST(ReadmePyserial, ReadsUntilTheEndAndLosesNothing) {
  if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
  std::string readme = read_file(source_dir() + "/docs/tasks.md");
  size_t intro = readme.find("pyserial reports the end of the run");
  ASSERT_NE(intro, std::string::npos);
  size_t start = readme.find("```python\n", intro);
  ASSERT_NE(start, std::string::npos);
  start += 10;
  std::string script = readme.substr(start, readme.find("```", start) - start);
  TempDir dir;
  const std::string quoted = "\"build/soc.pty\"";
  ASSERT_NE(script.find(quoted), std::string::npos) << script;
  script.replace(script.find(quoted), quoted.size(), "\"" + dir.file("slave") + "\"");
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    $pty_init(path);
    $pty_wait_host(20);
    for (i = 0; i < 3000; i = i + 1) $pty_send_byte("a" + i % 26);
    $pty_send_byte("\n");
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  for (int run = 0; run < 3; ++run) {
    unlink(dir.file("slave").c_str());
    Sim sim(vvp_file, {"+path=" + dir.file("slave")});
    ASSERT_NE(sim.wait_file_line(dir.file("slave"), kTimeoutMs), "") << sim.console();
    std::string output;
    EXPECT_EQ(run_command({"/usr/bin/python3", "-c", script}, &output), 0) << output;
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(output, expected + "\n") << "run " << run;
    EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  }
}

// A host that opened the slave and left is not waited for: the exit ends
// at once, with the inotify watch counting hosts, and without it, where the
// hang-up test must see that the host is gone.
class HostThatLeft : public ExitWait, public ::testing::WithParamInterface<bool> {};

TEST_P(HostThatLeft, IsNotWaitedFor) {
  if (!have_strace()) GTEST_SKIP() << "strace missing";
  std::vector<std::string> env;
  if (GetParam()) env = {"LD_PRELOAD=" + build_dir() + "/no_inotify.so"};
  int rounds = -1;
  EXPECT_EQ(run_traced({"+wait", "+trailer=3000", "+path=" + dir_.file("slave")}, env, &rounds,
                       [](Sim &sim) {
                         Host host;
                         ASSERT_TRUE(host.open(sim.wait_slave(kTimeoutMs))) << sim.console();
                         ASSERT_TRUE(host.write_all("g"));
                       }),
            0);
  EXPECT_EQ(rounds, 0);
}

INSTANTIATE_TEST_SUITE_P(Watch, HostThatLeft, ::testing::Values(false, true),
                         [](const auto &info) {
                           return std::string(info.param ? "WithoutInotify" : "WithInotify");
                         });

// Hosts that hold their slaves and never read: the exit gives up after
// about a second in which none of them took anything, one second for the
// whole exit, however many there are.
class SilentHosts : public ExitWait, public ::testing::WithParamInterface<int> {};

TEST_P(SilentHosts, AreGivenUpOnAfterOneSecondInAll) {
  int channels = GetParam();
  Sim sim(vvp_file_, {"+wait", "+trailer=3000", "+path=" + dir_.file("slave"),
                      "+channels=" + std::to_string(channels)});
  std::vector<std::unique_ptr<Host>> hosts;
  for (int k = 0; k < std::max(1, channels); ++k) {
    hosts.push_back(std::make_unique<Host>());
    ASSERT_TRUE(hosts.back()->open(sim.wait_slave(kTimeoutMs, k))) << sim.console();
  }
  double start = now_s();
  ASSERT_TRUE(hosts[0]->write_all("g"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  double waited = now_s() - start;
  EXPECT_GT(waited, 0.9);
  // Not a second per host (4 s): a bound that catches that, with room for
  // a busy machine.
  EXPECT_LT(waited, 3.5);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SilentHosts, ::testing::Values(0, 4),
                         [](const auto &info) {
                           return info.param == 0 ? std::string("OneOnPtyInit")
                                                  : std::to_string(info.param) + "Channels";
                         });

}  // namespace
