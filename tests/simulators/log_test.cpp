// The transcript's stamps and its log of what the host sent: a testbench
// that drives lines into the bridge at known clocks (tests/tb/stamp_tb),
// under vvp, Verilator (--timing, and from a C++ main with and without
// time) and GHDL. The models are built with LOG_TIME and LOG_INPUT on;
// vvp and GHDL take other values at run time.
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 30000;

struct StampRun {
  const char *name;
  const char *model;  // null: vvp
  bool without_time;  // a C++ main that never advances time (+no_time)
  // A GHDL run option before the unit: --time-resolution=ps, as cocotb's
  // makefiles run mcode.
  const char *ghdl_option = nullptr;
};

void PrintTo(const StampRun &r, std::ostream *os) { *os << r.name; }

// stamp_tb under `run`, in `dir`; `params` (NAME=VALUE) where it can take
// them, vvp and GHDL.
std::unique_ptr<Sim> start_stamps(const StampRun &run, const TempDir &dir,
                                  const std::vector<std::string> &params,
                                  std::vector<std::string> plusargs = {}) {
  if (run.without_time) plusargs.push_back("+no_time");
  if (run.ghdl_option) plusargs.push_back(run.ghdl_option);
  if (run.model) {
    if (is_ghdl(run.model))
      for (const auto &p : params) plusargs.push_back("+" + p);
    return start_model(run.model, plusargs, dir.path());
  }
  return start_vvp(dir, "stamp_tb", {"tests/tb/stamp_tb.v", "hdl/pty_uart.v"}, params, plusargs);
}

class Stamps : public ::testing::TestWithParam<StampRun> {
 protected:
  // The stamps of the three lines, as the transcript and the mirror show
  // them: the clock edge at which the bridge took each line's first byte.
  std::vector<std::string> expected_stamps() const {
    if (GetParam().without_time) return {"[clk 175] ", "[clk 2075] ", "[clk 4075] "};
    return {"[   1.745000 us] ", "[  20.745000 us] ", "[  40.745000 us] "};
  }
  std::string instance() const { return instance_name(GetParam().model, "stamp_tb.bridge"); }
};

#define SKIP_UNLESS_STARTED(sim) \
  if (!sim) GTEST_SKIP() << GetParam().name << " model not built"

// Each line of the transcript and of the console mirror starts with the
// time of the clock edge at which the bridge took its first byte, or the
// clock count where time stands still (said once); the line left open at
// the end is written whole, with its stamp.
TEST_P(Stamps, EachLineCarriesTheTimeItsFirstByteWasTaken) {
  TempDir dir;
  std::unique_ptr<Sim> sim = start_stamps(GetParam(), dir, {});
  SKIP_UNLESS_STARTED(sim);
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  std::vector<std::string> stamp = expected_stamps();
  EXPECT_EQ(read_file(dir.file("transcript.log")),
            stamp[0] + "one\n" + stamp[1] + "two\r\n" + stamp[2] + "end\n");
  for (const std::string &line : {stamp[0] + "one\n", stamp[1] + "two\n"})
    EXPECT_NE(sim->console().find("[" + instance() + "] " + line), std::string::npos)
        << line << sim->console();
  EXPECT_EQ(count_of(sim->console(), "stays 0 (a C++ main that never advances it): the "
                                     "transcript's stamps count the bridge's clocks instead"),
            GetParam().without_time ? 1 : 0)
      << sim->console();
}

// With LOG_INPUT, what the host sent is in the transcript in the order it
// happened on the line, after "> ", escaped (control bytes, DEL, bytes
// past ASCII and the backslash), each stamp later than the one
// before it (the host's, the time its first byte was taken): one regular
// expression reads every line. "one" had ended with its LF before the
// host typed, which its "\\n" says.
TEST_P(Stamps, TheHostsPiecesComeInOrderBetweenTheDesignsLines) {
  TempDir dir;
  std::unique_ptr<Sim> sim = start_stamps(GetParam(), dir, {}, {"+wait_host"});
  SKIP_UNLESS_STARTED(sim);
  std::string slave = sim->wait_file_line(dir.file("slave.pty"), kTimeoutMs);
  if (!slave.empty() && slave.back() == '\n') slave.pop_back();
  Host host(slave);
  ASSERT_TRUE(host.is_open()) << sim->console();
  ASSERT_NE(sim->wait_line("[" + instance() + "] " + expected_stamps()[0] + "one", kTimeoutMs),
            "")
      << sim->console();
  ASSERT_TRUE(host.write_all("hi\x03\\\x7f\xe9"));
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();

  std::istringstream transcript(read_file(dir.file("transcript.log")));
  const std::regex form(R"(^(\[ *([0-9.]+) (s|ms|us|ns|ps|fs)\] |\[clk ([0-9]+)\] )(> )?([\s\S]*)$)");
  std::vector<std::string> texts;
  double last = -1;
  for (std::string line; std::getline(transcript, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    texts.push_back(m[5].str() + m[6].str());
    double at = m[4].matched ? std::stod(m[4].str()) : std::stod(m[2].str());
    if (!m[4].matched) {
      const std::string unit = m[3].str();
      for (const char *u : {"s", "ms", "us", "ns", "ps"}) {
        if (unit == u) break;
        at /= 1000;
      }
    }
    EXPECT_GT(at, last) << line;
    last = at;
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"one\\n", "> hi\\x03\\\\\\x7f\\xe9", "two\r", "end"}));
}

INSTANTIATE_TEST_SUITE_P(
    Simulators, Stamps,
    ::testing::Values(StampRun{"Vvp", nullptr, false},
                      StampRun{"Verilator", "stamp_verilator", false},
                      StampRun{"VerilatorClassic", "stamp_classic", false},
                      StampRun{"VerilatorClassicWithoutTime", "stamp_classic", true},
                      StampRun{"Ghdl", "ghdl:stamp_tb", false},
                      StampRun{"GhdlAtPicoseconds", "ghdl:stamp_tb", false,
                               "--time-resolution=ps"}),
    [](const auto &info) { return info.param.name; });

class StampSettings : public Stamps {};

// Off, the transcript is the bytes alone, as it always was; the
// environment variable turns stamps on for every bridge, and a value it
// cannot mean ends the run at its start.
TEST_P(StampSettings, OffIsTheBytesAloneAndTheVariableTurnsStampsOn) {
  const std::vector<std::string> off = {"LOG_TIME=0", "LOG_INPUT=0"};
  {
    TempDir dir;
    std::unique_ptr<Sim> sim = start_stamps(GetParam(), dir, off);
    SKIP_UNLESS_STARTED(sim);
    ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
    EXPECT_EQ(read_file(dir.file("transcript.log")), "one\ntwo\r\nend");
    EXPECT_NE(sim->console().find("[" + instance() + "] one\n"), std::string::npos)
        << sim->console();
  }
  {
    ScopedEnv on("VPI_PTY_LOG_TIME", "1");
    TempDir dir;
    std::unique_ptr<Sim> sim = start_stamps(GetParam(), dir, off);
    ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
    std::vector<std::string> stamp = expected_stamps();
    EXPECT_EQ(read_file(dir.file("transcript.log")),
              stamp[0] + "one\n" + stamp[1] + "two\r\n" + stamp[2] + "end\n");
    EXPECT_NE(sim->console().find("[" + instance() + "] " + stamp[0] + "one\n"),
              std::string::npos)
        << sim->console();
  }
  {
    ScopedEnv bad("VPI_PTY_LOG_TIME", "yes");
    TempDir dir;
    std::unique_ptr<Sim> sim = start_stamps(GetParam(), dir, off);
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
    EXPECT_NE(sim->console().find("FATAL: VPI_PTY_LOG_TIME=\"yes\": "), std::string::npos)
        << sim->console();
  }
}

INSTANTIATE_TEST_SUITE_P(Simulators, StampSettings,
                         ::testing::Values(StampRun{"Vvp", nullptr, false},
                                           StampRun{"Ghdl", "ghdl:stamp_tb", false}),
                         [](const auto &info) { return info.param.name; });

// A channel used directly under vvp, its time read through VPI at 1 ps
// precision: a line at exactly 1000 ns is stamped in us, one at 5 ms (past
// 32 bits of picoseconds) in ms; a prompt the design has not ended gets a
// line of its own before the host's piece (">", written "\\>" so that it is
// not read as the host's); a piece that a byte poll took
// carries the time of that poll, as does the design's line sent right
// after it.
TEST(ChannelStamps, UnitsLongTimesPromptsAndBytePolls) {
  TempDir dir;
  std::string log, vvp_file = compile_source(dir, "tb", R"(
`timescale 1ns / 1ps
module t;
  integer chan, on;
  reg [7:0] b;
  reg v;
  reg [8*512:1] path;
  initial begin
    if (!$value$plusargs("path=%s", path)) path = "";
    chan = $pty_open(path, "", "tb");
    if ($pty_transcript_on(chan, {path, ".log"}) == 0) $display("no transcript");
    on = $pty_transcript_options_on(chan, 1, 1);
    #1000 $pty_send_byte_on(chan, "a");
    $pty_send_byte_on(chan, "\n");
    #4999000 $pty_send_byte_on(chan, "b");
    $pty_send_byte_on(chan, "\n");
    $pty_send_byte_on(chan, ">");
    $display("prompt");
    $fflush;
    v = 0;
    while (!v) #1000 $pty_poll_read_on(chan, b, v);
    $display("took %0d at %0d ns", b, $time);
    $pty_send_byte_on(chan, "c");
    $pty_send_byte_on(chan, "\n");
    $finish;
  end
endmodule
)", &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {"+path=" + dir.file("tb.pty")});
  std::string slave = sim.wait_file_line(dir.file("tb.pty"), kTimeoutMs);
  if (!slave.empty() && slave.back() == '\n') slave.pop_back();
  Host host(slave);
  ASSERT_TRUE(host.is_open()) << sim.console();
  ASSERT_NE(sim.wait_line("prompt", kTimeoutMs), "") << sim.console();
  ASSERT_TRUE(host.write_all("x"));
  std::string took = sim.wait_line("took 120 at ", kTimeoutMs);
  ASSERT_NE(took, "") << sim.console();
  ASSERT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  const long long ns = atoll(took.c_str() + 12);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "[%11.6f ms] ", ns / 1e6);
  EXPECT_EQ(read_file(dir.file("tb.pty.log")),
            "[   1.000000 us] a\n[   5.000000 ms] b\n[   5.000000 ms] \\>\n" + std::string(stamp) +
                "> x\n" + stamp + "c\n");
}

}  // namespace

namespace {

// The transcript's stamps at run time (VPI_PTY_LOG_TIME=1,
// VPI_PTY_LOG_INPUT=1 on a bridge built with neither): a piece of the
// host's carries the time it was taken, before the design's next line,
// not that of a later poll: the host's bytes wait in the pty while the
// run holds for it (WAIT_FOR_HOST), and the bridge takes them during the
// design's banner, at the same clocks under vvp and Verilator.
TEST(RunTimeStamps, TheHostsPiecesCarryTheTimeTheyWereTaken) {
  std::string under_vvp;
  for (const char *model :
       {static_cast<const char *>(nullptr), "banner_verilator", ghdl_banner}) {
    TempDir dir;
    ScopedEnv stamps("VPI_PTY_LOG_TIME", "1");
    ScopedEnv input("VPI_PTY_LOG_INPUT", "1");
    std::unique_ptr<Sim> sim = start_banner(dir, model);
    if (!sim) continue;
    std::string slave = sim->wait_file_line(dir.file("banner.pty"), kTimeoutMs);
    ASSERT_FALSE(slave.empty()) << sim->console();
    slave.pop_back();
    Host host(slave);
    ASSERT_TRUE(host.is_open());
    // Typed during the banner, which the design prints on.
    ASSERT_TRUE(host.write_all("he"));
    EXPECT_EQ(host.read_until('\n', kTimeoutMs), "Hello from the design\r\n") << sim->console();
    ASSERT_TRUE(host.write_all("\x04"));  // ends the run, with no verdict
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
    std::string transcript = read_file(dir.file("banner.log"));
    const std::string banner_end = "llo from the design\r\\n\n";
    size_t at_end = transcript.find(banner_end);
    ASSERT_NE(at_end, std::string::npos) << transcript;
    transcript.resize(at_end + banner_end.size());
    // "H", "> h", "e", "> e", "llo...": each stamp later than the last.
    std::istringstream lines(transcript);
    std::vector<std::string> texts;
    double last = -1;
    for (std::string line; std::getline(lines, line);) {
      double at = 0;
      char unit[4] = "";
      ASSERT_EQ(sscanf(line.c_str(), "[%lf %3[a-z]]", &at, unit), 2) << line;
      if (std::string(unit) == "us") at *= 1000;
      EXPECT_GT(at, last) << transcript;
      last = at;
      texts.push_back(line.substr(line.find("] ") + 2));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"H", "> h", "e", "> e", "llo from the design\r\\n"}))
        << transcript;
    // vvp and Verilator run one bridge: the same transcript, stamps and all.
    if (!model) {
      under_vvp = transcript;
    } else if (!is_ghdl(model)) {
      EXPECT_EQ(transcript, under_vvp) << model;
    }
  }

}

}  // namespace
