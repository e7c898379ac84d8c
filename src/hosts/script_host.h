// A channel's host played by a script, in simulation time, with no other
// process: it waits for the design's output, types, sends BREAKs and moves
// DTR and RTS, and ends the run with its verdict. Nothing it does depends
// on wall time, so two runs of one build with one script are the same.
//
// The language, a command per line, and a blank or a tab after it; '#'
// at the start of a line or after a blank starts a comment, to the end of
// the line; blank lines are passed over:
//   expect TEXT         wait until the design's output since the last
//                       match holds TEXT
//   expect /REGEX/      the same for an extended regular expression, in
//                       which \d, \w and \s are classes as in pexpect
//   send TEXT           type TEXT; sendline TEXT: TEXT and the line ending
//   line_ending TEXT    what sendline adds ("\r" at first)
//   break               a BREAK of the bridge's shortest length
//   dtr on|off, rts on|off
//   wait N UNIT         N (a decimal number) of s, ms, us, ns, ps or fs
//   wait N clocks       N of the bridge's clocks
//   wait until N UNIT   until the simulation time is N UNIT
//   timeout N UNIT      how long each later expect waits (10 ms at first)
//   pass, fail [TEXT]   end the run: exit status 0, or 1 saying TEXT
// TEXT escapes: \r \n \t \\ \# \xHH, each a byte that matches itself in a
// REGEX too; leading and trailing blanks are kept after the one blank that
// follows the command, but for those before a comment. Reaching the end
// passes; a script with no step is refused.
#pragma once

#include <regex.h>
#include <stddef.h>

#include "channel/console.h"
#include "channel/host_side.h"
#include "hosts/script_pattern.h"

namespace vpi_pty {

class ScriptHost : public HostSide {
 public:
  // Reads and checks the script `path` for the channel named `name` (null
  // or "": by the script's own name, "script PATH"). A
  // bad script is said with its file, line and reason: returns false.
  // With `quiet`, a good one is not announced (a check at the start).
  bool load(const char *path, const char *name, print_fn print, bool quiet = false);
  bool is_loaded() const { return steps_ != nullptr; }
  // Forgets a loaded script, its memory released.
  void unload();
  const char *path() const { return path_; }

  // The simulation time (in seconds) and the bridge's clock count, given
  // before each poll; `time_stands` once time stays 0 past the first clock
  // (a C++ main that never advances it).
  void set_time(double seconds, unsigned long clocks, bool time_stands) override {
    now_s_ = seconds;
    clocks_ = clocks;
    if (time_stands && !time_stands_) refuse_time_steps();
    time_stands_ = time_stands;
  }

  // "script PATH".
  const char *name() const override { return console_name_; }
  // A script is there from the start.
  bool wait_for_client(int, long, print_fn) override { return true; }
  int read_event() override;
  bool send_byte(unsigned char byte) override;
  bool can_send() override { return steps_ != nullptr; }
  bool in_simulation_time() const override { return true; }
  const char *sender() const override { return "script"; }
  const char *why_no_link() const override { return "a script plays its host"; }

  // Whether the script has ended (passed, failed, or run to its end), and
  // its verdict as an exit status.
  bool finished() const { return finished_; }
  // Whether nothing is left to do: ended, or every step taken.
  bool done() const override { return finished_ || at_ >= count_; }
  int status() const override { return status_; }
  // At exit, for a run that ended before its script: says where it stood.
  void say_unfinished(print_fn print) const;
  bool report(print_fn print) const override {
    if (done()) return false;
    say_unfinished(print);
    return true;
  }

 private:
  enum class Op {
    expect_text, expect_regex, send, brk, dtr, rts, wait_time, wait_clocks, wait_until, timeout,
    line_ending,
    pass, fail
  };
  struct Step {
    Op op;
    int line;
    bool flag;           // dtr/rts on
    double seconds;      // wait, timeout
    unsigned long clocks;
    char *text;          // expect, send, fail, line_ending (malloc'd); length below
    size_t length;
    regex_t regex;     // for what an expect finds waiting as it begins
    Pattern pattern;   // for what comes after
  };

  bool parse_line(char *line, int number, Step *step, char *why, size_t why_size);
  void finish(int status, const char *why);
  void start_step();
  bool check_expect();
  bool output_room();
  void keep_output(unsigned char byte);
  void say_step_failed(const char *what);
  // Where time stays 0, a step in time would never end, or never fail:
  // the first one left ends the run, with its line.
  void refuse_time_steps();

  char path_[4096] = "";
  char console_name_[4096 + 8] = "";
  const char *name_ = "";
  print_fn print_ = nullptr;
  Step *steps_ = nullptr;
  int count_ = 0, at_ = 0;
  bool finished_ = false;
  int status_ = 0;
  // The current step's progress: a send's next byte; a BREAK begun; when
  // a wait or an expect began (0: at the next poll).
  size_t sent_ = 0;
  bool break_begun_ = false, started_ = false;
  double began_s_ = 0;
  unsigned long began_clocks_ = 0;
  double timeout_s_ = 0.01;
  char line_ending_[16] = "\r";
  size_t line_ending_length_ = 1;
  // The design's output since the last match, all of it while an expect
  // is still ahead (malloc'd, grown as needed up to output_limit, past
  // which the run fails rather than drop any), and its last 200 bytes for
  // the messages.
  static constexpr size_t output_limit = 16u << 20, tail_size = 200;
  char *output_ = nullptr;
  size_t output_length_ = 0, output_capacity_ = 0;
  // How much of it the current expect has looked at.
  size_t scanned_ = 0;
  // The last expect step; -1 for none.
  int last_expect_ = -1;
  char tail_[tail_size];
  size_t tail_length_ = 0, tail_start_ = 0;
  double now_s_ = 0;
  unsigned long clocks_ = 0;
  bool time_stands_ = false;
  bool ended_event_due_ = false;
};

}  // namespace vpi_pty
