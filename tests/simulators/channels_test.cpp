// Several ptys in one simulation: $pty_open channels beside the $pty_init
// channel, and several pty_uart bridges side by side under both simulators.
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 30000;

std::string xor_each(const std::string &bytes, unsigned char mask) {
  std::string out = bytes;
  for (char &c : out) c = static_cast<char>(c ^ mask);
  return out;
}

// The $pty_init channel answers bytes unchanged, channel one XOR 1 and
// channel two XOR 2. "!" on the init channel calls $pty_init again; Ctrl-D
// on channel two ends the run.
const char kThreeChannels[] = R"(
    begin : channels
      integer one, two, bad;
      $pty_init(path);
      one = $pty_open({path, ".one"}, "", "first");
      two = $pty_open({path, ".two"});
      $display("channels %0d %0d", one, two);
      // Never opened: no byte, sends dropped, one console line for many calls.
      for (i = 0; i < 1000; i = i + 1) begin
        $pty_poll_read_on(7, b, v);
        if (v) $display("byte from channel 7");
        $pty_send_byte_on(7, 8'h41);
        $pty_poll_read_on(0, b, v);
        $pty_send_byte_on(0, 8'h41);
      end
      $display("bad channels done");
      $fflush;
      forever begin
        #1 $pty_poll_read(b, v);
        if (v && b == "!") $pty_init(path);
        else if (v) $pty_send_byte(b);
        $pty_poll_read_on(one, b, v);
        if (v) $pty_send_byte_on(one, b ^ 8'h01);
        $pty_poll_read_on(two, b, v);
        if (v && b == 8'h04) $finish;
        if (v) $pty_send_byte_on(two, b ^ 8'h02);
      end
    end
)";

TEST(Channels, EachAnswersOnItsOwnPtyBesideThePtyInitChannel) {
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(kThreeChannels), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  std::string path = dir.file("slave");
  Sim sim(vvp_file, {"+path=" + path});

  ASSERT_NE(sim.wait_line("bad channels done", kTimeoutMs), "") << sim.console();
  Host init, one, two;
  ASSERT_TRUE(init.open(sim.wait_slave(0, 0))) << sim.console();
  ASSERT_TRUE(one.open(sim.wait_slave(0, 1))) << sim.console();
  ASSERT_TRUE(two.open(sim.wait_slave(0, 2))) << sim.console();
  EXPECT_NE(sim.console().find("channels 1 2\n"), std::string::npos) << sim.console();
  EXPECT_NE(sim.console().find(" for first\n"), std::string::npos) << sim.console();
  // Each channel's slave-path file names its own pty.
  EXPECT_EQ(read_file(path), sim.wait_slave(0, 0) + "\n");
  EXPECT_EQ(read_file(path + ".one"), sim.wait_slave(0, 1) + "\n");
  EXPECT_EQ(read_file(path + ".two"), sim.wait_slave(0, 2) + "\n");

  EXPECT_EQ(count_of(sim.console(), "channel 7 was never opened"), 1) << sim.console();
  EXPECT_EQ(count_of(sim.console(), "channel 0"), 0) << sim.console();
  EXPECT_EQ(sim.console().find("byte from channel 7"), std::string::npos);

  const std::string bytes = "abc\x00\xff\r\n";
  for (Host *host : {&init, &one, &two}) ASSERT_TRUE(host->write_all(bytes));
  EXPECT_EQ(as_decimal(init.read_exact(bytes.size(), kTimeoutMs)), as_decimal(bytes));
  EXPECT_EQ(as_decimal(one.read_exact(bytes.size(), kTimeoutMs)),
            as_decimal(xor_each(bytes, 1)));
  EXPECT_EQ(as_decimal(two.read_exact(bytes.size(), kTimeoutMs)),
            as_decimal(xor_each(bytes, 2)));

  // A second $pty_init moves only its own channel.
  ASSERT_TRUE(init.write_all("!"));
  std::string moved = sim.wait_slave(kTimeoutMs, 3);
  ASSERT_NE(moved, "") << sim.console();
  EXPECT_EQ(sim.wait_line("[VPI_PTY] pty_init called again", kTimeoutMs),
            "[VPI_PTY] pty_init called again: " + sim.wait_slave(0, 0) +
                " is no longer served; " + moved + " replaces it")
      << sim.console();
  Host init_again(moved);
  for (Host *host : {&init_again, &one, &two}) ASSERT_TRUE(host->write_all("xyz"));
  EXPECT_EQ(init_again.read_exact(3, kTimeoutMs), "xyz");
  EXPECT_EQ(one.read_exact(3, kTimeoutMs), xor_each("xyz", 1));
  EXPECT_EQ(two.read_exact(3, kTimeoutMs), xor_each("xyz", 2));

  ASSERT_TRUE(two.write_all("\x04"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

// Past the limit a clear message and 0; a channel asking for the default
// file after another took it gets a numbered name, and the console says so.
TEST(Channels, LimitAndTheDefaultSlavePathFile) {
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    begin : many
      integer chan, last, fd;
      reg [8*64:1] line;
      for (i = 0; i < 66; i = i + 1) begin
        chan = $pty_open(i < 2 ? "" : "/nonexistent/dir/file");
        if (chan != 0) last = chan;
        if (chan == 0) $display("open %0d failed", i + 1);
      end
      $display("last %0d", last);
      fd = $fopen("/workspace/tmp/zelkan_pty_slave.2", "r");
      if (fd != 0 && $fgets(line, fd)) $write("numbered file: %0s", line);
    end
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  // A private /workspace, so that the default file is written and no real
  // user's file is touched.
  if (geteuid() != 0 || system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and unshare -m for a private /workspace";
  TempDir root;
  Sim sim(vvp_file, {}, {source_dir() + "/tests/simulators/private_workspace.sh", root.path()});
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("last 64\n"), std::string::npos) << sim.console();
  EXPECT_NE(sim.console().find("open 65 failed\n"), std::string::npos) << sim.console();
  EXPECT_NE(sim.console().find("all 64 are in use"), std::string::npos) << sim.console();
  EXPECT_NE(sim.console().find("/workspace/tmp/zelkan_pty_slave names another channel's pty: "
                               "channel 2 writes /workspace/tmp/zelkan_pty_slave.2 instead"),
            std::string::npos)
      << sim.console();
  EXPECT_NE(sim.console().find("default file: " + sim.wait_slave(0, 0) + "\n"), std::string::npos)
      << sim.console();
  EXPECT_NE(sim.console().find("numbered file: " + sim.wait_slave(0, 1) + "\n"),
            std::string::npos)
      << sim.console();
}

// A link that cannot be made is said on the console and the run goes on;
// a file that is not a symlink is never replaced.
TEST(Channels, LinkThatCannotBeMadeIsSaid) {
  TempDir dir;
  { std::ofstream(dir.file("regular")) << "mine\n"; }
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    begin : links
      integer one, two;
      one = $pty_open({path, "/one.pty"}, {path, "/missing/link"});
      two = $pty_open({path, "/two.pty"}, {path, "/regular"});
      $display("opened %0d %0d", one, two);
    end
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  // +path names the test's directory.
  Sim sim(vvp_file, {"+path=" + dir.path()});
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("opened 1 2\n"), std::string::npos) << sim.console();
  EXPECT_NE(sim.console().find("[VPI_PTY] cannot make the link " + dir.file("missing/link") +
                               ": No such file or directory\n"),
            std::string::npos)
      << sim.console();
  EXPECT_NE(sim.console().find("[VPI_PTY] cannot make the link " + dir.file("regular") +
                               ": something that is not a symlink is there\n"),
            std::string::npos)
      << sim.console();
  EXPECT_EQ(read_file(dir.file("regular")), "mine\n");
}

// A link made earlier in the run stays with its channel: a second channel
// that asks for it makes none, and the console names the link and both.
// The link still leads to the first channel: a byte written through it
// reaches that one.
TEST(Channels, SameLinkTwiceStaysWithTheFirst) {
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    begin : links
      integer one, two;
      one = $pty_open({path, "/one.pty"}, {path, "/console"}, "tb.console");
      two = $pty_open({path, "/two.pty"}, {path, "/console"}, "tb.debug");
      v = 0;
      while (!v) #1 $pty_poll_read_on(one, b, v);
      $display("channel one got %0d", b);
    end
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {"+path=" + dir.path()});
  ASSERT_NE(sim.wait_slave(kTimeoutMs, 1), "") << sim.console();
  Host host(dir.file("console"));
  ASSERT_TRUE(host.is_open());
  ASSERT_TRUE(host.write_all("A"));
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("channel one got 65\n"), std::string::npos) << sim.console();
  EXPECT_NE(sim.console().find("[VPI_PTY] not making the link " + dir.file("console") +
                               " for tb.debug: tb.console made it earlier in this run\n"),
            std::string::npos)
      << sim.console();
}

// At exit a link is removed only if it still leads to this run's pty: one
// that was pointed elsewhere meanwhile is someone else's now.
TEST(Channels, LinkPointedElsewhereIsLeft) {
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    begin : link
      integer one;
      one = $pty_open({path, "/one.pty"}, {path, "/console"});
      v = 0;
      while (!v) #1 $pty_poll_read_on(one, b, v);
    end
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {"+path=" + dir.path()});
  // The slave-path file is written after the link.
  ASSERT_NE(sim.wait_file_line(dir.file("one.pty"), kTimeoutMs), "") << sim.console();
  Host host(dir.file("console"));
  ASSERT_TRUE(host.is_open());
  // Pointed at a name that this run's slave only begins with, as
  // /dev/pts/1 is to /dev/pts/12: another pty's, not this one's.
  char slave[64] = "";
  ASSERT_GT(readlink(dir.file("console").c_str(), slave, sizeof slave - 1), 0);
  std::string elsewhere(slave, strlen(slave) - 1);
  ASSERT_EQ(unlink(dir.file("console").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.file("console").c_str()), 0);
  ASSERT_TRUE(host.write_all("x"));
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  char target[64] = "";
  ASSERT_GT(readlink(dir.file("console").c_str(), target, sizeof target - 1), 0)
      << "the link was removed";
  EXPECT_EQ(target, elsewhere);
}

// Two channels never write the same slave-path file silently.
TEST(Channels, SamePathFileTwiceIsSaid) {
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    begin : same
      integer one, two;
      one = $pty_open(path);
      two = $pty_open(path);
    end
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {"+path=" + dir.file("slave")});
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  std::string first = sim.wait_slave(0, 0), second = sim.wait_slave(0, 1);
  EXPECT_NE(sim.console().find("[VPI_PTY] the slave-path file " + dir.file("slave") + " named " +
                               first + " until now; it names " + second + " from here on\n"),
            std::string::npos)
      << sim.console();
  EXPECT_EQ(read_file(dir.file("slave")), second + "\n");
}

// ---------------------------------------------------------------------------
// Several bridges in one simulation (tests/tb/multi_uart_tb.v).

// tests/tb/multi_uart_tb.v under vvp with `parameters` (NAME=VALUE),
// compiled into dir/multi.vvp, which it returns ("" and `log` on failure).
std::string compile_multi_uart(const TempDir &dir, const std::vector<std::string> &parameters,
                               std::string *log) {
  const std::string src = source_dir();
  std::vector<std::string> flags = {"-Wno-timescale"};
  for (const auto &p : parameters) flags.push_back("-Pmulti_uart_tb." + p);
  std::string vvp_file = dir.file("multi.vvp");
  bool compiled = compile({src + "/tests/tb/multi_uart_tb.v", src + "/tests/tb/xor_echo.v",
                           src + "/examples/uart/uart_rx.v", src + "/examples/uart/uart_tx.v",
                           src + "/hdl/pty_uart.v"},
                          vvp_file, log, flags);
  return compiled ? vvp_file : "";
}


struct Bridges {
  const char *name;
  int count;
  const char *model;  // a two-bridge model (see start_model); null: vvp
};

void PrintTo(const Bridges &b, std::ostream *os) { *os << b.name; }

class SeveralBridges : public ::testing::TestWithParam<Bridges> {
 protected:
  std::unique_ptr<Sim> start(const TempDir &dir) {
    const Bridges &b = GetParam();
    if (b.model) return start_model(b.model, {}, dir.path());
    std::string log;
    std::string vvp_file = compile_multi_uart(dir, {"COUNT=" + std::to_string(b.count)}, &log);
    EXPECT_FALSE(vvp_file.empty()) << log;
    return std::make_unique<Sim>(vvp_file, std::vector<std::string>{},
                                 std::vector<std::string>{}, dir.path());
  }
};

// Every host writes at once and gets back only its own design's answers,
// through its own pty, reached by its link; each transcript holds what its
// host got. At exit the links go.
TEST_P(SeveralBridges, EachHostTalksOnlyToItsOwnDesign) {
  const Bridges &b = GetParam();
  TempDir dir;
  // A stale link from an earlier run is replaced.
  ASSERT_EQ(symlink("/dev/null", dir.file("uart0").c_str()), 0);
  std::unique_ptr<Sim> sim = start(dir);
  if (!sim) GTEST_SKIP() << b.model << " not built";

  std::vector<std::unique_ptr<Host>> hosts;
  std::vector<std::string> sent;
  std::mt19937 random(99);
  for (int k = 0; k < b.count; ++k) {
    std::string name = "uart" + std::to_string(k);
    std::string slave = sim->wait_file_line(dir.file(name + ".pty"), kTimeoutMs);
    ASSERT_FALSE(slave.empty());
    slave.pop_back();
    std::string instance =
        instance_name(b.model, "multi_uart_tb.uart[" + std::to_string(k) + "].bridge");
    EXPECT_EQ(sim->wait_line("[VPI_PTY] Opened PTY: slave=" + slave + " ", kTimeoutMs),
              "[VPI_PTY] Opened PTY: slave=" + slave + " for " + instance)
        << sim->console();
    char target[64] = "";
    EXPECT_GT(readlink(dir.file(name).c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), slave);
    hosts.push_back(std::make_unique<Host>(dir.file(name)));  // through the link
    ASSERT_TRUE(hosts.back()->is_open());
    std::string bytes;
    while (bytes.size() < 120)
      if (char c = static_cast<char>(random() & 0xFF); c != 0x04) bytes += c;  // 0x04 ends the run
    sent.push_back(bytes);
  }
  for (int k = 0; k < b.count; ++k) ASSERT_TRUE(hosts[k]->write_all(sent[k]));
  for (int k = 0; k < b.count; ++k) {
    std::string expected = xor_each(sent[k], static_cast<unsigned char>(0x11 * (k + 1)));
    EXPECT_EQ(as_decimal(hosts[k]->read_exact(expected.size(), kTimeoutMs)),
              as_decimal(expected))
        << "bridge " << k;
  }
  ASSERT_TRUE(hosts.back()->write_all("\x04"));
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  for (int k = 0; k < b.count; ++k) {
    std::string name = "uart" + std::to_string(k);
    std::string expected = xor_each(sent[k], static_cast<unsigned char>(0x11 * (k + 1)));
    EXPECT_EQ(as_decimal(read_file(dir.file(name + ".log"))), as_decimal(expected));
    struct stat st;
    EXPECT_NE(lstat(dir.file(name).c_str(), &st), 0) << name << " still there after the run";
  }
}

// Any bridge's verdict ends the run: the second of three designs prints
// the pass text (its host sends it XOR the design's mask).
TEST(SeveralBridgesVerdict, AnyBridgeEndsTheRun) {
  TempDir dir;
  std::string log, vvp_file = compile_multi_uart(dir, {"COUNT=3", "PASS_TEXT=\"PASS\""}, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {}, {}, dir.path());
  std::string slave = sim.wait_file_line(dir.file("uart1.pty"), kTimeoutMs);
  ASSERT_FALSE(slave.empty());
  Host host(slave.substr(0, slave.size() - 1));
  ASSERT_TRUE(host.write_all(xor_each("all PASS\n", 0x22)));
  EXPECT_EQ(host.read_exact(9, kTimeoutMs), "all PASS\n");
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("pty_uart multi_uart_tb.uart[1].bridge: the design printed "
                               "PASS_TEXT \"PASS\""),
            std::string::npos)
      << sim.console();
}

// Bridges that wait for their hosts all open and publish their ptys first,
// and their waits do not add up: with no host at all, two bridges that wait
// 2 s each hold the run about 2 s, not 4.
// Two bridges with WAIT_FOR_HOST 2 and no host, under vvp (null) or a
// model (see start_model) with those settings, or the Verilator model's
// waiting bridges (+wait): both publish before either waits, and each wait
// counts from its pty's opening, so the run waits about 2 s in all, not 4.
class SeveralBridgesWait : public ::testing::TestWithParam<const char *> {};

TEST_P(SeveralBridgesWait, AllPublishFirstAndTheWaitsDoNotAddUp) {
  TempDir dir;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::unique_ptr<Sim> sim;
  if (GetParam()) {
    std::vector<std::string> plusargs = {"+clocks=100"};
    if (!is_ghdl(GetParam())) plusargs.push_back("+wait");
    sim = start_model(GetParam(), plusargs, dir.path());
    if (!sim) GTEST_SKIP() << GetParam() << " not built";
  } else {
    std::string log, vvp_file = compile_multi_uart(dir, {"COUNT=2", "WAIT_FOR_HOST=2"}, &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    clock_gettime(CLOCK_MONOTONIC, &start);
    sim = std::make_unique<Sim>(vvp_file, std::vector<std::string>{"+clocks=100"},
                                std::vector<std::string>{}, dir.path());
  }
  // Both published while the first bridge to wait still waits (they open
  // at the same clock, in the simulator's order).
  EXPECT_NE(sim->wait_file_line(dir.file("uart0.pty"), kTimeoutMs), "") << sim->console();
  EXPECT_NE(sim->wait_file_line(dir.file("uart1.pty"), kTimeoutMs), "") << sim->console();
  EXPECT_EQ(sim->console().find("no host opened"), std::string::npos) << sim->console();
  // The waits began before both files were there: from here on, one wait
  // of 2 s is left, or two (4 s) if they added up.
  timespec published;
  clock_gettime(CLOCK_MONOTONIC, &published);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  double after_publishing =
      (end.tv_sec - published.tv_sec) + (end.tv_nsec - published.tv_nsec) / 1e9;
  EXPECT_EQ(count_of(sim->console(), "within 2 s: going on without one"), 2)
      << sim->console();
  EXPECT_GT(seconds, 1.9);
  EXPECT_LT(after_publishing, 3.5) << "the waits added up";
}

INSTANTIATE_TEST_SUITE_P(Simulators, SeveralBridgesWait,
                         ::testing::Values(nullptr, "multi_uart_verilator",
                                           "ghdl:multi_uart_tb WAIT_FOR_HOST=2"),
                         [](const auto &info) { return simulator_name(info.param); });

// A run ended by a signal leaves no link behind and ends as killed by the
// signal (128 + the signal, as the shell gives it) in every simulator: under
// Verilator and GHDL, which leave the signals to their default, the library
// removes the links first; vvp turns each signal into $finish, whose exit
// removes them and then ends with the signal.
struct EndingSignal {
  const char *name;
  const char *model;  // a two-bridge model (see start_model); null: vvp
  int signal_number;
  int exit_status;
};

void PrintTo(const EndingSignal &e, std::ostream *os) { *os << e.name; }

class EndedBySignal : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(EndedBySignal, LeavesNoLink) {
  const EndingSignal &e = GetParam();
  TempDir dir;
  std::unique_ptr<Sim> sim;
  if (e.model) {
    sim = start_model(e.model, {}, dir.path());
    if (!sim) GTEST_SKIP() << e.model << " not built";
  } else {
    std::string log, vvp_file = compile_multi_uart(dir, {}, &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    sim = std::make_unique<Sim>(vvp_file, std::vector<std::string>{}, std::vector<std::string>{},
                                dir.path());
  }
  // Each bridge makes its link before it writes its file; they open at
  // the same clock, in the simulator's order.
  ASSERT_NE(sim->wait_file_line(dir.file("uart0.pty"), kTimeoutMs), "") << sim->console();
  ASSERT_NE(sim->wait_file_line(dir.file("uart1.pty"), kTimeoutMs), "") << sim->console();
  struct stat st;
  ASSERT_EQ(lstat(dir.file("uart0").c_str(), &st), 0);
  ASSERT_EQ(lstat(dir.file("uart1").c_str(), &st), 0);
  // A line not ended yet: the transcript has it however the run ends.
  Host host(dir.file("uart0"));
  ASSERT_TRUE(host.write_all("abc"));
  EXPECT_EQ(host.read_exact(3, kTimeoutMs), xor_each("abc", 0x11));
  ASSERT_EQ(kill(sim->pid(), e.signal_number), 0);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), e.exit_status) << sim->console();
  EXPECT_EQ(read_file(dir.file("uart0.log")), xor_each("abc", 0x11));
  EXPECT_NE(lstat(dir.file("uart0").c_str(), &st), 0) << "uart0 left behind";
  EXPECT_NE(lstat(dir.file("uart1").c_str(), &st), 0) << "uart1 left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndedBySignal,
    ::testing::Values(EndingSignal{"TermUnderVerilator", "multi_uart_verilator", SIGTERM, 143},
                      EndingSignal{"IntUnderVerilatorClassic", "multi_uart_classic", SIGINT, 130},
                      EndingSignal{"HupUnderVerilator", "multi_uart_verilator", SIGHUP, 129},
                      EndingSignal{"IntUnderVvp", nullptr, SIGINT, 130},
                      EndingSignal{"TermUnderVvp", nullptr, SIGTERM, 143},
                      EndingSignal{"HupUnderVvp", nullptr, SIGHUP, 129},
                      EndingSignal{"TermUnderGhdl", "ghdl:multi_uart_tb", SIGTERM, 143},
                      EndingSignal{"IntUnderGhdl", "ghdl:multi_uart_tb", SIGINT, 130}),
    [](const auto &info) { return info.param.name; });

// One build, its slave-path files named at run time: each bridge by its
// name (the whole instance name, or its last parts) through VPI_PTY_PATH,
// or all through one file name (the second bridge then writes FILE.2, as
// the console says), or by a plusarg, which wins over the variable. The
// files the build names are not written.
TEST_P(SeveralBridges, TheRunNamesEachBridgesFile) {
  const Bridges &b = GetParam();
  const bool plusargs = !b.model || !is_ghdl(b.model);
  struct Case {
    const char *what;
    std::string variable;          // VPI_PTY_PATH, with DIR/ for the folder
    std::vector<std::string> args;  // plusargs, likewise
    std::vector<std::string> files;  // where each bridge's pty is named
    bool in_order;  // files[k] is bridge k's; else the bridges open in either order
  };
  auto name = [&](int k) {
    return instance_name(b.model, "multi_uart_tb.uart[" + std::to_string(k) + "].bridge");
  };
  auto last_parts = [&](int k) {
    std::string full = name(k);
    size_t cut = full.find_last_of(".:", full.find_last_of(".:") - 1);
    return full.substr(cut + 1);
  };
  // Every bridge by its whole name, and one file for all (the first
  // bridge to open writes it, the next FILE.2, ...), for any count.
  Case whole = {"each by its whole name", "", {}, {}, true};
  Case all = {"one file for all", "DIR/all.pty", {}, {}, false};
  for (int k = 0; k < b.count; ++k) {
    whole.variable += (k ? "," : "") + name(k) + "=DIR/a" + std::to_string(k) + ".pty";
    whole.files.push_back("a" + std::to_string(k) + ".pty");
    all.files.push_back(k ? "all.pty." + std::to_string(k + 1) : "all.pty");
  }
  std::vector<Case> cases = {whole, all};
  if (b.count == 2) {
    cases.push_back({"each by its last parts, and the rest",
                     last_parts(1) + "=DIR/b1.pty,DIR/rest.pty", {}, {"rest.pty", "b1.pty"}, true});
    // A name matches whole parts only: "rt[1].bridge" is no bridge's.
    cases.push_back({"a name cut inside a part",
                     last_parts(1).substr(2) + "=DIR/c1.pty,DIR/rest.pty", {},
                     {"rest.pty", "rest.pty.2"}, false});
    if (plusargs)
      cases.push_back({"a plusarg over the variable", name(0) + "=DIR/env0.pty,DIR/env.pty",
                       {"+vpi_pty_path=" + name(0) + "=DIR/p0.pty"}, {"p0.pty", "env.pty"},
                       true});
  }
  for (const Case &c : cases) {
    TempDir dir;
    auto in_dir = [&](std::string text) {
      for (size_t at; (at = text.find("DIR/")) != std::string::npos;)
        text.replace(at, 4, dir.path() + "/");
      return text;
    };
    ScopedEnv variable("VPI_PTY_PATH", in_dir(c.variable));
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(in_dir(a));
    std::unique_ptr<Sim> sim;
    if (b.model) {
      sim = start_model(b.model, args, dir.path());
    } else {
      std::string log,
          vvp_file = compile_multi_uart(dir, {"COUNT=" + std::to_string(b.count)}, &log);
      ASSERT_FALSE(vvp_file.empty()) << log;
      sim = std::make_unique<Sim>(vvp_file, args, std::vector<std::string>{}, dir.path());
    }
    if (!sim) GTEST_SKIP() << b.model << " not built";
    std::vector<std::string> slaves;
    for (const std::string &file : c.files) {
      std::string slave = sim->wait_file_line(dir.file(file), kTimeoutMs);
      ASSERT_FALSE(slave.empty()) << c.what << ": " << file << "\n" << sim->console();
      slaves.push_back(slave);
    }
    for (int k = 1; k < b.count; ++k)
      for (int j = 0; j < k; ++j) EXPECT_NE(slaves[j], slaves[k]) << c.what;
    for (int k = 0; k < b.count; ++k) {
      std::string slave = slaves[k].substr(0, slaves[k].size() - 1);
      // The console lines may still be on their way when the file is there.
      std::string opened = "[VPI_PTY] Opened PTY: slave=" + slave + " for ";
      std::string line = sim->wait_line(opened, kTimeoutMs);
      ASSERT_NE(line, "") << c.what << "\n" << sim->console();
      std::string owner = line.substr(opened.size());
      bool ours = false;
      for (int j = 0; j < b.count; ++j) ours = ours || owner == name(j);
      EXPECT_TRUE(c.in_order ? owner == name(k) : ours)
          << c.what << ": " << c.files[k] << " names the pty of " << owner;
      if (c.in_order) {
        EXPECT_NE(sim->wait_line("[VPI_PTY] " + name(k) + " writes its slave-path file " +
                                     dir.file(c.files[k]) + ", as ",
                                 kTimeoutMs),
                  "")
            << c.what << "\n" << sim->console();
      }
      struct stat built;
      EXPECT_NE(stat(dir.file("uart" + std::to_string(k) + ".pty").c_str(), &built), 0)
          << c.what << ": the build's own file was written";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, SeveralBridges,
                         ::testing::Values(Bridges{"TwoUnderVvp", 2, nullptr},
                                           Bridges{"ThreeUnderVvp", 3, nullptr},
                                           Bridges{"EightUnderVvp", 8, nullptr},
                                           Bridges{"TwoUnderVerilator", 2, "multi_uart_verilator"},
                                           Bridges{"TwoUnderVerilatorClassic", 2,
                                                   "multi_uart_classic"},
                                           Bridges{"TwoUnderGhdl", 2, "ghdl:multi_uart_tb"}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
