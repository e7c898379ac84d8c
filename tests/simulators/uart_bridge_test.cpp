// The pty_uart bridge in real simulations, and the examples driven by real
// serial clients: pyserial, socat and picocom.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 30000;

// Compiles a testbench around the bridge and the example design's UART,
// with `params` (NAME=VALUE) set on the top module `top` and PATH_FILE set
// to dir/slave. The bridge comes last, so that the testbench's `timescale
// covers it, unless `bridge_first`. Returns the .vvp file, or "" with the
// log in `log`.
std::string compile_uart_tb(const TempDir &dir, const std::string &top,
                            const std::string &testbench,
                            const std::vector<std::string> &params, std::string *log,
                            bool bridge_first = false) {
  const std::string src = source_dir();
  std::vector<std::string> flags = {"-Wno-timescale",
                                    "-P" + top + ".PATH_FILE=\"" + dir.file("slave") + "\""};
  for (const auto &p : params) flags.push_back("-P" + top + "." + p);
  std::vector<std::string> sources = {testbench, src + "/tests/tb/break_echo.v",
                                      src + "/examples/uart/upcase.v",
                                      src + "/examples/uart/uart_rx.v",
                                      src + "/examples/uart/uart_tx.v"};
  if (bridge_first)
    sources.insert(sources.begin(), src + "/hdl/pty_uart.v");
  else
    sources.push_back(src + "/hdl/pty_uart.v");
  std::string vvp_file = dir.file(top + ".vvp");
  return compile(sources, vvp_file, log, flags) ? vvp_file : "";
}

// The names in a directory, sorted, one per line.
std::string listing(const std::string &dir) {
  std::string names;
  FILE *ls = popen(("ls -A " + dir).c_str(), "r");
  char buf[512];
  while (ls && fgets(buf, sizeof buf, ls)) names += buf;
  if (ls) pclose(ls);
  return names;
}

bool have(const char *command) {
  return system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

// ---------------------------------------------------------------------------
// Round trips through a design's UART at several bit timings.

struct Timing {
  int bridge_clks_per_bit;
  int design_clks_per_bit;
  int bytes;
};

void PrintTo(const Timing &t, std::ostream *os) {
  *os << "bridge " << t.bridge_clks_per_bit << ", design " << t.design_clks_per_bit;
}

class UartRoundTrip : public ::testing::TestWithParam<Timing> {};

// Random bytes, all sent at once, go host -> bridge -> design's UART
// receiver -> design's UART transmitter -> bridge -> host unchanged.
TEST_P(UartRoundTrip, RandomBytesComeBackUnchanged) {
  const Timing t = GetParam();
  TempDir dir;
  std::string log;
  std::string vvp_file = compile_uart_tb(
      dir, "uart_loop_tb", source_dir() + "/tests/tb/uart_loop_tb.v",
      {"CLKS_PER_BIT=" + std::to_string(t.bridge_clks_per_bit),
       "DESIGN_CLKS_PER_BIT=" + std::to_string(t.design_clks_per_bit)},
      &log);
  ASSERT_FALSE(vvp_file.empty()) << log;

  std::mt19937 random(1234 + t.bridge_clks_per_bit);
  std::string bytes;
  for (int i = 0; i < t.bytes; ++i) bytes += static_cast<char>(random() & 0xFF);

  Sim sim(vvp_file, {});
  Host host;
  ASSERT_TRUE(host.open(sim.wait_slave(kTimeoutMs))) << sim.console();
  ASSERT_TRUE(host.write_all(bytes));
  std::string back = host.read_exact(bytes.size(), kTimeoutMs);
  EXPECT_EQ(as_decimal(back), as_decimal(bytes));
  sim.wait_exit(0);  // ends it: the console, whose warnings are flushed at once, is then complete
  EXPECT_EQ(sim.console().find("framing error"), std::string::npos) << sim.console();
}

INSTANTIATE_TEST_SUITE_P(Timings, UartRoundTrip,
                         ::testing::Values(Timing{4, 4, 300}, Timing{7, 7, 300},
                                           Timing{16, 16, 300}, Timing{87, 87, 300},
                                           // A design clocked 1% fast.
                                           Timing{87, 86, 300},
                                           // A design clocked 1% slow: the bridge sends
                                           // faster than the design's one-byte buffer
                                           // echoes, so few enough bytes not to overrun it.
                                           Timing{86, 87, 60}),
                         [](const auto &info) {
                           return "Bridge" + std::to_string(info.param.bridge_clks_per_bit) +
                                  "Design" + std::to_string(info.param.design_clks_per_bit);
                         });

std::string line_driver_tb() { return source_dir() + "/tests/tb/line_driver_tb.v"; }

// The line driver under vvp, with the bridge compiled after the
// testbench's `timescale: it sleeps while idle, and the line's changes at
// falling edges wake it between clocks.
const char kVvpBridgeLast[] = "vvp, bridge last";

// The line driver under vvp (null, or kVvpBridgeLast) or as a model (see
// start_model; with its slave-path file slave.pty and its transcript
// transcript.log).
class LineDriver : public ::testing::TestWithParam<const char *> {
 protected:
  // The model the test runs, null for vvp.
  const char *model() const { return GetParam() == kVvpBridgeLast ? nullptr : GetParam(); }
  // Starts it in `dir`, under vvp with `params` on line_driver_tb; with the
  // transcript in dir/transcript.log. Null when the model was not built.
  std::unique_ptr<Sim> start(const TempDir &dir, std::vector<std::string> params,
                             const std::vector<std::string> &plusargs) {
    if (model()) return start_model(model(), plusargs, dir.path());
    std::string log;
    // By default the bridge is compiled before the testbench's `timescale,
    // where $time in the bridge would read 0, and the bridge cannot sleep.
    params.push_back("LOG_FILE=\"" + dir.file("transcript.log") + "\"");
    std::string vvp_file = compile_uart_tb(dir, "line_driver_tb", line_driver_tb(), params, &log,
                                           /*bridge_first=*/GetParam() != kVvpBridgeLast);
    EXPECT_FALSE(vvp_file.empty()) << log;
    return std::make_unique<Sim>(vvp_file, plusargs, std::vector<std::string>{}, dir.path());
  }
};

#define START_LINE_DRIVER(sim, dir, params, plusargs)                          \
  std::unique_ptr<Sim> sim = start(dir, params, plusargs);                     \
  if (!sim) GTEST_SKIP() << GetParam() << " not built (is verilator installed?)"

// A one-clock glitch is no byte, and a frame whose stop bit is low is
// dropped, from the host and the transcript alike, with one warning that
// names the true time and shows at once, even through a pipe. The good
// frame after both goes through, and so does a frame whose bits hold their
// level only around the sampling edge.
TEST_P(LineDriver, GlitchFramingErrorAndNarrowFrame) {
  TempDir dir;
  START_LINE_DRIVER(sim, dir, {}, {});
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  // The simulation waits for a host byte, so the warning must not be
  // waiting in a buffer for its end.
  std::string warning = sim->wait_line(
      "pty_uart " + instance_name(model(), "line_driver_tb.bridge") + ": framing error",
      kTimeoutMs);
  ASSERT_NE(warning, "") << sim->console();
  EXPECT_EQ(as_decimal(host.read_exact(3, 1000)), as_decimal("A\x96"));
  ASSERT_TRUE(host.write_all("x"));
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();

  EXPECT_NE(warning.find(byte_text(model(), 0x55) +
                         " dropped (not sent to the host, not in the transcript)"),
            std::string::npos)
      << warning;
  EXPECT_EQ(read_file(dir.file("transcript.log")), "A\x96");
  double at = 0;
  char unit[8] = "";
  ASSERT_EQ(sscanf(warning.c_str() + warning.find("at time "), "at time %lf %7[a-z]:", &at, unit),
            2)
      << warning;
  // The time carries its unit; the bad frame's stop bit is about 1.2 us
  // into the run.
  if (std::string(unit) == "us") at *= 1000;
  else EXPECT_STREQ(unit, "ns") << warning;
  EXPECT_GT(at, 1000) << warning;
  EXPECT_LT(at, 1500) << warning;
  EXPECT_EQ(sim->console().find("framing error", sim->console().find("framing error") + 1),
            std::string::npos)
      << sim->console();
}

// The warning's time is right whatever `timescale the bridge is compiled
// under: its unit (not its precision), scaled the right way for units that
// are not a power of 1000, shown in the largest unit in which it is 1 or
// more. The bad frame's stop bit is about 1.2 us into the run.
class WarningTime : public ::testing::TestWithParam<const char *> {};

TEST_P(WarningTime, CarriesTheRightUnit) {
  TempDir dir;
  const std::string timescale = dir.file("timescale.v");
  { std::ofstream(timescale) << "`timescale " << GetParam() << "\n"; }
  std::string log, vvp_file = dir.file("tb.vvp");
  ASSERT_TRUE(compile({timescale, source_dir() + "/hdl/pty_uart.v", line_driver_tb()}, vvp_file,
                      &log, {"-Wno-timescale", "-Pline_driver_tb.PATH_FILE=\"" + dir.file("slave") + "\""}))
      << log;
  Sim sim(vvp_file, {});
  std::string warning = sim.wait_line("pty_uart line_driver_tb.bridge: framing error", kTimeoutMs);
  ASSERT_NE(warning, "") << sim.console();
  double at = 0;
  char unit[8] = "";
  ASSERT_EQ(sscanf(warning.c_str() + warning.find("at time "), "at time %lf %7[a-z]:", &at, unit),
            2)
      << warning;
  EXPECT_STREQ(unit, "us") << warning;
  EXPECT_GT(at, 1.0) << warning;
  EXPECT_LT(at, 1.5) << warning;
}

INSTANTIATE_TEST_SUITE_P(Timescales, WarningTime,
                         ::testing::Values("1ns / 1ps", "10ns / 1ns", "100ps / 1ps", "1us / 1ns",
                                           "1s / 1ns"),
                         [](const auto &info) {
                           std::string name;
                           for (const char *c = info.param; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Bytes from the host leave on serial_out back to back: start bit to start
// bit is exactly one character time. 0xFF makes only the start bits fall.
TEST_P(LineDriver, BackToBackFramesOnSerialOut) {
  const int clks_per_bit = 8, frames = 6;
  TempDir dir;
  START_LINE_DRIVER(sim, dir, {"CLKS_PER_BIT=" + std::to_string(clks_per_bit)},
                    {"+frames=" + std::to_string(frames)});
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  ASSERT_TRUE(host.write_all(std::string(frames, '\xff')));
  EXPECT_EQ(host.read_exact(1, kTimeoutMs), "A");
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();

  std::vector<long> starts;
  std::istringstream lines(sim->console());
  std::string line;
  long clock;
  while (std::getline(lines, line))
    if (sscanf(line.c_str(), "start bit at clock %ld", &clock) == 1) starts.push_back(clock);
  ASSERT_EQ(starts.size(), static_cast<size_t>(frames)) << sim->console();
  for (int k = 1; k < frames; ++k)
    EXPECT_EQ(starts[k] - starts[k - 1], 10 * clks_per_bit) << "frame " << k << "\n"
                                                            << sim->console();
}

INSTANTIATE_TEST_SUITE_P(Simulators, LineDriver,
                         ::testing::Values(nullptr, kVvpBridgeLast, "line_driver_verilator",
                                           "line_driver_classic", "ghdl:line_driver_tb"),
                         [](const auto &info) {
                           return info.param == kVvpBridgeLast ? std::string("VvpBridgeLast")
                                                               : simulator_name(info.param);
                         });

// A bit timing the bridge cannot sample, one whose character time does not
// fit an integer, or a frame format it does not know stops the run at once
// with exit status 1 and opens no pty, instead of spinning at time 0
// (tests/tb/bad_settings_tb.v).
struct BadSetting {
  const char *name;
  std::vector<std::string> parameters;  // NAME=VALUE on bad_settings_tb
  std::string said;
  // A model (see start_model), which takes the parameters as plusargs: the
  // Verilator one is built with CLKS 214748365. Null: vvp.
  const char *model = nullptr;
};

void PrintTo(const BadSetting &b, std::ostream *os) { *os << b.name; }

class BadSettings : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettings, FailTheRunAtOnce) {
  const BadSetting &b = GetParam();
  TempDir dir;
  std::unique_ptr<Sim> sim;
  if (b.model) {
    std::vector<std::string> plusargs;
    for (const auto &p : b.parameters) plusargs.push_back("+" + p);
    sim = start_model(b.model, plusargs, dir.path());
    if (!sim) GTEST_SKIP() << b.model << " not built";
  } else {
    std::string log, vvp_file = dir.file("bad.vvp");
    std::vector<std::string> flags;
    for (const auto &p : b.parameters) flags.push_back("-Pbad_settings_tb." + p);
    ASSERT_TRUE(compile({source_dir() + "/tests/tb/bad_settings_tb.v", source_dir() + "/hdl/pty_uart.v"},
                        vvp_file, &log, flags))
        << log;
    sim = std::make_unique<Sim>(vvp_file, std::vector<std::string>{}, std::vector<std::string>{},
                                dir.path());
  }
  EXPECT_EQ(sim->wait_exit(10000), 1) << sim->console();
  EXPECT_NE(sim->console().find(b.said), std::string::npos) << b.said << "\n" << sim->console();
  // Nor does the good bridge beside it open its pty, or publish one.
  EXPECT_EQ(sim->console().find("Opened PTY"), std::string::npos) << sim->console();
  struct stat st;
  EXPECT_NE(lstat(dir.file("good.pty").c_str(), &st), 0) << "a path file was written";
  EXPECT_NE(lstat(dir.file("good").c_str(), &st), 0) << "a link was made";
}

const char kClks[] = "CLKS_PER_BIT must be a number from 4 to 100000000, not ";
const char kGhdlBadSettings[] = "ghdl:bad_settings_tb";

INSTANTIATE_TEST_SUITE_P(
    Values, BadSettings,
    ::testing::Values(
        BadSetting{"Three", {"CLKS=3"}, std::string(kClks) + "3"},
        BadSetting{"Negative", {"CLKS=-5"}, std::string(kClks) + "-5"},
        BadSetting{"XFromDivisionByZero", {"CLKS=100", "DIVISOR=0"}, std::string(kClks) + "x"},
        BadSetting{"CharacterTimeOverflows", {"CLKS=214748365"}, std::string(kClks) + "214748365"},
        BadSetting{"CharacterTimeOverflowsUnderVerilator", {}, std::string(kClks) + "214748365",
                   "bad_settings_verilator"},
        BadSetting{"NineDataBits", {"DATA_BITS=9"}, "DATA_BITS must be 5, 6, 7 or 8, not 9"},
        BadSetting{"FourDataBits", {"DATA_BITS=4"}, "DATA_BITS must be 5, 6, 7 or 8, not 4"},
        BadSetting{"ParityMisspelt", {"PARITY=\"evn\""},
                   "PARITY must be \"none\", \"even\", \"odd\", \"mark\" or \"space\", not \"evn\""},
        BadSetting{"ThreeStopBits", {"STOP_BITS=3"}, "STOP_BITS must be 1 or 2, not 3"},
        BadSetting{"PassTextTooLong", {"PASS_TEXT=\"" + std::string(65, 'p') + "\""},
                   "PASS_TEXT has 65 characters; it may have 64 at most"},
        BadSetting{"FailTextTooLong", {"FAIL_TEXT=\"" + std::string(70, 'f') + "\""},
                   "FAIL_TEXT has 70 characters; it may have 64 at most"},
        BadSetting{"LogTimeTwo", {"LOG_TIME=2"}, "LOG_TIME must be 0 or 1, not 2"},
        BadSetting{"LogInputTwo", {"LOG_INPUT=2"}, "LOG_INPUT must be 0 or 1, not 2"},
        // The same under GHDL, with VHDL's generic values.
        BadSetting{"ThreeUnderGhdl", {"CLKS=3"}, std::string(kClks) + "3", kGhdlBadSettings},
        BadSetting{"CharacterTimeOverflowsUnderGhdl", {"CLKS=214748365"},
                   std::string(kClks) + "214748365", kGhdlBadSettings},
        BadSetting{"NineDataBitsUnderGhdl", {"DATA_BITS=9"}, "DATA_BITS must be 5, 6, 7 or 8, not 9",
                   kGhdlBadSettings},
        BadSetting{"ParityMisspeltUnderGhdl", {"PARITY=evn"},
                   "PARITY must be \"none\", \"even\", \"odd\", \"mark\" or \"space\", not \"evn\"",
                   kGhdlBadSettings},
        BadSetting{"ThreeStopBitsUnderGhdl", {"STOP_BITS=3"}, "STOP_BITS must be 1 or 2, not 3",
                   kGhdlBadSettings},
        BadSetting{"FourDataBitsUnderGhdl", {"DATA_BITS=4"}, "DATA_BITS must be 5, 6, 7 or 8, not 4",
                   kGhdlBadSettings},
        BadSetting{"PassTextTooLongUnderGhdl", {"PASS_TEXT=" + std::string(65, 'p')},
                   "PASS_TEXT has 65 characters; it may have 64 at most", kGhdlBadSettings},
        BadSetting{"FailTextTooLongUnderGhdl", {"FAIL_TEXT=" + std::string(70, 'f')},
                   "FAIL_TEXT has 70 characters; it may have 64 at most", kGhdlBadSettings},
        BadSetting{"LogTimeTwoUnderGhdl", {"LOG_TIME=2"}, "LOG_TIME must be 0 or 1, not 2",
                   kGhdlBadSettings}),
    [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The transcript of what the design printed.

// The design prints its banner before any host is there, then answers the
// host. The transcript holds exactly the bytes the host received, in order,
// each line as soon as its newline has come, with the console mirror on or
// off; the mirror shows the design's lines.
class Transcript : public ::testing::TestWithParam<bool> {};

TEST_P(Transcript, HoldsWhatTheHostReceived) {
  const bool mirror = GetParam();
  TempDir dir;
  std::string log;
  const std::string transcript = dir.file("transcript.log");
  std::string vvp_file = compile_uart_tb(
      dir, "banner_tb", source_dir() + "/tests/tb/banner_tb.v",
      {"LOG_FILE=\"" + transcript + "\"", std::string("LOG_TO_CONSOLE=") + (mirror ? "1" : "0")},
      &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  // An earlier, longer transcript goes, tail and all.
  { std::ofstream(transcript) << std::string(1000, 'o') << "\n"; }
  Sim sim(vvp_file, {});
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_NE(slave, "") << sim.console();
  // The whole banner is sent, and flushed at its newline, before the host
  // comes, while the run goes on.
  const std::string banner = "Hello from the design\r\n";
  if (mirror) {
    ASSERT_NE(sim.wait_line("[banner_tb.bridge] Hello from the design", kTimeoutMs), "")
        << sim.console();
  }
  for (int i = 0; i < 500 && read_file(transcript) != banner; ++i) usleep(10000);
  EXPECT_EQ(read_file(transcript), banner);

  Host host;
  ASSERT_TRUE(host.open(slave));
  std::string request("hi \x00\x7f\xff there\r\n", 14);
  ASSERT_TRUE(host.write_all(request));
  std::string expected = banner + std::string("HI \x00\x7f\xff THERE\r\n", 14);
  std::string received = host.read_exact(expected.size(), kTimeoutMs);
  EXPECT_EQ(as_decimal(received), as_decimal(expected));
  ASSERT_TRUE(host.write_all("\x04"));
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_EQ(as_decimal(read_file(transcript)), as_decimal(received));
  EXPECT_EQ(sim.console().find("[banner_tb.bridge] Hello from the design\n") != std::string::npos,
            mirror)
      << sim.console();
}

INSTANTIATE_TEST_SUITE_P(Mirror, Transcript, ::testing::Values(true, false),
                         [](const auto &info) {
                           return std::string(info.param ? "MirrorOn" : "MirrorOff");
                         });

// The console mirror's lines, as the design printed them: a long line in
// pieces of 256 characters, a CR before the newline dropped (and no empty
// line after a line of exactly 256), each line free of the one before.
struct MirrorCase {
  const char *name;
  int letters;  // then "DONE", its end of line, then "BYE\n"
  bool crlf;
  bool blank;          // an empty line before "BYE"
  const char *model;   // a model of the line driver (see start_model); null: vvp
};

void PrintTo(const MirrorCase &c, std::ostream *os) { *os << c.name; }

class ConsoleMirror : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(ConsoleMirror, ShowsEachLineOnce) {
  const MirrorCase &c = GetParam();
  TempDir dir;
  std::vector<std::string> plusargs = {"+trailer=" + std::to_string(c.letters), "+bye"};
  if (c.crlf) plusargs.push_back("+crlf");
  if (c.blank) plusargs.push_back("+blank");
  std::unique_ptr<Sim> sim;
  if (c.model) {
    sim = start_model(c.model, plusargs, dir.path());
    if (!sim) GTEST_SKIP() << c.model << " not built";
  } else {
    std::string log;
    std::string vvp_file =
        compile_uart_tb(dir, "line_driver_tb", line_driver_tb(), {"LOG_TO_CONSOLE=1"}, &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    sim = std::make_unique<Sim>(vvp_file, plusargs);
  }
  Host host;
  ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
  ASSERT_TRUE(host.write_all("g"));
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();

  std::string first;
  for (int i = 0; i < c.letters; ++i) first += static_cast<char>('a' + i % 26);
  first += "DONE";
  std::vector<std::string> expected;
  for (size_t at = 0; at < first.size(); at += 256) expected.push_back(first.substr(at, 256));
  if (c.blank) expected.push_back("");
  expected.push_back("BYE");
  std::vector<std::string> shown;
  std::istringstream lines(sim->console());
  const std::string prefix = "[" + instance_name(c.model, "line_driver_tb.bridge") + "] ";
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) shown.push_back(line.substr(prefix.size()));
  EXPECT_EQ(shown, expected) << sim->console();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleMirror,
    ::testing::Values(MirrorCase{"Short", 10, false, false, nullptr},
                      MirrorCase{"LongInTwoPieces", 300, false, false, nullptr},
                      MirrorCase{"Exactly256EndingInCrLf", 252, true, false, nullptr},
                      MirrorCase{"EmptyLine", 3, false, true, nullptr},
                      MirrorCase{"EmptyLineUnderVerilator", 3, false, true, "line_driver_verilator"},
                      MirrorCase{"LongInTwoPiecesUnderGhdl", 300, false, false,
                                 "ghdl:line_driver_tb"},
                      MirrorCase{"Exactly256EndingInCrLfUnderGhdl", 252, true, false,
                                 "ghdl:line_driver_tb"},
                      MirrorCase{"EmptyLineUnderGhdl", 3, false, true, "ghdl:line_driver_tb"},
                      MirrorCase{"EmptyLineUnderVerilatorClassic", 3, false, true,
                                 "line_driver_classic"}),
    [](const auto &info) { return info.param.name; });

// The transcript is current: a line the design has not ended yet is in
// the file while the run goes on.
TEST(Transcript, HoldsAnUnfinishedLineDuringTheRun) {
  TempDir dir;
  std::string log;
  const std::string transcript = dir.file("transcript.log");
  std::string vvp_file = compile_uart_tb(dir, "banner_tb", source_dir() + "/tests/tb/banner_tb.v",
                                         {"LOG_FILE=\"" + transcript + "\""}, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {});
  Host host;
  ASSERT_TRUE(host.open(sim.wait_slave(kTimeoutMs))) << sim.console();
  EXPECT_EQ(host.read_until('\n', kTimeoutMs), "Hello from the design\r\n");
  ASSERT_TRUE(host.write_all("login: "));
  EXPECT_EQ(host.read_exact(7, kTimeoutMs), "LOGIN: ");
  const std::string expected = "Hello from the design\r\nLOGIN: ";
  for (int i = 0; i < 500 && read_file(transcript) != expected; ++i) usleep(10000);
  EXPECT_EQ(read_file(transcript), expected);
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

// A transcript that cannot be written is said once, with the reason, and
// the run goes on.
struct UnwritableTranscript {
  const char *name;
  std::string (*path)(const TempDir &dir);
  const char *reason;
};

void PrintTo(const UnwritableTranscript &u, std::ostream *os) { *os << u.name; }

class TranscriptError : public ::testing::TestWithParam<UnwritableTranscript> {};

TEST_P(TranscriptError, IsSaidOnceWithTheReason) {
  const UnwritableTranscript &u = GetParam();
  TempDir dir;
  std::string log;
  const std::string path = u.path(dir);
  std::string vvp_file = compile_uart_tb(dir, "banner_tb", source_dir() + "/tests/tb/banner_tb.v",
                                         {"LOG_FILE=\"" + path + "\""}, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {});
  Host host;
  ASSERT_TRUE(host.open(sim.wait_slave(kTimeoutMs))) << sim.console();
  EXPECT_EQ(host.read_until('\n', kTimeoutMs), "Hello from the design\r\n");
  ASSERT_TRUE(host.write_all("more\n"));
  EXPECT_EQ(host.read_until('\n', kTimeoutMs), "MORE\n");
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  const std::string said = "[VPI_PTY] cannot write the transcript " + path + ": " + u.reason + "\n";
  size_t at = sim.console().find(said);
  EXPECT_NE(at, std::string::npos) << said << sim.console();
  EXPECT_EQ(sim.console().find("cannot write the transcript", at + said.size()), std::string::npos)
      << sim.console();
}

INSTANTIATE_TEST_SUITE_P(
    Files, TranscriptError,
    ::testing::Values(
        UnwritableTranscript{"NoSuchFolder",
                             [](const TempDir &dir) { return dir.file("missing/soc.log"); },
                             "No such file or directory"},
        UnwritableTranscript{"DiskFull", [](const TempDir &) { return std::string("/dev/full"); },
                             "No space left on device; the rest of it is lost"}),
    [](const auto &info) { return info.param.name; });

// Without LOG_FILE the bridge writes no file: the run's directory holds
// only what the test put there and the slave-path file.
TEST(Transcript, NoFileUnlessNamed) {
  TempDir dir;
  std::string log;
  std::string vvp_file =
      compile_uart_tb(dir, "banner_tb", source_dir() + "/tests/tb/banner_tb.v", {}, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  std::string before = listing(dir.path());
  Sim sim(vvp_file, {}, {}, dir.path());
  Host host;
  ASSERT_TRUE(host.open(sim.wait_slave(kTimeoutMs))) << sim.console();
  EXPECT_EQ(host.read_until('\n', kTimeoutMs), "Hello from the design\r\n");
  ASSERT_TRUE(host.write_all("\x04"));
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_EQ(listing(dir.path()), before + "slave\n");
  EXPECT_EQ(sim.console().find("[banner_tb.bridge]"), std::string::npos) << sim.console();
}

// While nothing comes from the host, the bridge reads the pty at most once
// per character time, and, once a read found nothing, not again for a
// quarter millisecond of wall time: counted as the module's one-byte reads
// under strace. A fast Verilator model runs thousands of character times
// in that interval; vvp runs a few. 
struct IdleRun {
  const char *model;  // see start_model; null: vvp
  int characters;     // the run's length in character times of 160 clocks
};

void PrintTo(const IdleRun &r, std::ostream *os) { *os << simulator_name(r.model); }

class IdlePolls : public ::testing::TestWithParam<IdleRun> {};

TEST_P(IdlePolls, AtMostOncePerCharacterTimeAndPacedInWallTime) {
  if (!have("strace")) GTEST_SKIP() << "strace missing";
  const IdleRun &r = GetParam();
  const int clks_per_bit = 16;
  TempDir dir;
  std::string trace = dir.file("trace");
  std::vector<std::string> strace = {"strace", "-f", "-o", trace, "-e", "trace=read"};
  std::vector<std::string> plusargs = {"+clocks=" + std::to_string(10 * clks_per_bit * r.characters)};
  std::unique_ptr<Sim> sim;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (r.model) {
    std::vector<std::string> command = model_command(r.model, plusargs);
    if (command.empty()) GTEST_SKIP() << r.model << " not built";
    strace.insert(strace.end(), command.begin(), command.end());
    sim = std::make_unique<Sim>(Sim::Native(), strace[0],
                                std::vector<std::string>(strace.begin() + 1, strace.end()),
                                dir.path());
  } else {
    std::string log;
    std::string vvp_file = compile_uart_tb(
        dir, "uart_loop_tb", source_dir() + "/tests/tb/uart_loop_tb.v",
        {"CLKS_PER_BIT=" + std::to_string(clks_per_bit)}, &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    sim = std::make_unique<Sim>(vvp_file, plusargs, strace);
  }
  ASSERT_EQ(sim->wait_exit(120000), 0) << sim->console();
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;

  int polls = count_empty_polls(trace);
  EXPECT_GE(polls, 1);
  EXPECT_LE(polls, r.characters + 1);
  EXPECT_LE(polls, seconds / 250e-6 + 2) << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Simulators, IdlePolls,
                         ::testing::Values(IdleRun{nullptr, 1000},
                                           IdleRun{"uart_loop_classic", 62500},
                                           IdleRun{"ghdl:uart_loop_tb", 20000}),
                         [](const auto &info) { return simulator_name(info.param.model); });

// ---------------------------------------------------------------------------
// Real serial clients against the examples.

std::string uart_example(const TempDir &dir, std::string *log) {
  return compile_uart_tb(dir, "uart_tb", source_dir() + "/examples/uart/uart_tb.v", {}, log);
}

TEST(Clients, PyserialTalksToTheUartExample) {
  if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
  TempDir dir;
  std::string log;
  std::string vvp_file = uart_example(dir, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {});
  std::string output;
  EXPECT_EQ(run_pyserial_upcase(dir.file("slave"), &output), 0) << output;
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("Ctrl-D received"), std::string::npos) << sim.console();
}

TEST(Clients, SocatTalksToTheEchoExample) {
  if (!have("socat")) GTEST_SKIP() << "socat missing";
  TempDir dir;
  Sim sim(build_dir() + "/echo_tb.vvp", {"+path=" + dir.file("slave")});
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_FALSE(slave.empty()) << sim.console();

  // socat sends its input into the slave and prints what comes back until
  // a second after its input ends.
  std::string command = "printf 'socat: \\001\\r\\n over the pty\\n' | socat -t 1 - FILE:" +
                        slave + ",rawer,nonblock 2>&1";
  FILE *client = popen(command.c_str(), "r");
  ASSERT_NE(client, nullptr);
  std::string output;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, client)) > 0) output.append(buf, n);
  EXPECT_EQ(pclose(client), 0) << output;
  EXPECT_EQ(output, "socat: \x01\r\n over the pty\n");

  Host host(slave);
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

// The README's recipe for a host elsewhere: socat serves the slave on a
// TCP port of the loopback address, and pyserial talks through a
// socket:// URL.
TEST(Clients, PyserialOverTcpThroughSocat) {
  if (!have("socat")) GTEST_SKIP() << "socat missing";
  if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
  TempDir dir;
  std::string log;
  std::string vvp_file = uart_example(dir, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {});
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_FALSE(slave.empty()) << sim.console();

  // A port that was free a moment ago.
  int free_port = 0;
  ASSERT_EQ(close(listen_on_loopback(&free_port)), 0);
  std::string port = std::to_string(free_port);

  int socat_out;
  pid_t socat = spawn({"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                       "FILE:" + slave + ",rawer"},
                      &socat_out);
  ASSERT_GT(socat, 0);
  const char client[] = R"(
import sys, time, serial
for attempt in range(200):
    try:
        port = serial.serial_for_url("socket://127.0.0.1:" + sys.argv[1], timeout=10)
        break
    except serial.SerialException:
        time.sleep(0.05)
port.write(b"over tcp\n")
print(port.readline())
port.write(b"\x04")
time.sleep(0.2)
)";
  std::string output;
  EXPECT_EQ(run_command({"/usr/bin/python3", "-c", client, port}, &output), 0) << output;
  EXPECT_EQ(output, "b'OVER TCP\\n'\n");
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  close(socat_out);
}

// A terminal program in a tmux session of its own, typed into and read off
// the screen as a person would.
class Tmux {
 public:
  explicit Tmux(const std::string &command)
      : tmux_("tmux -L vpi_pty_test_" + std::to_string(getpid()) + " ") {
    started_ = system((tmux_ + "new-session -d -x 100 -y 30 '" + command + "'").c_str()) == 0;
  }
  ~Tmux() { system((tmux_ + "kill-server 2>/dev/null").c_str()); }
  bool started() const { return started_; }
  // The screen once it shows `text`, or as it is after ten seconds.
  std::string screen_showing(const std::string &text) {
    std::string screen;
    for (int i = 0; i < 200 && screen.find(text) == std::string::npos; ++i) {
      usleep(50 * 1000);
      FILE *pane = popen((tmux_ + "capture-pane -p -t 0 2>&1").c_str(), "r");
      char buf[8192];
      size_t n = fread(buf, 1, sizeof buf, pane);
      pclose(pane);
      screen.assign(buf, n);
    }
    return screen;
  }
  void send_keys(const std::string &keys) {
    system((tmux_ + "send-keys -t 0 " + keys).c_str());
  }

 private:
  std::string tmux_;
  bool started_ = false;
};

// picocom on the pty.
TEST(Clients, PicocomInTmuxTalksToTheUartExample) {
  if (!have("picocom") || !have("tmux")) GTEST_SKIP() << "picocom or tmux missing";
  TempDir dir;
  std::string log;
  std::string vvp_file = uart_example(dir, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {});
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_FALSE(slave.empty()) << sim.console();

  Tmux terminal("picocom " + slave);
  ASSERT_TRUE(terminal.started());
  // Keys typed before picocom has taken the terminal would be echoed by
  // the pane itself, not sent.
  std::string screen = terminal.screen_showing("Terminal ready");
  ASSERT_NE(screen.find("Terminal ready"), std::string::npos) << screen;
  terminal.send_keys("'hello from picocom'");
  screen = terminal.screen_showing("HELLO FROM PICOCOM");
  EXPECT_NE(screen.find("HELLO FROM PICOCOM"), std::string::npos) << screen;

  terminal.send_keys("C-d");
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

// telnet on the UART example's TCP port in telnet mode: character mode, so
// each key goes at once, Ctrl-D included, and no negotiation byte shows.
TEST(Clients, TelnetInTmuxTalksToTheUartExampleOverTcp) {
  if (!have("telnet") || !have("tmux")) GTEST_SKIP() << "telnet or tmux missing";
  TempDir dir;
  std::string log;
  std::string vvp_file =
      compile_uart_tb(dir, "uart_tb", source_dir() + "/examples/uart/uart_tb.v",
                      {"TCP=\"telnet:0\""}, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {});
  std::string address = sim.wait_file_line(dir.file("slave"), kTimeoutMs);
  ASSERT_NE(address, "") << sim.console();
  address.pop_back();
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);

  Tmux terminal("telnet " + host + " " + port);
  ASSERT_TRUE(terminal.started());
  std::string screen = terminal.screen_showing("Escape character is");
  ASSERT_NE(screen.find("Escape character is"), std::string::npos) << screen;
  ASSERT_NE(sim.wait_line("[VPI_PTY] a client from ", kTimeoutMs), "") << sim.console();
  terminal.send_keys("'hello from telnet'");
  screen = terminal.screen_showing("HELLO FROM TELNET");
  EXPECT_NE(screen.find("HELLO FROM TELNET"), std::string::npos) << screen;
  // Character mode: the design's echo alone, not the terminal's as well.
  EXPECT_EQ(screen.find("hello from telnet"), std::string::npos) << screen;
  terminal.send_keys("C-d");
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

// pyserial's socket:// URL and nc on the raw TCP port that VPI_PTY_TCP
// gives the UART example, one after the other: the second client is served
// once the first has left.
TEST(Clients, PyserialAndNcOverTcp) {
  if (!have_pyserial() || !have("nc")) GTEST_SKIP() << "python3-serial or nc missing";
  TempDir dir;
  std::string log;
  std::string vvp_file = uart_example(dir, &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  Sim sim(vvp_file, {});
  std::string address = sim.wait_file_line(dir.file("slave"), kTimeoutMs);
  ASSERT_NE(address, "") << sim.console();
  address.pop_back();
  const char client[] = R"(
import sys, serial
port = serial.serial_for_url("socket://" + sys.argv[1], timeout=10)
port.write(b"over tcp\n")
print(port.readline())
port.close()
)";
  std::string output;
  EXPECT_EQ(run_command({"/usr/bin/python3", "-c", client, address}, &output), 0) << output;
  EXPECT_EQ(output, "b'OVER TCP\\n'\n");
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  output.clear();
  EXPECT_EQ(run_command({"sh", "-c", "printf 'from nc\\004' | nc -N " + host + " " + port},
                        &output),
            0)
      << output;
  EXPECT_EQ(output, "FROM NC");
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
}

}  // namespace
