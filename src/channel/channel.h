// The byte channels shared by the simulator front ends (the VPI module for
// Icarus, the DPI-C library for Verilator, the VHPIDIRECT library for
// GHDL). Each channel has a host side of its own (host_side.h), nothing
// shared between channels: a raw pseudo-terminal pair (pty_host.h); a TCP
// port (tcp_host.h) when the testbench or the VPI_PTY_TCP environment
// variable asks for one; or a script that plays the host in simulation
// time (script_host.h), when the bridge or the run names one. The channel
// keeps the host side it uses, the transcript, the pacing and the counts,
// and publishes where the host side is.
//
// There are two kinds: the channel of $pty_init, which a further $pty_init
// moves to a new pair, and the numbered channels of $pty_open (1, 2, 3, ...
// in the order opened), each opened once and never replaced. Everything
// here is private to the module that links it in.
#pragma once

#include <limits.h>

#include "channel/host_side.h"

namespace vpi_pty {

class TcpHost;

// Where the slave's path is written when the testbench names no file.
extern const char default_slave_path_file[];

// How long a bridge that found no host byte waits, in wall time, before it
// reads the pty again: a host's byte reaches the design within this and a
// character time, and an idle pty costs at most one read() per interval.
constexpr long long idle_read_interval_ns = 250000;

// How many numbered channels one simulation may open.
constexpr int max_channels = 64;

// The environment variable that makes every channel serve TCP.
extern const char tcp_variable[];

// A print_fn for standard output: the console of Verilator and GHDL
// testbenches, and of any simulator at exit, when its own may be gone.
void print_to_stdout(const char *line);

class Channel {
 public:
  static constexpr int name_size = 256;

  // Takes one byte the host has written, without waiting. Returns false,
  // with *byte 0, when none is waiting or the channel has no pty. A BREAK
  // has no byte: it is passed over, and said once.
  bool poll_read(unsigned char *byte);

  // Takes the next byte (0 to 255), BREAK edge (break_begins,
  // break_ends) or DTR/RTS change (dtr_asserted ... rts_released) the host
  // sent, in the order sent, without waiting; or no_event. Only a TCP
  // client sends a BREAK or moves DTR and RTS: a pty carries neither.
  int poll_event();
  // poll_event() paced as poll_read_paced() is.
  int poll_event_paced();

  // poll_read() for a bridge that polls while idle: once a poll has found
  // nothing, the pty is read again only after idle_read_interval_ns of wall
  // time, and a call before then returns false at the cost of a clock read
  // rather than a system call. After a poll that took a byte, every call
  // reads, so a burst goes on at the line rate.
  bool poll_read_paced(unsigned char *byte);

  // Writes one byte for the host, without waiting. A byte the pty cannot
  // take at once, or sent while the channel has no pty, is dropped. With a
  // transcript, the byte goes there too, dropped or not.
  void send_byte(unsigned char byte);

  // Keeps a transcript of every byte sent on this channel in the file
  // `path`, replacing it. Each byte is written as it is sent, so the file
  // is current for `tail -f` and nothing is lost when the run is ended by a
  // signal. A file that cannot be opened, and the first write that fails,
  // are said on the console with the reason. Returns whether it opened.
  bool keep_transcript(const char *path, print_fn print);

  // What the transcript shows besides the design's bytes: with `stamps`,
  // each line starts with the simulation time of its first byte
  // ("[   1.234567 ms] "); with `host_side`, what the host sent is there too,
  // each piece on a line of its own after "> ", unprintable bytes escaped
  // ("\x03", "\\"), a BREAK as "> \BREAK". The environment variable
  // VPI_PTY_LOG_TIME=1 turns stamps on for every channel that calls this.
  // Returns whether stamps are on. Nothing changes until it is called.
  bool set_transcript_options(bool stamps, bool host_side);
  // The simulation time now, for the stamps: `time` in units of
  // 10^unit_exponent s, and the caller's clock count, which the stamps
  // give instead ("[clk 1234] ") once time is found standing still at 0
  // past the first clock (a C++ main that never advances it). Given before
  // a byte is sent, and after a poll that took what the host sent.
  void set_log_time(double time, int unit_exponent, unsigned long clocks);
  // Whether the transcript wants the time before each byte sent, and
  // after each poll that took something (the host's piece waits for it).
  bool wants_send_time() const { return stamps_ && (transcript_fd_ >= 0 || mirror_); }
  bool wants_poll_time() const { return stamp_due_; }

  // The line's own work, for a bridge. With `mirror`, each line the design
  // prints is shown on the console as "[NAME] text": stamped as the
  // transcript is, a carriage return before the newline dropped, a line
  // longer than line_max shown in pieces, a last line without its newline
  // not shown. A line that holds `fail_text`, else `pass_text`, ends the
  // run with exit status 1, else 0, once it is with the host, the
  // transcript and the mirror: the console says which text ended it, and
  // send_from_bridge() tells the bridge to finish. With a pass text, a run
  // that ends without a verdict fails (await_verdict()). "" or null: no
  // text; at most text_max characters.
  static constexpr int line_max = 256, text_max = 64;
  void set_console_options(bool mirror, const char *pass_text, const char *fail_text);
  // send_byte() for a bridge: run_ends once a line gave the verdict (the
  // bridge then finishes), else 0. Where a framework owns the run
  // (verdict_reported()), the byte that ends a verdict line gives
  // verdict_passed or verdict_failed instead, and the run goes on.
  int send_from_bridge(unsigned char byte);
  // The run's verdict as an exit status: a verdict line's, else the host's
  // (a script's).
  int verdict_status() const { return verdict_given_ ? verdict_status_ : host_status(); }
  bool verdict_given() const { return verdict_given_; }

  // The frame of the bridge that serves this channel (see
  // TcpHost::set_line_format), for a TCP client that asks.
  void set_line_format(int data_bits, int parity, int stop_bits) {
    if (host_) host_->set_line_format(data_bits, parity, stop_bits);
  }
  // Whether the design takes bytes: a TCP client that follows the modem
  // lines sees it as CTS.
  void set_design_ready(bool ready) {
    if (host_) host_->set_design_ready(ready);
  }

  // Whether a byte sent now would be taken rather than dropped: false while
  // the pty is full because no host reads it, and without a pty. Never
  // waits.
  bool can_send();

  // Opens a new raw pair for this channel, announces it and publishes the
  // slave's path; see open_init() and open_numbered() for the arguments.
  // With `tcp` ("[telnet:][HOST:]PORT[,takeover]"), or else VPI_PTY_TCP, set and not
  // empty, it listens there instead and publishes the address. A TCP
  // setting that cannot be used ends the run with exit status 1.
  // With `script` (a path), or one the run names (+vpi_pty_script,
  // VPI_PTY_SCRIPT), the script plays the host instead (script_host.h);
  // a script that cannot be used ends the run with exit status 1.
  bool open(const char *path_file, const char *link, const char *label, print_fn print,
            const char *tcp = nullptr, const char *script = nullptr);

  // Holds the simulation until a host program opens the slave, or for
  // `seconds` at most, saying on the console what it waits for and what
  // came of it. After a host opens, it waits a further tenth of a second
  // for the host to settle: some clients clear the pty after opening it.
  // With `since_open`, the seconds count from when the pty opened, so that
  // several channels waiting one after the other wait no longer in all
  // than the longest alone. Returns whether a host came.
  bool wait_for_host(int seconds, print_fn print, bool since_open = false);

  bool is_open() const { return host_ != nullptr; }
  // The host lives in simulation time (a script): the bridge gives the
  // time before each poll (set_log_time), and ends the run at run_ends.
  bool scripted() const { return host_ && host_->in_simulation_time(); }
  // The host's verdict, as an exit status (a script's).
  int host_status() const { return host_ ? host_->status() : 0; }
  // Nothing is left that the run must wait for from the host.
  bool host_done() const { return !host_ || host_->done(); }
  // Where the host is: the slave's path, the TCP address, "script PATH".
  const char *host_name() const { return host_ ? host_->name() : ""; }
  const char *path_file() const { return path_file_; }
  const char *link() const { return link_; }
  // How the console names it: its label, else its host.
  const char *name() const { return label_[0] ? label_ : host_name(); }

  // Exit: see deliver_tails() in channel.cpp.
  enum class TailState { pending, done };
  void prepare_tail();
  TailState step_tail(bool *progress);
  void finish(print_fn print);
  // At exit: what a host that did not end says; whether it fails the run.
  bool report(print_fn print) const { return host_ && host_->report(print); }
  // Removes the link if it still leads to this channel's slave. Safe in a
  // signal handler.
  void remove_link();

 private:
  void begin(const char *label, print_fn print);
  HostSide *open_host(const char *label, print_fn print, const char *tcp, const char *script,
                      bool *publishes);
  TcpHost *listen_tcp(const char *setting, bool from_environment, print_fn print);
  TcpHost *serve_board_link(int fd, print_fn print);
  void make_link(const char *link, print_fn print);
  void publish(const char *path_file, print_fn print);

  // When poll_read_paced() next reads the pty; 0: at its next call.
  long long next_idle_read_ns_ = 0;
  long opened_ms_ = 0;
  TailState tail_ = TailState::done;
  unsigned long dropped_ = 0;
  // BREAKs the design took, and those a byte-only poll passed over.
  unsigned long breaks_ = 0, breaks_passed_over_ = 0;
  // DTR and RTS changes the design took.
  unsigned long line_changes_ = 0;
  print_fn print_ = nullptr;
  char path_file_[PATH_MAX] = "";
  char link_[PATH_MAX] = "";
  char label_[name_size] = "";
  int transcript_fd_ = -1;
  char transcript_[PATH_MAX] = "";
  bool stamps_ = false, host_side_ = false;
  bool clock_stamps_ = false;
  double log_time_ = 0;
  int log_time_unit_ = -9;
  unsigned long log_clocks_ = 0;
  // A line of the design's is begun and not ended; a host piece is; it
  // ended in a carriage return (a line feed next joins it).
  bool design_line_open_ = false, host_piece_open_ = false, host_piece_cr_ = false;
  // Two-way: the design's LF that ended its last line, not written yet.
  bool design_lf_pending_ = false;
  // A line of the host's begun and its stamp not written yet: what follows
  // waits here for the time, which comes just after the poll.
  bool stamp_due_ = false;
  char pending_[256];
  size_t pending_length_ = 0;
  bool byte_from(int (Channel::*poll)(), unsigned char *byte);
  void write_due_stamp();
  void stamp_later();
  void transcript_write(const void *bytes, size_t length);
  void transcript_stamp();
  int format_stamp(char *out, size_t size) const;
  // Where the channel's own lines go: its console, or standard output
  // before one was given.
  print_fn console() const { return print_ ? print_ : print_to_stdout; }
  void line_work(unsigned char byte);
  void show_line();
  // The console mirror: the line so far and its stamp; the verdict texts
  // and the end of the line so far, which they are looked for in.
  bool mirror_ = false, line_begun_ = false;
  char line_[line_max + 1] = "";
  int line_length_ = 0;
  char line_stamp_[64] = "";
  char pass_text_[text_max + 1] = "", fail_text_[text_max + 1] = "";
  int pass_length_ = 0, fail_length_ = 0;
  char line_end_[text_max] = {};
  int line_end_length_ = 0;
  bool pass_seen_ = false, fail_seen_ = false;
  bool verdict_given_ = false;
  int verdict_status_ = 0;
  bool verdict_due_ = false;  // reported, not yet passed to the bridge
  void log_design_byte(unsigned char byte);
  void log_two_way_design_byte(unsigned char byte);
  void log_host_event(int event);
  void end_host_piece();
  // The host side in use (null until the channel opens): made when the
  // channel opens, and never shared.
  HostSide *host_ = nullptr;
};

// Whether a script still plays the host of some channel.
bool scripts_running();

// The channel of $pty_init and its two byte tasks.
Channel &init_channel();

// $pty_init: opens a new pair for the init channel. `slave_path_file` null
// means the default file; "" (or a name that cannot be written) writes no
// file. An earlier pair stays open but is no longer used. Returns false,
// after printing the failure line, when no pair can be opened; the earlier
// pair, if any, then stays in use.
bool open_init(const char *slave_path_file, print_fn print);

// $pty_open: opens a new numbered channel and returns its number, or 0
// (after printing why) when no pair can be opened or all are in use.
// `slave_path_file` null or "" means the default file, unless another
// channel has written that already: the channel then writes the default
// name followed by "." and its number. `link`, unless null or "", names a
// symlink to the slave. `label`, unless null or "", follows the console
// line after " for ".
// `tcp`, unless null or "", makes it a TCP port (see Channel::open()).
int open_numbered(const char *slave_path_file, const char *link, const char *label,
                  print_fn print, const char *tcp = nullptr, const char *script = nullptr);

// What the run names for the numbered channel labelled `label`, over
// what it was built with: its slave-path file, through the plusarg
// +vpi_pty_path=FILE (every channel) or +vpi_pty_path=NAME=FILE (the
// channel whose label is NAME, or ends in "." or ":" and NAME), or the
// environment variable VPI_PTY_PATH in the same forms, several joined by
// ","; its script, likewise through +vpi_pty_script= and VPI_PTY_SCRIPT.
// A named entry wins over one without a name, a plusarg over the variable.
//
// The script for the channel labelled `label`: the one the run names, in
// `runtime_file`, over `script`, the one it was built with.
const char *script_for(const char *label, const char *script, char (&runtime_file)[PATH_MAX]);
// Once every bridge has asked for its script (at the first poll): a
// NAME= entry of +vpi_pty_script= or VPI_PTY_SCRIPT that names none of
// them ends the run, with the names it could have given.
void check_script_names(print_fn print);
// At the start, before any channel opens: the script that will play the
// host of the channel labelled `label` (`script`, or the one the run
// names) is read and checked; a bad one ends the run with exit status 1,
// its file, line and reason said.
void check_script(const char *label, const char *script, print_fn print);

// The numbered channel `number`. Number 0, the result of a failed open, and
// numbers never opened give a channel with no pty: a poll gives no byte, a
// send is dropped. A nonzero number never opened is reported once.
Channel &numbered(int number, print_fn print);

// Makes the process exit with `status` once the simulator has finished and
// every tail is delivered, whatever status the simulator returns. For
// simulators whose $fatal aborts the process, which would lose the tails.
void request_exit_status(int status);
// A SIGINT that the simulator's own handler took, which may stop the run
// at its prompt rather than end it (vvp without -n): pending until
// run_went_on() says that the run continued (a poll after it, or time
// advancing), after which the signal ended nothing and sets no status.
bool interrupt_pending();
void run_went_on();

// Whether a framework that owns the run takes the verdicts: a verdict
// line's or a script's is then said and passed to the bridge
// (verdict_passed, verdict_failed), and neither ends the run nor sets the
// exit status. So under cocotb (its COCOTB_TEST_MODULES is set, or MODULE
// and TOPLEVEL for cocotb 1), and wherever VPI_PTY_VERDICT=report;
// VPI_PTY_VERDICT=exit keeps the verdict's own ending.
bool verdict_reported();
// Who takes them, for the console: "cocotb", or the framework; and whose
// the exit status is.
const char *framework();
const char *framework_owner();

// For a bridge that ends the run with a verdict (a PASS_TEXT): a run that
// ends without request_exit_status() having been called, by $finish or a
// stopped clock, says so and exits with status 1 rather than the
// simulator's 0.
void await_verdict(const Channel &channel);

}  // namespace vpi_pty
