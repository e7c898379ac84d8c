// The three tasks in real vvp simulations, with this process as the host
// program on the pty's slave.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 20000;

// "FILE:LINE" of the first line of FILE that holds `text`.
std::string where(const std::string &file, const std::string &text) {
  std::istringstream lines(read_file(file));
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number)
    if (line.find(text) != std::string::npos) return file + ":" + std::to_string(number);
  return file + ":?";
}

class PtySim : public ::testing::Test {
 protected:
  // Compiles the testbench around `body` and starts it with +path=<path>.
  void start(const std::string &body, const std::vector<std::string> &wrapper = {}) {
    std::string log;
    std::string vvp_file = compile_source(dir_, "tb", wrap_testbench(body), &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    // In the test's directory: whatever a run writes by a relative name stays there.
    sim_.reset(new Sim(vvp_file, {"+path=" + path_file()}, wrapper, dir_.path()));
  }
  // Waits for the console line of the n-th $pty_init and opens its slave.
  std::string open_slave(Host &host, int nth = 0) {
    std::string slave = sim_->wait_slave(kTimeoutMs, nth);
    EXPECT_FALSE(slave.empty()) << sim_->console();
    EXPECT_TRUE(host.open(slave)) << slave;
    return slave;
  }
  std::string path_file() const { return dir_.file("slave"); }
  void expect_clean_exit() {
    EXPECT_EQ(sim_->wait_exit(kTimeoutMs), 0) << sim_->console();
  }

  TempDir dir_;
  std::unique_ptr<Sim> sim_;
};

// ---------------------------------------------------------------------------
// Where the slave's path is published.

struct PathCase {
  const char *name;
  // The path argument, made from the test's directory.
  std::string (*path_argument)(const std::string &dir);
  // Where the file must appear, or "" when no file may be written.
  std::string (*expected_file)(const std::string &dir);
  // The reason the console gives when no file can be written.
  const char *reason;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

std::string long_path(const std::string &dir) {
  std::string path = dir + "/" + std::string(100, 'd') + "/";
  return path + std::string(300 - path.size(), 'f');
}

const PathCase kPathCases[] = {
    {"Explicit", [](const std::string &d) { return d + "/slave"; },
     [](const std::string &d) { return d + "/slave"; }, ""},
    {"LongPathWrittenInFull", long_path, long_path, ""},
    {"MissingDirectory", [](const std::string &d) { return d + "/missing/slave"; },
     [](const std::string &) { return std::string(); }, "No such file or directory"},
    {"NameTooLong", [](const std::string &d) { return d + "/" + std::string(300, 'n'); },
     [](const std::string &) { return std::string(); }, "File name too long"},
};

class PathFileTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathFileTest, ConsoleLineAndFile) {
  const PathCase &c = GetParam();
  TempDir dir;
  mkdir((dir.path() + "/" + std::string(100, 'd')).c_str(), 0755);
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", wrap_testbench("$pty_init(path);"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;

  Sim sim(vvp_file, {"+path=" + c.path_argument(dir.path())});
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  std::string slave = sim.wait_slave(0);
  EXPECT_EQ(slave.compare(0, 9, "/dev/pts/"), 0) << sim.console();
  EXPECT_EQ(sim.console().find("FATAL"), std::string::npos) << sim.console();

  std::string expected = c.expected_file(dir.path());
  if (!expected.empty()) {
    bool exists;
    EXPECT_EQ(read_file(expected, &exists), slave + "\n");
    EXPECT_TRUE(exists) << expected;
  }
  std::string note = "[VPI_PTY] cannot write the slave-path file " + c.path_argument(dir.path());
  if (expected.empty())
    EXPECT_NE(sim.console().find(note + ": " + c.reason + "\n"), std::string::npos)
        << sim.console();
  else
    EXPECT_EQ(sim.console().find(note), std::string::npos) << sim.console();
  // Nothing was written under a cut name.
  EXPECT_EQ(system(("find " + dir.path() + " -type f -name 'nnnnn*' -o -type f -name 'fffff*' | "
                    "grep -v -x " + long_path(dir.path()) + " | grep -q .").c_str()),
            256);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathFileTest, ::testing::ValuesIn(kPathCases),
                         [](const auto &info) { return info.param.name; });

// The default slave-path file, in a private mount namespace whose
// /workspace/tmp is a tmpfs of its own (or missing), so that every case
// runs and none touches the machine's /workspace. The wrapper reports the
// default file after the run as "default file: ...".
enum class Runs {
  body,          // the tasks under vvp, in a testbench around `body`
  bridge,        // a bridge compiled without PATH_FILE, under vvp
  echo_verilator  // the echo example built by Verilator, ended by Ctrl-D
};

struct DefaultCase {
  const char *name;
  Runs runs;
  const char *body;  // the testbench's body, or the echo model's plusarg ("" for none)
  bool workspace_tmp_exists;
  bool announces_a_pty;
  bool writes_default_file;
};

void PrintTo(const DefaultCase &c, std::ostream *os) { *os << c.name; }

const DefaultCase kDefaultCases[] = {
    {"NoArgument", Runs::body, "$pty_init;", true, true, true},
    {"NoArgumentDirectoryMissing", Runs::body, "$pty_init;", false, true, false},
    // The empty name opens no file; the default is not used instead.
    {"EmptyPath", Runs::body, "$pty_init(\"\");", true, true, false},
    // A module that is loaded but never called leaves no trace.
    {"NoTaskCalled", Runs::body, "#10;", true, false, false},
    {"BridgeWithoutPathFile", Runs::bridge, "", true, true, true},
    // pty_init_default() under Verilator, and pty_init("").
    {"VerilatorInitDefault", Runs::echo_verilator, "", true, true, true},
    {"VerilatorInitEmptyPath", Runs::echo_verilator, "+path=", true, true, false},
};

class DefaultPathFileTest : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultPathFileTest, WrittenExactlyWhenItShouldBe) {
  const DefaultCase &c = GetParam();
  if (geteuid() != 0 || system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and unshare -m for a private /workspace";
  TempDir dir;
  std::string log;
  TempDir root;
  std::vector<std::string> wrapper = {source_dir() + "/tests/simulators/private_workspace.sh", root.path()};
  if (!c.workspace_tmp_exists) wrapper.push_back("--no-workspace-tmp");

  std::unique_ptr<Sim> sim;
  if (c.runs == Runs::body) {
    std::string vvp_file = compile_source(dir, "tb", wrap_testbench(c.body), &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    sim.reset(new Sim(vvp_file, {}, wrapper));
  } else if (c.runs == Runs::bridge) {
    const std::string src = source_dir();
    std::string vvp_file = dir.file("loop.vvp");
    ASSERT_TRUE(compile({src + "/tests/tb/uart_loop_tb.v", src + "/tests/tb/break_echo.v",
                         src + "/examples/uart/uart_tx.v",
                         src + "/hdl/pty_uart.v"},
                        vvp_file, &log, {"-Wno-timescale"}))
        << log;
    sim.reset(new Sim(vvp_file, {"+clocks=1000"}, wrapper));
  } else {
    std::string model = build_dir() + "/echo_tb_verilator";
    if (access(model.c_str(), X_OK) != 0) GTEST_SKIP() << model << " not built";
    std::vector<std::string> argv = wrapper;
    argv.push_back(model);
    if (c.body[0] != 0) argv.push_back(c.body);
    sim.reset(new Sim(Sim::Native(), argv[0], {argv.begin() + 1, argv.end()}, dir.path()));
    Host host(sim->wait_slave(kTimeoutMs));
    ASSERT_TRUE(host.write_all("\x04")) << sim->console();
  }
  // "+path=" asks for no file: none, not even one named " ", where the model ran.
  EXPECT_NE(access(dir.file(" ").c_str(), F_OK), 0) << "a file named \" \" was written";
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  std::string slave = sim->wait_slave(0);
  EXPECT_EQ(!slave.empty(), c.announces_a_pty) << sim->console();
  EXPECT_EQ(sim->console().find("FATAL"), std::string::npos) << sim->console();
  std::string expected_report =
      "default file: " + (c.writes_default_file ? slave : std::string("none")) + "\n";
  EXPECT_NE(sim->console().find(expected_report), std::string::npos)
      << "expected " << expected_report << sim->console();
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultPathFileTest, ::testing::ValuesIn(kDefaultCases),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Bytes both ways.

// Every byte value passes unchanged in each direction, and the slave is set
// raw before any host touches it.
TEST_F(PtySim, AllByteValuesPassRawBothWays) {
  start(R"(
    $pty_init(path);
    for (i = 0; i < 256; i = i + 1) $pty_send_byte(i);
    for (i = 0; i < 256; i = i + 1) begin
      get_byte;
      $write("%0d%s", b, i == 255 ? "\n" : " ");
    end
  )");
  Host host;
  open_slave(host);

  termios tio;
  ASSERT_EQ(tcgetattr(host.fd(), &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  // Raw mode made from the pty's own settings, not from zeros: a speed
  // and the control characters a client may read are there.
  EXPECT_NE(cfgetospeed(&tio), static_cast<speed_t>(B0));
  EXPECT_NE(tio.c_cc[VINTR], 0);

  EXPECT_EQ(host.read_exact(256, kTimeoutMs), all_byte_values());
  ASSERT_TRUE(host.write_all(all_byte_values()));
  expect_clean_exit();
  EXPECT_NE(sim_->console().find(as_decimal(all_byte_values()) + "\n"), std::string::npos)
      << sim_->console();
}

TEST_F(PtySim, PollsOneByteAtATimeAndSendsTheLowEightBits) {
  start(R"(
    $pty_init(path);
    $pty_send_byte(256);
    $pty_send_byte(8'h4F);
    $pty_send_byte(-1);
    $pty_send_byte('h141);
    get_byte;               $display("poll %0d %0d", b, v);
    get_byte;               $display("poll %0d %0d", b, v);
    $pty_poll_read(b, v);   $display("poll %0d %0d", b, v);
    $fflush;
    get_byte;               $display("zero %0d %0d", b, v);
  )");
  Host host;
  open_slave(host);
  EXPECT_EQ(host.read_exact(4, kTimeoutMs), std::string("\x00\x4f\xff\x41", 4));
  // The two bytes may reach the pty in one piece or two; either way they
  // come one per poll, and then the pty is empty.
  ASSERT_TRUE(host.write_all("AB"));
  ASSERT_NE(sim_->wait_line("poll", kTimeoutMs, 2), "") << sim_->console();
  ASSERT_TRUE(host.write_all(std::string(1, '\0')));
  expect_clean_exit();
  EXPECT_NE(sim_->console().find("poll 65 1\npoll 66 1\npoll 0 0\nzero 0 1\n"),
            std::string::npos)
      << sim_->console();
}

// Calls before $pty_init, and with too few or too many arguments, do
// nothing harmful: nothing is sent before a pty exists, a poll with one
// variable takes no byte, and arguments beyond those used are untouched.
TEST_F(PtySim, ArgumentCountsAndCallsBeforeInit) {
  start(R"(
    b = 99; v = 1;
    $pty_poll_read(b, v);       $display("before init: %0d %0d", b, v);
    $pty_send_byte(8'h21);
    $pty_send_byte;
    $pty_poll_read;
    $pty_init(path, "extra");
    $pty_send_byte(8'h42, 8'h43);
    get_byte;                   $display("first: %0d", b);
    b = 77;
    for (i = 0; i < 10; i = i + 1) $pty_poll_read(b);
                                $display("one variable: %0d", b);
    for (i = 0; i < 10; i = i + 1) $pty_poll_read(8'd1, 1'b0);
    c = 55;
    $pty_poll_read(b, v, c);    $display("three variables: %0d %0d %0d", b, v, c);
    i = $pty_can_send(1);
    i = $pty_open({path, ".more"}, "", "", "", "", "extra");
    $pty_send_byte(".");
    get_byte;
  )");
  Host host;
  open_slave(host);
  ASSERT_TRUE(host.write_all("XY"));
  EXPECT_EQ(host.read_exact(2, kTimeoutMs), "B.");
  ASSERT_TRUE(host.write_all("!"));
  expect_clean_exit();
  EXPECT_EQ(host.read_exact(1, 100), "");
  EXPECT_EQ(read_file(path_file()), sim_->wait_slave(0) + "\n");
  for (const char *line : {"before init: 0 0\n", "first: 88\n", "one variable: 77\n",
                           "three variables: 89 1 55\n"})
    EXPECT_NE(sim_->console().find(line), std::string::npos) << line << sim_->console();
  // Each call that does not do what it seems to is named once, at the start,
  // with its file and line.
  for (const auto &[call, message] : std::vector<std::pair<std::string, std::string>>{
           {"$pty_send_byte;", "$pty_send_byte takes (value): with 0 arguments this call does "
                               "nothing"},
           {"$pty_poll_read;", "$pty_poll_read takes (byte, valid): with 0 arguments this call "
                               "does nothing"},
           {"$pty_init(path, \"extra\")", "$pty_init takes ([path_file]): the argument after "
                                          "the first is ignored"},
           {"$pty_send_byte(8'h42, 8'h43)", "$pty_send_byte takes (value): the argument after "
                                            "the first is ignored"},
           {"$pty_poll_read(b);", "$pty_poll_read takes (byte, valid): with 1 argument this "
                                  "call does nothing"},
           {"$pty_poll_read(8'd1, 1'b0)", "$pty_poll_read (byte, valid): argument 1 is not a "
                                          "variable the task can write: this call takes no byte"},
           {"$pty_poll_read(b, v, c)", "$pty_poll_read takes (byte, valid): the argument after "
                                       "the second is ignored"},
           {"$pty_can_send(1)", "$pty_can_send takes no arguments: this one is ignored"},
           {"$pty_open({path", "$pty_open takes ([path_file[, link[, label[, tcp[, script]]]]]): the "
                               "argument after the fifth is ignored"}}) {
    std::string expected = "[VPI_PTY] " + where(dir_.file("tb.v"), call) + ": " + message + "\n";
    EXPECT_EQ(count_of(sim_->console(), expected), 1) << expected << sim_->console();
  }
}

// A number where the slave-path file's name belongs is said at the start.
TEST_F(PtySim, NumberAsThePathIsSaid) {
  start("$pty_init(42);");
  expect_clean_exit();
  EXPECT_NE(sim_->console().find("[VPI_PTY] " + where(dir_.file("tb.v"), "$pty_init(42)") +
                                 ": $pty_init ([path_file]): the slave-path file is a number, "
                                 "not a string: its bytes are taken as the file name\n"),
            std::string::npos)
      << sim_->console();
}

// A second $pty_init opens a new pair and republishes; the old pair stays
// open but the tasks use only the new one.
TEST_F(PtySim, SecondInitMovesToANewPair) {
  start(R"(
    $pty_init(path);
    $pty_send_byte("A");
    $pty_init(path);
    $pty_send_byte("B");
    get_byte; $display("got %0d", b);
  )");
  Host first, second;
  std::string first_slave = open_slave(first, 0);
  std::string second_slave = open_slave(second, 1);
  EXPECT_NE(first_slave, second_slave);
  EXPECT_EQ(second.read_exact(1, kTimeoutMs), "B");
  EXPECT_EQ(first.read_exact(1, kTimeoutMs), "A");
  ASSERT_TRUE(first.write_all("z"));
  ASSERT_TRUE(second.write_all("n"));
  expect_clean_exit();
  EXPECT_NE(sim_->console().find("got 110\n"), std::string::npos) << sim_->console();
  EXPECT_EQ(read_file(path_file()), second_slave + "\n");
}

// A host may close the slave and come back: bytes echoed while it was away
// wait in the pty for it.
TEST_F(PtySim, HostClosesAndReopensTheSlave) {
  start(R"(
    $pty_init(path);
    i = 0;
    forever begin
      get_byte;
      if (b == 4) $finish;
      $pty_send_byte(b);
      i = i + 1;
      $display("echoed %0d", i);
      $fflush;
    end
  )");
  Host host;
  std::string slave = open_slave(host);
  ASSERT_TRUE(host.write_all("one"));
  EXPECT_EQ(host.read_exact(3, kTimeoutMs), "one");
  host.close();

  ASSERT_TRUE(host.open(slave));
  ASSERT_TRUE(host.write_all("two"));
  host.close();
  ASSERT_NE(sim_->wait_line("echoed 6", kTimeoutMs), "") << sim_->console();

  ASSERT_TRUE(host.open(slave));
  EXPECT_EQ(host.read_exact(3, kTimeoutMs), "two");
  ASSERT_TRUE(host.write_all("\x04"));
  expect_clean_exit();
}

// Memcheck finds nothing wrong with any task at any argument count, before
// $pty_init, after it and after a second one.
TEST_F(PtySim, ValgrindCleanForEveryArgumentCount) {
  if (system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind missing";
  start(R"(
    for (i = 0; i < 3; i = i + 1) begin
      if (i == 1) $pty_init(path);
      if (i == 2) $pty_init(path, "extra");
      $pty_send_byte;
      $pty_send_byte(8'h41);
      $pty_send_byte(8'h42, 8'h43);
      $pty_poll_read;
      $pty_poll_read(b);
      $pty_poll_read(b, v);
      $pty_poll_read(b, v, c);
    end
    // The channel tasks too, on an open channel, channel 0 and a bad one.
    c = $pty_open({path, ".chan"}, {path, ".link"}, "label");
    for (i = 0; i < 3; i = i + 1) begin
      $pty_send_byte_on(c, 8'h44);
      $pty_poll_read_on(c, b, v);
      $pty_send_byte_on(0, 8'h44);
      $pty_poll_read_on(0, b, v);
      $pty_poll_read_on(9, b, v);
      $pty_poll_read_on(c, b);
    end
    $display("done");
  )",
        {"valgrind", "-q", "--error-exitcode=99"});
  expect_clean_exit();
  EXPECT_NE(sim_->console().find("done\n"), std::string::npos);
  EXPECT_EQ(sim_->console().find("Invalid"), std::string::npos) << sim_->console();
}

// No pty can be had: the FATAL line, no file, inert byte tasks, and the
// simulation goes on. /dev/null bound over /dev/ptmx in a private mount
// namespace makes openpty fail.
TEST_F(PtySim, OpenptyFailing) {
  if (geteuid() != 0 || system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and unshare -m to hide /dev/ptmx";
  // A file from an earlier run names a pty that is gone: it must not stay.
  { std::ofstream(path_file()) << "/dev/pts/999\n"; }
  start(R"(
    b = 9; v = 1;
    $pty_init(path);
    $pty_send_byte(8'h41);
    $pty_poll_read(b, v);
    $display("after: %0d %0d", b, v);
  )",
        {"unshare", "-m", "sh", "-c", "mount --bind /dev/null /dev/ptmx && exec \"$0\" \"$@\""});
  expect_clean_exit();
  EXPECT_NE(sim_->console().find("FATAL: openpty failed: "), std::string::npos)
      << sim_->console();
  EXPECT_EQ(sim_->console().find("[VPI_PTY]"), std::string::npos);
  EXPECT_NE(sim_->console().find("after: 0 0\n"), std::string::npos) << sim_->console();
  bool exists;
  read_file(path_file(), &exists);
  EXPECT_FALSE(exists);
}

}  // namespace

namespace {

// The $pty_init channel's own forms of the waiting and flow tasks:
// $pty_wait_host(0) returns at once and says nothing; $pty_wait_host(10)
// holds the run until a host opens the slave; $pty_can_send is 1 while the
// pty has room and 0 once it is full with no host reading.
TEST_F(PtySim, WaitHostAndCanSendOnTheInitChannel) {
  start(R"(
    $pty_init(path);
    $pty_wait_host(0);
    $display("after a wait of 0 at %0t", $time);
    $pty_wait_host(10);
    $display("can send: %0d", $pty_can_send);
    i = 0;
    while ($pty_can_send && i < 100000) begin
      $pty_send_byte(8'h41);
      i = i + 1;
    end
    $display("full after %0d bytes, can send: %0d", i, $pty_can_send);
  )");
  std::string slave = sim_->wait_slave(kTimeoutMs);
  ASSERT_NE(slave, "") << sim_->console();
  ASSERT_NE(sim_->wait_line("[VPI_PTY] waiting up to 10 s for a host to open " + slave,
                            kTimeoutMs),
            "")
      << sim_->console();
  // Still held: nothing after the wait runs while no host is there.
  EXPECT_EQ(sim_->wait_line("can send:", 300), "") << sim_->console();
  Host host(slave);
  ASSERT_TRUE(host.is_open());
  std::string full = sim_->wait_line("full after ", kTimeoutMs);
  host.close();
  expect_clean_exit();
  const std::string &console = sim_->console();
  EXPECT_NE(console.find("after a wait of 0 at 0\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("waiting up to 0 s"), std::string::npos) << console;
  EXPECT_NE(console.find("can send: 1\n"), std::string::npos) << console;
  int count = 0, can = -1;
  ASSERT_EQ(sscanf(full.c_str(), "full after %d bytes, can send: %d", &count, &can), 2) << full;
  EXPECT_EQ(can, 0) << full;
  EXPECT_GT(count, 1000) << full;
  EXPECT_LT(count, 100000) << full;
}

}  // namespace

namespace {

// The start-up check of the channel tasks: the valid output of
// $pty_poll_read_on, a part of a net passed as an output, and a number as
// $pty_open's path are each named once.
TEST(StartUpChecks, ChannelTasksAndPartsOfNets) {
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_source(dir, "tb", R"(
module tb;
  wire [7:0] w = 8'h00;
  reg [7:0] b;
  reg v;
  integer ch;
  initial begin
    ch = $pty_open(42);
    $pty_poll_read_on(ch, b, 1'b0);
    $pty_poll_read(w[3:0], v);
    $finish;
  end
endmodule
)", &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {}, {}, dir.path());
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  const std::string file = dir.file("tb.v");
  for (const auto &[call, message] : std::vector<std::pair<std::string, std::string>>{
           {"$pty_open(42)", "$pty_open ([path_file[, link[, label[, tcp[, script]]]]]): the slave-path "
                             "file is a number, not a string: its bytes are taken as the file "
                             "name"},
           {"$pty_poll_read_on(ch, b, 1'b0)",
            "$pty_poll_read_on (chan, byte, valid): argument 3 is not a variable the task can "
            "write: this call takes no byte"},
           {"$pty_poll_read(w[3:0], v)", "$pty_poll_read (byte, valid): argument 1 is not a "
                                         "variable the task can write: this call takes no byte"}}) {
    std::string expected = "[VPI_PTY] " + where(file, call) + ": " + message + "\n";
    EXPECT_EQ(count_of(sim.console(), expected), 1) << expected << sim.console();
  }
}

}  // namespace

namespace {

// A second $pty_init starts the count of dropped bytes afresh: the new pty
// says it is full when it fills, and the count at exit is its own.
TEST_F(PtySim, DroppedCountStartsAfreshWithANewPair) {
  start(R"(
    $pty_init(path);
    for (i = 0; i < 25000; i = i + 1) $pty_send_byte(8'h41);
    $pty_init(path);
    for (i = 0; i < 25000; i = i + 1) $pty_send_byte(8'h42);
  )");
  expect_clean_exit();
  std::string first = sim_->wait_slave(0, 0), second = sim_->wait_slave(0, 1);
  const std::string &console = sim_->console();
  for (const std::string &slave : {first, second})
    EXPECT_EQ(count_of(console, "[VPI_PTY] " + slave + " is full (no host reads it)"), 1)
        << console;
  // The pty holds 20480; the rest of this pair's 25000 were dropped.
  EXPECT_NE(console.find("[VPI_PTY] " + std::to_string(25000 - 20480) + " bytes sent to " +
                         second + " were dropped"),
            std::string::npos)
      << console;
}

}  // namespace
