// The bridge in CI and at the keyboard, under both simulators: a verdict
// from the design's output ends the run with its exit status, and a start
// that waits for a host lets a client that clears the pty on opening see
// the design's banner (tests/tb/banner_tb.v).
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 30000;
const char kBanner[] = "Hello from the design\r\n";

#define START_BANNER(sim, dir, model)                   \
  std::unique_ptr<Sim> sim = start_banner(dir, model); \
  if (!sim) GTEST_SKIP() << model << " not built"

struct VerdictCase {
  const char *name;
  const char *model;      // a model (see start_model); null: vvp
  std::string host_line;  // what the host types; the design answers it upper-cased
  int exit_status;
  std::string verdict;    // what the console must say ended the run; "" for none
  // Without a verdict, what ends the run: Ctrl-D (0), which makes the
  // testbench call $finish, or this signal.
  int signal_number = 0;
  // The bridge's texts, other than these for vvp and GHDL only.
  std::string pass_text = "PASSED", fail_text = "FAILED";
};

const char kNoVerdict[] = "[VPI_PTY] the run ended without a verdict: ";

void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

// The design's line goes to the host, the transcript and the console
// mirror, and only then does the run end with the verdict's status.
TEST_P(Verdict, EndsTheRunWithItsStatus) {
  const VerdictCase &c = GetParam();
  TempDir dir;
  std::unique_ptr<Sim> sim = start_banner(dir, c.model, c.pass_text, c.fail_text);
  if (!sim) GTEST_SKIP() << c.model << " not built";
  std::string instance = instance_name(c.model, "banner_tb.bridge");
  std::string slave = sim->wait_slave(kTimeoutMs);
  ASSERT_NE(slave, "") << sim->console();
  Host host(slave);
  ASSERT_TRUE(host.is_open());
  EXPECT_EQ(host.read_until('\n', kTimeoutMs), kBanner);

  std::string typed = c.host_line;
  std::string answer = typed;
  for (char &ch : answer) ch = static_cast<char>(toupper(ch));
  ASSERT_TRUE(host.write_all(typed));
  EXPECT_EQ(host.read_exact(answer.size(), kTimeoutMs), answer);
  if (c.verdict[0] == 0 && c.signal_number != 0) {
    // The answer is with the host, and so in the transcript: no verdict.
    ASSERT_EQ(kill(sim->pid(), c.signal_number), 0);
  } else if (c.verdict[0] == 0) {
    ASSERT_TRUE(host.write_all("\x04"));  // Ctrl-D: the testbench's $finish
  }
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), c.exit_status) << sim->console();
  // A run with a PASS_TEXT that ended by $finish, without a verdict, says
  // so and fails; one that a signal ended ends with the signal.
  bool finished_without_verdict = c.verdict[0] == 0 && c.signal_number == 0;
  EXPECT_EQ(sim->console().find(kNoVerdict + instance + " never printed a line with its "
                                "PASS_TEXT or FAIL_TEXT; exit status 1\n") != std::string::npos,
            finished_without_verdict)
      << sim->console();

  EXPECT_EQ(read_file(dir.file("banner.log")), kBanner + answer);
  // The last line, without its CR LF.
  size_t last_start = answer.rfind('\n', answer.size() - 2);
  last_start = last_start == std::string::npos ? 0 : last_start + 1;
  std::string mirrored = answer.substr(last_start, answer.size() - 2 - last_start);
  // A run that a signal kills may lose the mirror's last line in the
  // simulator's output buffer (GHDL's); the transcript above has it.
  if (c.signal_number == 0) {
    EXPECT_NE(sim->console().find("[" + instance + "] " + mirrored + "\n"), std::string::npos)
        << sim->console();
  }
  std::string said = "pty_uart " + instance + ": the design printed ";
  if (c.verdict[0] != 0) {
    EXPECT_NE(sim->console().find(said + c.verdict), std::string::npos) << sim->console();
    // The mirror shows the line before the run ends.
    EXPECT_LT(sim->console().find("] " + mirrored), sim->console().find(said)) << sim->console();
  } else {
    EXPECT_EQ(sim->console().find(said), std::string::npos) << sim->console();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    ::testing::Values(
        VerdictCase{"PassUnderVvp", nullptr, "all tests passed\r\n", 0, "PASS_TEXT \"PASSED\""},
        VerdictCase{"FailUnderVvp", nullptr, "test 3 failed\r\n", 1, "FAIL_TEXT \"FAILED\""},
        VerdictCase{"NeitherUnderVvp", nullptr, "nothing to report\r\n", 1, ""},
        VerdictCase{"SignalUnderVvp", nullptr, "nothing to report\r\n", 143, "", SIGTERM},
        // FAIL_TEXT wins on a line that holds both.
        VerdictCase{"BothOnOneLine", nullptr, "passed, then failed\r\n", 1, "FAIL_TEXT \"FAILED\""},
        // A text must stand whole on one line.
        VerdictCase{"SplitOverTwoLines", nullptr, "tests pass\r\ned\r\n", 1, ""},
        VerdictCase{"OneCharacterShort", nullptr, "assed\r\n", 1, ""},
        // Each text is matched by its own length.
        VerdictCase{"FailTextShorterThanPassText", nullptr, "a fail\r\n", 1, "FAIL_TEXT \"FAIL\"",
                    0, "PASSED", "FAIL"},
        VerdictCase{"PassTextOf64Characters", nullptr, std::string(64, 'p') + "\r\n", 0,
                    "PASS_TEXT \"" + std::string(64, 'P') + "\"", 0, std::string(64, 'P')},
        VerdictCase{"PassUnderVerilator", "banner_verilator", "all tests passed\r\n", 0,
                    "PASS_TEXT \"PASSED\""},
        VerdictCase{"FailUnderVerilator", "banner_verilator", "test 3 failed\r\n", 1,
                    "FAIL_TEXT \"FAILED\""},
        VerdictCase{"NeitherUnderVerilator", "banner_verilator", "nothing to report\r\n", 1, ""},
        VerdictCase{"SignalUnderVerilator", "banner_verilator", "nothing to report\r\n", 130, "",
                    SIGINT},
        VerdictCase{"PassUnderVerilatorClassic", "banner_classic", "all tests passed\r\n", 0,
                    "PASS_TEXT \"PASSED\""},
        VerdictCase{"FailUnderVerilatorClassic", "banner_classic", "test 3 failed\r\n", 1,
                    "FAIL_TEXT \"FAILED\""},
        VerdictCase{"NeitherUnderVerilatorClassic", "banner_classic", "nothing to report\r\n", 1,
                    ""},
        VerdictCase{"SignalUnderVerilatorClassic", "banner_classic", "nothing to report\r\n", 129,
                    "", SIGHUP},
        VerdictCase{"PassUnderGhdl", ghdl_banner, "all tests passed\r\n", 0,
                    "PASS_TEXT \"PASSED\""},
        VerdictCase{"FailUnderGhdl", ghdl_banner, "test 3 failed\r\n", 1, "FAIL_TEXT \"FAILED\""},
        VerdictCase{"NeitherUnderGhdl", ghdl_banner, "nothing to report\r\n", 1, ""},
        VerdictCase{"SignalUnderGhdl", ghdl_banner, "nothing to report\r\n", 143, "", SIGTERM},
        VerdictCase{"BothOnOneLineUnderGhdl", ghdl_banner, "passed, then failed\r\n", 1,
                    "FAIL_TEXT \"FAILED\""},
        VerdictCase{"SplitOverTwoLinesUnderGhdl", ghdl_banner, "tests pass\r\ned\r\n", 1, ""},
        VerdictCase{"FailTextShorterThanPassTextUnderGhdl", ghdl_banner, "a fail\r\n", 1,
                    "FAIL_TEXT \"FAIL\"", 0, "PASSED", "FAIL"},
        VerdictCase{"PassTextOf64CharactersUnderGhdl", ghdl_banner,
                    std::string(64, 'p') + "\r\n", 0,
                    "PASS_TEXT \"" + std::string(64, 'P') + "\"", 0, std::string(64, 'P')}),
    [](const auto &info) { return info.param.name; });

// Where a framework owns the run (VPI_PTY_VERDICT=report, as VUnit would
// set it): each verdict line is said and the run goes on; the testbench's
// own $finish ends it, with the simulator's status, a verdict or none.
class ReportedVerdict : public ::testing::TestWithParam<const char *> {};

TEST_P(ReportedVerdict, IsSaidAndTheRunGoesOn) {
  const char *model = GetParam();
  for (const char *line : {"test 3 failed\r\n", "nothing to report\r\n"}) {
    SCOPED_TRACE(line);
    ScopedEnv report("VPI_PTY_VERDICT", "report");
    TempDir dir;
    START_BANNER(sim, dir, model);
    std::string instance = instance_name(model, "banner_tb.bridge");
    std::string slave = sim->wait_slave(kTimeoutMs);
    ASSERT_NE(slave, "") << sim->console();
    Host host(slave);
    ASSERT_TRUE(host.is_open());
    EXPECT_EQ(host.read_until('\n', kTimeoutMs), kBanner);
    std::string answer = line;
    for (char &ch : answer) ch = static_cast<char>(toupper(ch));
    ASSERT_TRUE(host.write_all(line));
    EXPECT_EQ(host.read_exact(answer.size(), kTimeoutMs), answer);
    // The run is still there: it answers the next line.
    ASSERT_TRUE(host.write_all("still here\r\n"));
    EXPECT_EQ(host.read_exact(12, kTimeoutMs), "STILL HERE\r\n") << sim->console();
    ASSERT_TRUE(host.write_all("\x04"));  // Ctrl-D: the testbench's $finish
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
    bool failed = answer[0] == 'T';
    EXPECT_EQ(sim->console().find("pty_uart " + instance +
                                  ": the design printed FAIL_TEXT \"FAILED\": failed, given to "
                                  "the framework (VPI_PTY_VERDICT=report); the run goes on\n") !=
                  std::string::npos,
              failed)
        << sim->console();
    EXPECT_EQ(sim->console().find(kNoVerdict + instance + " never printed a line with its "
                                  "PASS_TEXT or FAIL_TEXT; the exit status is the framework's") !=
                  std::string::npos,
              !failed)
        << sim->console();
  }
}

INSTANTIATE_TEST_SUITE_P(Simulators, ReportedVerdict,
                         ::testing::Values(nullptr, "banner_verilator", "banner_classic",
                                           ghdl_banner),
                         [](const auto &info) { return simulator_name(info.param); });

// Under vvp (null) or a model of the banner testbench.
class WaitForHost : public ::testing::TestWithParam<const char *> {};

// pyserial flushes the pty as it opens. Opened a second after the start,
// it still gets the banner: the bridge held the design until it came.
TEST_P(WaitForHost, PyserialOpeningLateGetsTheBanner) {
  if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
  for (int run = 0; run < 3; ++run) {
    TempDir dir;
    START_BANNER(sim, dir, GetParam());
    std::string output;
    EXPECT_EQ(run_command({"/usr/bin/python3", source_dir() + "/tests/python/clients/pyserial_banner.py",
                           dir.file("banner.pty"), "1"},
                          &output),
              0)
        << output;
    EXPECT_EQ(output, "banner: b'Hello from the design\\r\\n'\n") << "run " << run;
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
    std::string slave = sim->wait_slave(0);
    EXPECT_NE(sim->console().find("[VPI_PTY] waiting up to 3 s for a host to open " + slave + "\n"),
              std::string::npos)
        << sim->console();
    EXPECT_NE(sim->console().find("[VPI_PTY] a host opened " + slave + " after "),
              std::string::npos)
        << sim->console();
  }
}

// With no host the run goes on after the timeout, and says so.
TEST_P(WaitForHost, NoHostMeansTheRunGoesOnAfterTheTimeout) {
  TempDir dir;
  START_BANNER(sim, dir, GetParam());
  std::string instance = instance_name(GetParam(), "banner_tb.bridge");
  std::string slave = sim->wait_slave(kTimeoutMs);
  ASSERT_NE(sim->wait_line("[" + instance + "] Hello from the design", kTimeoutMs), "")
      << sim->console();
  EXPECT_NE(sim->console().find("[VPI_PTY] no host opened " + slave +
                                " within 3 s: going on without one\n"),
            std::string::npos)
      << sim->console();
}

// A host that types as soon as it opens the slave has its byte waiting
// when the wait ends: it reaches the design only after a whole character
// time of idle line (80 clocks at 8 clocks per bit, 8N1), never during a
// reset, and it is not lost: Ctrl-D ends the run (by the testbench's
// $finish, without a verdict: status 1).
TEST_P(WaitForHost, HostTypingAtOnceReachesTheDesignAfterACharacterTime) {
  TempDir dir;
  START_BANNER(sim, dir, GetParam());
  Host host(sim->wait_slave(kTimeoutMs));
  ASSERT_TRUE(host.is_open()) << sim->console();
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
  std::string line = sim->wait_line("first host frame at clock ", 0);
  ASSERT_NE(line, "") << sim->console();
  int clock = atoi(line.c_str() + strlen("first host frame at clock "));
  EXPECT_GE(clock, 80) << line;
  // Not much later either: the byte was waiting.
  EXPECT_LT(clock, 200) << line;
}

INSTANTIATE_TEST_SUITE_P(Simulators, WaitForHost,
                         ::testing::Values(nullptr, "banner_verilator", "banner_classic",
                                           ghdl_banner),
                         [](const auto &info) { return simulator_name(info.param); });

}  // namespace
