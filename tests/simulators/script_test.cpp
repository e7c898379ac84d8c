// A script plays the host, in simulation time, with no other process,
// under every simulator: each command, a timeout, a failure, bad scripts,
// several bridges with a script each, and two runs with identical
// transcripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 60000;

struct Simulator {
  const char *name;
  const char *loop;    // tests/tb/uart_loop_tb (every byte back, "!" for a BREAK,
                       // D/d/R/r for DTR and RTS with +MODEM); null: vvp
  const char *banner;  // tests/tb/banner_tb (see start_banner)
  const char *multi;   // tests/tb/multi_uart_tb with two bridges
  bool classic;        // a C++ main, which +no_time keeps from advancing time
};

void PrintTo(const Simulator &s, std::ostream *os) { *os << s.name; }

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
}

class Script : public ::testing::TestWithParam<Simulator> {
 protected:
  // The loop design with the script `text` (in dir/session.script, named
  // through VPI_PTY_SCRIPT, which every simulator takes).
  std::unique_ptr<Sim> start_loop(const TempDir &dir, const std::string &text,
                                  bool no_time = false) {
    write_file(dir.file("session.script"), text);
    ScopedEnv script("VPI_PTY_SCRIPT", dir.file("session.script"));
    const Simulator &s = GetParam();
    std::vector<std::string> plusargs = {"+MODEM"};
    if (no_time) plusargs.push_back("+no_time");
    if (s.loop) return start_model(s.loop, plusargs, dir.path());
    return start_vvp(dir, "uart_loop_tb",
                     {"tests/tb/uart_loop_tb.v", "tests/tb/break_echo.v",
                      "examples/uart/uart_tx.v", "hdl/pty_uart.v"},
                     {}, {"+MODEM"});
  }
};

#define SKIP_UNLESS_STARTED(sim) \
  if (!sim) GTEST_SKIP() << GetParam().name << " model not built"

// Every command, against a design that answers each byte, a BREAK ("!")
// and each change of DTR and RTS: the script runs to its end and the run
// passes. From a C++ main that never advances time, the same without the
// wait in time.
TEST_P(Script, EveryCommandAndTheEndPasses) {
  for (bool no_time : {false, true}) {
    if (no_time && !GetParam().classic) continue;
    TempDir dir;
    std::unique_ptr<Sim> sim = start_loop(dir, std::string(R"(# a comment, then a blank line

)") + (no_time ? "" : "timeout 20 ms\n") + std::string(R"(send ab
expect ab
break
expect !
dtr on
expect D
rts on
rts off
expect Rr
)") + (no_time ? "" : "wait 50 us\n") + R"(wait 300 clocks
line_ending \n
sendline x\ty\x41
expect /x\.?.yA\n/
send \\
expect \\
dtr off
expect d
)", no_time);
    SKIP_UNLESS_STARTED(sim);
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
    EXPECT_NE(sim->console().find("the script " + dir.file("session.script") +
                                  " plays the host of "),
              std::string::npos)
        << sim->console();
    EXPECT_NE(sim->console().find(" ran to its end: exit status 0"), std::string::npos)
        << sim->console();
  }
}

struct Ending {
  const char *what;
  std::string script;
  int status;
  std::string said;
};

// How a script ends a run: pass and fail at once, a timeout that names its
// line, the text and the design's last bytes, and a wait in time where
// time does not advance.
TEST_P(Script, EndsTheRunWithItsVerdict) {
  std::vector<Ending> endings = {
      {"pass", "send a\nexpect a\npass\nexpect never\n", 0, " passed: exit status 0"},
      {"fail", "send a\nexpect a\nfail the answer was wrong\n", 1,
       " failed at line 3: the answer was wrong: exit status 1"},
      {"a timeout", "timeout 200 us\nsend ab\nexpect zz\n", 1,
       "session.script:3: no \"zz\" within 0.0002 s; the last 2 bytes "},
  };
  if (GetParam().classic) {
    endings.push_back({"a wait in time where time stands", "send a\nexpect a\nwait 1 ms\n", 1,
                       "session.script:3: wait 0.001 s: the simulation time of "});
    // Refused at the start, not ignored: the expect would hang.
    endings.push_back({"a timeout where time stands", "timeout 1 ms\nsend a\nexpect never\n", 1,
                       "session.script:1: timeout 0.001 s: the simulation time of "});
  }
  for (const Ending &e : endings) {
    TempDir dir;
    bool stands = std::string(e.what).find("where time stands") != std::string::npos;
    std::unique_ptr<Sim> sim = start_loop(dir, e.script, stands);
    SKIP_UNLESS_STARTED(sim);
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), e.status) << e.what << "\n" << sim->console();
    EXPECT_NE(sim->console().find(e.said), std::string::npos) << e.what << "\n"
                                                              << sim->console();
    if (std::string(e.what) == "a timeout") {
      EXPECT_NE(sim->console().find(" printed: \"ab\""), std::string::npos) << sim->console();
    }
  }
}

// A run that ends before its script does (here the design's PASS_TEXT)
// fails, and says where the script stood.
TEST_P(Script, ARunThatEndsBeforeTheScriptFails) {
  TempDir dir;
  write_file(dir.file("session.script"),
             "expect design\\r\\n\nline_ending \\n\nsendline all tests passed\nexpect never printed\n");
  ScopedEnv script("VPI_PTY_SCRIPT", dir.file("session.script"));
  std::unique_ptr<Sim> sim = start_banner(dir, GetParam().banner);
  SKIP_UNLESS_STARTED(sim);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
  EXPECT_NE(sim->console().find("[VPI_PTY] the run ended before the script " +
                                dir.file("session.script") + " did: it stood at line 4; exit "
                                "status 1"),
            std::string::npos)
      << sim->console();
}

// Two runs of one build with one script give byte-identical transcripts,
// stamps and the host's side included: nothing depends on wall time.
// An expect sees everything the design printed since the last match,
// however much piled up while the script typed: 18000 answers to a long
// send, all of them matched at once.
TEST_P(Script, AnExpectSeesAllOutputSinceTheLastMatch) {
  std::string typed;
  for (int i = 0; i < 9000; ++i) typed += i % 100 == 99 ? "\\n" : "ab";
  TempDir dir;
  std::unique_ptr<Sim> sim =
      start_loop(dir, "timeout 1 s\nsend " + typed + "\nexpect " + typed + "\n");
  SKIP_UNLESS_STARTED(sim);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_NE(sim->console().find(" ran to its end: exit status 0"), std::string::npos)
      << sim->console();
}

TEST_P(Script, TwoRunsGiveIdenticalTranscripts) {
  std::string transcripts[2];
  for (std::string &transcript : transcripts) {
    TempDir dir;
    write_file(dir.file("session.script"),
               "expect design\\r\\n\nsendline hello\nexpect HELLO\nwait 500 clocks\n"
               "send one\\rtwo\\r\nexpect TWO\nsendline all tests passed\n"
               "expect ALL TESTS PASSED\n");
    ScopedEnv script("VPI_PTY_SCRIPT", dir.file("session.script"));
    ScopedEnv stamps("VPI_PTY_LOG_TIME", "1");
    ScopedEnv input("VPI_PTY_LOG_INPUT", "1");
    std::unique_ptr<Sim> sim = start_banner(dir, GetParam().banner);
    SKIP_UNLESS_STARTED(sim);
    // The design's PASS_TEXT ends the run with the script's last step.
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
    transcript = read_file(dir.file("banner.log"));
    // The design's banner, and the host's side: each letter a piece, as
    // the design echoes it at once.
    // The banner had ended with its LF before the script typed: "\n".
    EXPECT_NE(transcript.find("] Hello from the design\r\\n\n"), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("] > he\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("] > \\x0d\n"), std::string::npos) << transcript;
  }
  EXPECT_EQ(transcripts[0], transcripts[1]);
}

// Two bridges, each with its own script, named by the bridge's name: each
// script talks to its own design, and the run passes once both have.
TEST_P(Script, SeveralBridgesEachWithItsOwnScript) {
  const char *model = GetParam().multi;
  // uart0's design answers XOR 0x11, uart1's XOR 0x22: "a" is "p" and "C".
  // The run passes once both scripts have; it fails at the first failure,
  // while the other still runs.
  struct Case {
    const char *what;
    std::string second;
    int status;
    std::string said;
  } cases[] = {
      {"both pass", "send a\nexpect C\n", 0, " ran to its end: exit status 0"},
      {"the second fails first", "send a\nexpect C\nfail the answer\n", 1,
       "s1.script failed at line 3: the answer: exit status 1"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir.file("s0.script"), "send a\nexpect p\nwait 2000 clocks\nsend b\nexpect s\n");
    write_file(dir.file("s1.script"), c.second);
    std::string names = instance_name(model, "multi_uart_tb.uart[0].bridge") + "=" +
                        dir.file("s0.script") + "," +
                        instance_name(model, "multi_uart_tb.uart[1].bridge") + "=" +
                        dir.file("s1.script");
    ScopedEnv script("VPI_PTY_SCRIPT", names);
    std::unique_ptr<Sim> sim;
    if (model) {
      sim = start_model(model, {}, dir.path());
    } else {
      sim = start_vvp(dir, "multi_uart_tb",
                      {"tests/tb/multi_uart_tb.v", "tests/tb/xor_echo.v",
                       "examples/uart/uart_rx.v", "examples/uart/uart_tx.v", "hdl/pty_uart.v"},
                      {"COUNT=2"}, {});
    }
    SKIP_UNLESS_STARTED(sim);
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), c.status) << c.what << "\n" << sim->console();
    EXPECT_NE(sim->console().find(c.said), std::string::npos) << c.what << "\n"
                                                              << sim->console();
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir.file("uart0.log")), "ps");
      EXPECT_EQ(read_file(dir.file("uart1.log")), "C");
      EXPECT_EQ(count_of(sim->console(), " ran to its end: exit status 0"), 2) << sim->console();
    } else {
      // The first script had not finished: the failure ended the run.
      EXPECT_EQ(read_file(dir.file("uart0.log")), "p") << sim->console();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Simulators, Script,
    ::testing::Values(Simulator{"Vvp", nullptr, nullptr, nullptr, false},
                      Simulator{"Verilator", "uart_loop_verilator", "banner_verilator",
                                "multi_uart_verilator", false},
                      Simulator{"VerilatorClassic", "uart_loop_classic", "banner_classic",
                                "multi_uart_classic", true},
                      Simulator{"Ghdl", "ghdl:uart_loop_tb", ghdl_banner, "ghdl:multi_uart_tb",
                                false}),
    [](const auto &info) { return info.param.name; });

// The bridge's SCRIPT parameter (generic) names the script, under vvp, in
// a Verilator model (through the DPI library) and under GHDL; a script the
// run names wins over it: a plusarg, or VPI_PTY_SCRIPT under GHDL.
TEST(ScriptParameter, NamesTheScriptAndTheRunMayNameAnother) {
  for (const char *model : {static_cast<const char *>(nullptr), "script_param_verilator",
                            "ghdl:script_param_tb"}) {
    struct Case {
      const char *what;
      bool run_names_one;
      std::string played;  // which script ran
    };
    for (const Case &c : {Case{"the parameter's", false, "param.script"},
                          Case{"the run's", true, "other.script"}}) {
      TempDir dir;
      write_file(dir.file("param.script"), "send ab\nexpect ab\n");
      write_file(dir.file("other.script"), "send xyz\nexpect xyz\npass\n");
      const bool ghdl = model && is_ghdl(model);
      std::vector<std::string> plusargs;
      std::unique_ptr<ScopedEnv> variable;
      if (c.run_names_one && ghdl) variable = std::make_unique<ScopedEnv>("VPI_PTY_SCRIPT", "other.script");
      else if (c.run_names_one) plusargs.push_back("+vpi_pty_script=other.script");
      const std::vector<std::string> &args = plusargs;
      std::unique_ptr<Sim> sim =
          model ? start_model(model, args, dir.path())
                : start_vvp(dir, "script_param_tb", {"tests/tb/script_param_tb.v", "hdl/pty_uart.v"},
                            {}, args);
      if (!sim) GTEST_SKIP() << model << " not built";
      EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << c.what << "\n" << sim->console();
      EXPECT_NE(sim->console().find("[VPI_PTY] the script " + c.played + " plays the host of "),
                std::string::npos)
          << c.what << "\n" << sim->console();
    }
  }
}

struct BadScript {
  const char *what;
  std::string text;
  std::string said;  // after "FATAL: "
};

// A bad script ends the run at its start, before any bridge opens its
// host side, with its file, line and reason, and exit status 1; the
// design never runs against it.
TEST(ScriptBad, IsRejectedWithFileLineAndReason) {
  const BadScript cases[] = {
      {"an unknown command", "send a\nfrobnicate\n", "session.script:2: unknown command \"frobnicate\""},
      {"a bad escape", "\n\nsend a\\q\n", "session.script:3: bad escape \"\\q\""},
      {"a bad time", "wait 3 parsecs\n", "session.script:1: bad time \"3 parsecs\""},
      {"a bad timeout", "timeout 5 clocks\n", "session.script:1: bad time \"5 clocks\""},
      {"an unterminated regex", "expect /ab\n", "session.script:1: unterminated regular expression"},
      {"a bad regex", "expect /a(b/\n", "session.script:1: bad regular expression /a(b/"},
      {"dtr maybe", "dtr maybe\n", "session.script:1: dtr takes on or off"},
      {"a missing file", "", "the script "},
      // Scripts that would pass without testing anything.
      {"an empty script", "\n", "session.script: the script has no step"},
      {"only comments", "# to do\n  # later\n", "session.script: the script has no step"},
      {"a folder", "FOLDER", "session.script: a directory, not a script"},
      {"a name that is no bridge's", "send a\n", "NAMED"},
  };
  for (const BadScript &c : cases) {
    TempDir dir;
    std::string path = dir.file("session.script");
    if (c.text == "FOLDER") mkdir(path.c_str(), 0700);
    else if (!c.text.empty()) write_file(path, c.text);
    std::string name = c.said == "NAMED" ? "nosuch" : "uart_loop_tb.bridged.bridge";
    std::unique_ptr<Sim> sim =
        start_vvp(dir, "uart_loop_tb",
                  {"tests/tb/uart_loop_tb.v", "tests/tb/break_echo.v", "examples/uart/uart_tx.v",
                   "hdl/pty_uart.v"},
                  {}, {"+vpi_pty_script=" + name + "=" + path});
    if (c.said == "NAMED") {
      ASSERT_TRUE(sim);
      EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
      EXPECT_NE(sim->console().find("FATAL: +vpi_pty_script=nosuch=" + path +
                                    " names no bridge of this run (the bridges: "
                                    "uart_loop_tb.bridged.bridge)"),
                std::string::npos)
          << sim->console();
      continue;
    }
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << c.what << "\n" << sim->console();
    EXPECT_NE(sim->console().find("FATAL: " + (c.text.empty() ? c.said : dir.path() + "/" + c.said)),
              std::string::npos)
        << c.what << "\n" << sim->console();
    if (c.text.empty()) {
      EXPECT_NE(sim->console().find(" cannot be read: No such file or directory"),
                std::string::npos)
          << sim->console();
    }
  }
}

}  // namespace

namespace {

struct Language {
  const char *what;
  std::string script;
  int status;
  std::string said;  // in the console; empty: the script ran to its end
};

// The script language as users write it, against a design that answers
// each byte: escapes in a regular expression match themselves, pexpect's
// classes, comments after a blank, "\#", a byte order mark, a tab after
// the command, and messages that show the text as the design's bytes are.
TEST(ScriptLanguage, AsUsersWriteIt) {
  const Language cases[] = {
      {"\\x2e in a regex is a dot", "send BOOT 1.0\ntimeout 100 us\nexpect /BOOT\\x2e1/\n", 1,
       "no /BOOT\\x2e1/ within"},
      {"\\x2e matches a dot", "send BOOT.1\nexpect /BOOT\\x2e1/\n", 0, ""},
      {"\\x5c is a backslash", "send a\\\\b\nexpect /a\\x5cb/\n", 0, ""},
      {"\\x00 in a regex", "expect /BOOT\\x00XYZ/\n", 1, "cannot hold \\x00"},
      {"an empty regex", "expect //\n", 1, "an empty regular expression // matches anything"},
      {"\\d", "send rev 42\nexpect /rev \\d+/\n", 0, ""},
      {"\\d is no letter d", "send rev d\ntimeout 100 us\nexpect /rev \\d/\n", 1, "no /rev \\d/"},
      {"\\w and \\s", "send a_b c\nexpect /\\w+\\s\\w/\n", 0, ""},
      {"\\S is not a blank", "send x y\ntimeout 100 us\nexpect /x\\Sy/\n", 1, "no /x\\Sy/"},
      {"a comment after a blank", "send a # the first\nsend b\nexpect ab\n", 0, ""},
      {"a comment after a time", "send a\nwait 20 us # settle\nexpect a\n", 0, ""},
      {"\\# is a #", "send \\# x\nexpect \\# x\n", 0, ""},
      {"a # in a word", "send a#b\nexpect a#b\n", 0, ""},
      {"a byte order mark and a tab", "\xEF\xBB\xBFsend\tab\nexpect\tab\n", 0, ""},
      {"the text shown escaped", "timeout 100 us\nsend ab\nexpect zz\\r\\n\n", 1,
       "no \"zz\\r\\n\" within"},
      // What follows a match stays for the next expect.
      {"two expects after one send", "send ab\nexpect a\nexpect b\n", 0, ""},
      // A longer line ending replaces the shorter one whole.
      {"a line ending of two bytes", "line_ending \\r\\n\nsendline a\nexpect a\\r\\n\n", 0, ""},
      // A regex's own backslash pair is one backslash of the text.
      {"a backslash pair in a regex", "send a\\\\nb\nexpect /a\\\\nb/\n", 0, ""},
  };
  for (const Language &c : cases) {
    TempDir dir;
    std::string path = dir.file("session.script");
    write_file(path, c.script);
    std::unique_ptr<Sim> sim =
        start_vvp(dir, "uart_loop_tb",
                  {"tests/tb/uart_loop_tb.v", "tests/tb/break_echo.v", "examples/uart/uart_tx.v",
                   "hdl/pty_uart.v"},
                  {}, {"+vpi_pty_script=" + path});
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), c.status) << c.what << "\n" << sim->console();
    std::string said = c.said.empty() ? " ran to its end: exit status 0" : c.said;
    EXPECT_NE(sim->console().find(said), std::string::npos) << c.what << "\n" << sim->console();
  }
}

}  // namespace

namespace {

// "wait until" is a time of the simulation's, not a wait from the step
// before: a second one for the same time waits no more, and the piece
// after them is taken just after it, as its stamp shows.
TEST(ScriptWaitUntil, IsATimeNotADuration) {
  TempDir dir;
  write_file(dir.file("session.script"),
             "expect design\\r\\n\nwait until 50 us\nwait until 50 us\nsendline passed\n"
             "expect PASSED\n");
  ScopedEnv script("VPI_PTY_SCRIPT", dir.file("session.script"));
  ScopedEnv stamps("VPI_PTY_LOG_TIME", "1");
  ScopedEnv input("VPI_PTY_LOG_INPUT", "1");
  std::unique_ptr<Sim> sim = start_banner(dir, nullptr);
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  std::string transcript = read_file(dir.file("banner.log"));
  size_t piece = transcript.find("] > p");
  ASSERT_NE(piece, std::string::npos) << transcript;
  double at = 0;
  char unit[4] = "";
  ASSERT_EQ(sscanf(transcript.c_str() + transcript.rfind('[', piece), "[%lf %3[a-z]]", &at, unit),
            2);
  EXPECT_EQ(std::string(unit), "us") << transcript;
  EXPECT_GE(at, 50) << transcript;
  EXPECT_LT(at, 55) << transcript;
}

}  // namespace
