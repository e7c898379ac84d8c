// The channels behind $pty_init, $pty_open and their byte tasks (and
// their DPI-C and VHPIDIRECT twins): each opens the host side its setting
// names, publishes where it is, keeps the transcript, paces the idle
// polls, counts what was dropped and passed over, and at exit delivers the
// tails of every host side and says what is owed. Nothing ever waits
// during the simulation but the waits for a host the testbench asks for.
#include "channel/channel.h"

#include "hosts/pty_host.h"
#include "hosts/script_host.h"
#include "hosts/tcp_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vpi_pty {

const char default_slave_path_file[] = "/workspace/tmp/zelkan_pty_slave";
const char tcp_variable[] = "VPI_PTY_TCP";

namespace {

Channel the_init_channel;
// Stands for every number that names no pty.
Channel no_channel;
// The numbered channels, made as they open: a run pays only for those it
// opens. Index 0 is never used.
Channel *numbered_channels[max_channels + 1];
int numbered_count = 0;

// Nonzero channel numbers already reported as never opened.
int reported_numbers[16];
int reported_count = 0;

// How long the exit may wait while no host takes anything.
const long give_up_ms = 1000;

// Whether the run's named scripts were checked against the bridges that
// asked for theirs (check_script_names(), at the first poll).
bool script_names_checked = false;

// Channels that took their TCP port from VPI_PTY_TCP so far: with a fixed
// port, each takes the next one.
int environment_tcp_channels = 0;

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}


// Puts every channel that has a pty into `open` and returns how many.
int open_channels(Channel *(&open)[max_channels + 1]) {
  int count = 0;
  if (the_init_channel.is_open()) open[count++] = &the_init_channel;
  for (int n = 1; n <= numbered_count; ++n) open[count++] = numbered_channels[n];
  return count;
}

// The channel of this run whose `name` (its slave-path file, or its link)
// is `path`, if any.
const Channel *channel_with(const char *(Channel::*name)() const, const char *path) {
  if (path[0] == 0) return nullptr;
  Channel *open[max_channels + 1];
  int count = open_channels(open);
  for (int i = 0; i < count; ++i)
    if (strcmp((open[i]->*name)(), path) == 0) return open[i];
  return nullptr;
}

const Channel *writer_of(const char *path) { return channel_with(&Channel::path_file, path); }

const Channel *linker_of(const char *path) { return channel_with(&Channel::link, path); }

int requested_exit_status = -1;

void deliver_tails() {
  Channel *open[max_channels + 1];
  int count = open_channels(open);
  if (count == 0) return;

  PtyHost::drain_events();
  for (int i = 0; i < count; ++i) open[i]->prepare_tail();
  long last_progress = now_ms();
  for (;;) {
    PtyHost::drain_events();
    bool pending = false, progress = false;
    for (int i = 0; i < count; ++i)
      if (open[i]->step_tail(&progress) == Channel::TailState::pending) pending = true;
    if (!pending) break;
    long now = now_ms();
    if (progress)
      last_progress = now;
    else if (now - last_progress >= give_up_ms)
      break;
    // A host's read wakes this early; otherwise look again in 2 ms. The
    // events of this process's own reopening are cleared first.
    PtyHost::drain_events();
    pollfd events = {PtyHost::events_fd(), POLLIN, 0};
    poll(&events, events.fd >= 0 ? 1 : 0, 2);
  }
  // At exit the simulator's console routines may be gone: plain stdout.
  for (int i = 0; i < count; ++i) open[i]->finish(print_to_stdout);
}

// The signals that end a run: Ctrl-C, kill, a closed terminal.
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[3];
// The ending signal that came, if any: the run then ends as killed by it.
volatile sig_atomic_t ending_signal = 0;
// A SIGINT handed to the simulator's own handler, which may stop at its
// prompt rather than end the run (vvp without -n): a poll after it shows
// that the run went on (the user typed cont), and the signal then ended
// nothing.
volatile sig_atomic_t interrupt_to_simulator = 0;

// A run ended by SIGINT, SIGTERM or SIGHUP must say so in its status: a CI
// job or a harness that stopped a hung run must not see a pass. Where the
// simulator handles the signal itself (vvp turns each into $finish, and
// would exit 0), it still does, and at_exit() ends the process with the
// signal once the tails are delivered. Where the signal would simply kill
// the process, the links are removed first: they would point at a pty
// number the system hands out again. Only what is safe in a signal
// handler: reads of the channels, readlink, unlink, signal, raise.
void on_ending_signal(int signal_number, siginfo_t *info, void *context) {
  ending_signal = signal_number;
  for (size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i) {
    if (ending_signals[i] != signal_number) continue;
    const struct sigaction &previous = previous_actions[i];
    bool handled = (previous.sa_flags & SA_SIGINFO) ||
                   (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN);
    if (handled && signal_number == SIGINT) interrupt_to_simulator = 1;
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(signal_number, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal_number);
      return;
    }
  }
  Channel *open[max_channels + 1];
  int count = open_channels(open);
  for (int i = 0; i < count; ++i) open[i]->remove_link();
  // Delivered with the default action as this handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Installed when the first channel opens, in front of the simulator's own
// handlers (vvp has set them by then); a signal the process ignores (a run
// under nohup) stays ignored.
void handle_ending_signals() {
  static bool done = false;
  if (done) return;
  done = true;
  for (size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i) {
    if (sigaction(ending_signals[i], nullptr, &previous_actions[i]) != 0) continue;
    if (!(previous_actions[i].sa_flags & SA_SIGINFO) && previous_actions[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction ours = {};
    ours.sa_sigaction = on_ending_signal;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    sigaction(ending_signals[i], &ours, nullptr);
  }
}

// The first channel whose bridge ends the run with a verdict: the run
// must then see one (named in the message when it does not).
const Channel *verdict_awaited_by = nullptr;

__attribute__((destructor)) void at_exit() {
  deliver_tails();
  // A run that ended before its script did fails, whatever else it said.
  bool script_unfinished = false;
  {
    Channel *open[max_channels + 1];
    int count = open_channels(open);
    for (int i = 0; i < count; ++i)
      if (open[i]->report(print_to_stdout)) script_unfinished = true;
  }
  if (script_unfinished && !verdict_reported()) requested_exit_status = 1;
  fflush(nullptr);
  if (ending_signal != 0) {
    // The run was ended by a signal that the simulator turned into a
    // finish: end as killed by it, as without the simulator's handler.
    signal(ending_signal, SIG_DFL);
    raise(ending_signal);
  }
  // The simulator has finished and returned its own status; the one a
  // testbench asked for replaces it.
  if (requested_exit_status >= 0) _exit(requested_exit_status);
  if (verdict_awaited_by && verdict_reported() && !verdict_awaited_by->verdict_given()) {
    say(print_to_stdout,
        "[VPI_PTY] the run ended without a verdict: %s never printed a line with its "
        "PASS_TEXT or FAIL_TEXT; the exit status is %s\n",
        verdict_awaited_by->name(), framework_owner());
  } else if (verdict_awaited_by && !verdict_reported()) {
    say(print_to_stdout,
        "[VPI_PTY] the run ended without a verdict: %s never printed a line with its "
        "PASS_TEXT or FAIL_TEXT; exit status 1\n",
        verdict_awaited_by->name());
    _exit(1);
  }
}

}  // namespace

long now_ms() { return static_cast<long>(now_ns() / 1000000); }

void say(print_fn print, const char *format, ...) {
  char line[3 * PATH_MAX];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  print(line);
}

void print_to_stdout(const char *line) {
  fputs(line, stdout);
  fflush(stdout);
}

int Channel::poll_event() {
  // At the first poll of the run every bridge has asked for its script.
  if (!script_names_checked) check_script_names(console());
  // The simulation goes on after a SIGINT its simulator stopped at: the
  // signal did not end the run.
  if (interrupt_to_simulator) run_went_on();
  int event = host_ ? host_->read_event() : no_event;
  // Several bridges, each with a script: the run ends once every script
  // has passed, or at the first that fails.
  // Where a framework owns the run, each script's verdict is its own.
  if (event == run_ends && verdict_reported())
    event = host_->status() == 0 ? verdict_passed : verdict_failed;
  else if (event == run_ends && host_->status() == 0 && scripts_running())
    event = no_event;
  if (event == break_begins) ++breaks_;
  else if (event >= dtr_asserted && event <= rts_released) ++line_changes_;
  if (host_side_) {
    if (event == no_event) end_host_piece();
    else log_host_event(event);
  }
  return event;
}

int Channel::poll_event_paced() {
  // A host in simulation time is read at every poll.
  if (host_ && host_->in_simulation_time()) return poll_event();
  long long now = 0;
  if (next_idle_read_ns_ != 0) {
    now = now_ns();
    if (now < next_idle_read_ns_) return no_event;
  }
  int event = poll_event();
  if (event != no_event) {
    next_idle_read_ns_ = 0;
    return event;
  }
  next_idle_read_ns_ = (now != 0 ? now : now_ns()) + idle_read_interval_ns;
  return no_event;
}

// The next byte from `poll` (poll_event() or poll_event_paced()): a BREAK
// has no byte, and is passed over.
bool Channel::byte_from(int (Channel::*poll)(), unsigned char *byte) {
  for (;;) {
    int event = (this->*poll)();
    *byte = event >= 0 && event <= 0xFF ? static_cast<unsigned char>(event) : 0;
    if (event <= 0xFF) return event != no_event;
    // DTR and RTS have no byte either; they reach a design through the
    // event poll only.
    if (event >= dtr_asserted) --line_changes_;
    if (event == break_begins) {
      --breaks_;
      if (breaks_passed_over_++ == 0)
        say(print_, "[VPI_PTY] %s: the client sent a BREAK, which a byte poll cannot pass on; "
                    "a bridge, or the event poll (pty_poll_event_on), passes it to the design\n",
            name());
    }
  }
}

bool Channel::poll_read(unsigned char *byte) { return byte_from(&Channel::poll_event, byte); }

bool Channel::poll_read_paced(unsigned char *byte) {
  return byte_from(&Channel::poll_event_paced, byte);
}

int Channel::send_from_bridge(unsigned char byte) {
  send_byte(byte);
  if (!verdict_given_) return 0;
  if (!verdict_reported()) return run_ends;
  if (!verdict_due_) return 0;
  verdict_due_ = false;
  return verdict_status_ ? verdict_failed : verdict_passed;
}

void Channel::send_byte(unsigned char byte) {
  if (transcript_fd_ >= 0) log_design_byte(byte);
  // Dropping keeps the simulation going; say so once, and give the count
  // at exit.
  if (host_ && !host_->send_byte(byte) && dropped_++ == 0) host_->say_dropping(print_);
  if (mirror_ || pass_length_ > 0 || fail_length_ > 0) line_work(byte);
}

void Channel::transcript_write(const void *bytes, size_t length) {
  if (transcript_fd_ < 0) return;
  if (stamp_due_) {
    if (pending_length_ + length <= sizeof pending_) {
      memcpy(pending_ + pending_length_, bytes, length);
      pending_length_ += length;
      return;
    }
    write_due_stamp();
  }
  const char *next = static_cast<const char *>(bytes);
  while (length > 0) {
    ssize_t written = ::write(transcript_fd_, next, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      say(print_, "[VPI_PTY] cannot write the transcript %s: %s; the rest of it is lost\n",
          transcript_, written < 0 ? strerror(errno) : "nothing written");
      ::close(transcript_fd_);
      transcript_fd_ = -1;
      return;
    }
    next += written;
    length -= written;
  }
}

void Channel::transcript_stamp() {
  if (!stamps_) return;
  char stamp[64];
  transcript_write(stamp, static_cast<size_t>(format_stamp(stamp, sizeof stamp)));
}

// "[   1.234567 ms] ": the time in the largest unit in which it is 1 or
// more, to a millionth of that unit; or "[clk 1234] ". Returns its length.
int Channel::format_stamp(char *stamp, size_t size) const {
  if (clock_stamps_) return snprintf(stamp, size, "[clk %lu] ", log_clocks_);
  static const char *const units[] = {"s", "ms", "us", "ns", "ps", "fs"};
  int exponent = log_time_unit_;
  long double value = log_time_;
  while (exponent % 3 != 0) {
    --exponent;
    value *= 10;
  }
  while (value >= 1000 && exponent < 0) {
    exponent += 3;
    value /= 1000;
  }
  while (value != 0 && value < 1 && exponent > -15) {
    exponent -= 3;
    value *= 1000;
  }
  if (exponent > 0) exponent = 0;
  return snprintf(stamp, size, "[%11.6Lf %s] ", value, units[-exponent / 3]);
}

void Channel::set_console_options(bool mirror, const char *pass_text, const char *fail_text) {
  mirror_ = mirror;
  snprintf(pass_text_, sizeof pass_text_, "%s", pass_text ? pass_text : "");
  snprintf(fail_text_, sizeof fail_text_, "%s", fail_text ? fail_text : "");
  pass_length_ = static_cast<int>(strlen(pass_text_));
  fail_length_ = static_cast<int>(strlen(fail_text_));
  line_length_ = line_end_length_ = 0;
  line_begun_ = pass_seen_ = fail_seen_ = false;
  if (pass_length_ > 0) await_verdict(*this);
}

void Channel::show_line() {
  line_[line_length_] = 0;
  say(console(), "[%s] %s%s\n", name(), stamps_ ? line_stamp_ : "",
      line_);
}

// A byte the design sent, once it went to the host and the transcript: the
// mirror, then at a newline the verdict, so that the verdict line is
// everywhere before the run ends.
void Channel::line_work(unsigned char byte) {
  if (mirror_) {
    if (stamps_ && !line_begun_) format_stamp(line_stamp_, sizeof line_stamp_);
    line_begun_ = byte != '\n';
    if (byte == '\n') {
      show_line();
      line_length_ = 0;
    } else if (byte != '\r') {
      if (line_length_ == line_max) {
        show_line();
        line_length_ = 0;
      }
      line_[line_length_++] = static_cast<char>(byte);
    }
  }
  if (pass_length_ == 0 && fail_length_ == 0) return;
  if (byte == '\n') {
    if (fail_seen_ || pass_seen_) {
      bool failed = fail_seen_;
      verdict_given_ = true;
      verdict_status_ = failed ? 1 : 0;
      if (verdict_reported()) {
        // Each verdict line is the framework's to act on.
        say(console(),
            "pty_uart %s: the design printed %s \"%s\": %s, given to %s; the run goes on\n",
            name(), failed ? "FAIL_TEXT" : "PASS_TEXT", failed ? fail_text_ : pass_text_,
            failed ? "failed" : "passed", framework());
        verdict_due_ = true;
      } else {
        say(console(),
            "pty_uart %s: the design printed %s \"%s\": ending the run, exit status %d\n",
            name(), failed ? "FAIL_TEXT" : "PASS_TEXT", failed ? fail_text_ : pass_text_,
            failed ? 1 : 0);
        request_exit_status(verdict_status_);
      }
    }
    line_end_length_ = 0;
    pass_seen_ = fail_seen_ = false;
    return;
  }
  if (byte == '\r') return;
  // The line holds a text once the line so far ends with it.
  if (line_end_length_ == text_max) {
    memmove(line_end_, line_end_ + 1, text_max - 1);
    --line_end_length_;
  }
  line_end_[line_end_length_++] = static_cast<char>(byte);
  auto ends_with = [&](const char *text, int length) {
    return length > 0 && line_end_length_ >= length &&
           memcmp(line_end_ + line_end_length_ - length, text, length) == 0;
  };
  pass_seen_ = pass_seen_ || ends_with(pass_text_, pass_length_);
  fail_seen_ = fail_seen_ || ends_with(fail_text_, fail_length_);
}

// The stamp of the host's line begun last, with the time known now, and
// what waited for it.
void Channel::write_due_stamp() {
  if (!stamp_due_) return;
  stamp_due_ = false;
  transcript_stamp();
  transcript_write(pending_, pending_length_);
  pending_length_ = 0;
}

void Channel::log_design_byte(unsigned char byte) {
  if (!stamps_ && !host_side_) {
    transcript_write(&byte, 1);
    return;
  }
  end_host_piece();
  write_due_stamp();
  if (host_side_) {
    log_two_way_design_byte(byte);
    return;
  }
  if (!design_line_open_) {
    transcript_stamp();
    design_line_open_ = true;
  }
  transcript_write(&byte, 1);
  if (byte == '\n') design_line_open_ = false;
}

// In a two-way transcript the design's lines say what a replay needs. A
// line of the host's begins "> ", so a line of the design's that begins
// with ">" is written "\>", and each backslash of the design's "\\". A
// line that ended with the design's own LF just before a piece of the
// host's ends with "\n" (the LF is written once the next byte or event
// says which); a line the host cut (a prompt) ends as it is.
void Channel::log_two_way_design_byte(unsigned char byte) {
  if (design_lf_pending_) {
    transcript_write("\n", 1);
    design_lf_pending_ = false;
  }
  if (byte == '\n') {
    if (!design_line_open_) transcript_stamp();
    design_line_open_ = false;
    design_lf_pending_ = true;
    return;
  }
  if (!design_line_open_) {
    transcript_stamp();
    design_line_open_ = true;
    if (byte == '>') transcript_write("\\", 1);
  }
  if (byte == '\\') transcript_write("\\", 1);
  transcript_write(&byte, 1);
}

void Channel::end_host_piece() {
  if (!host_piece_open_) return;
  transcript_write("\n", 1);
  host_piece_open_ = host_piece_cr_ = false;
}

// A line of the host's begins: its stamp is written once the caller gives
// the time of the poll, just after it.
void Channel::stamp_later() {
  write_due_stamp();
  stamp_due_ = stamps_;
}

// A host's byte or BREAK, as the design takes it: a piece is what came in
// one burst, up to a line end.
void Channel::log_host_event(int event) {
  if (!host_side_ || transcript_fd_ < 0) return;
  // A BREAK and a change of DTR or RTS are the host's, each on a line of
  // its own; the end of a BREAK, and the rest, are not written.
  const char *line = event == break_begins   ? "> \\BREAK\n"
                     : event == dtr_asserted ? "> \\DTR on\n"
                     : event == dtr_released ? "> \\DTR off\n"
                     : event == rts_asserted ? "> \\RTS on\n"
                     : event == rts_released ? "> \\RTS off\n"
                                             : nullptr;
  if (event > 0xFF && !line) return;
  if (design_lf_pending_) {
    // The design's line had ended with its own LF.
    transcript_write("\\n\n", 3);
    design_lf_pending_ = false;
  }
  if (design_line_open_) {
    // The design's unfinished line (a prompt) ends here; what it prints
    // next starts a line of its own.
    transcript_write("\n", 1);
    design_line_open_ = false;
  }
  if (line) {
    end_host_piece();
    stamp_later();
    transcript_write(line, strlen(line));
    return;
  }
  if (host_piece_cr_ && event != '\n') end_host_piece();
  if (!host_piece_open_) {
    stamp_later();
    transcript_write("> ", 2);
    host_piece_open_ = true;
  }
  char text[8];
  int length = 1;
  text[0] = static_cast<char>(event);
  if (event == '\\') {
    text[1] = '\\';
    length = 2;
  } else if (event < 0x20 || event > 0x7E) {
    length = snprintf(text, sizeof text, "\\x%02x", event);
  }
  transcript_write(text, static_cast<size_t>(length));
  if (event == '\n') end_host_piece();
  else if (event == '\r') host_piece_cr_ = true;
}

bool Channel::set_transcript_options(bool stamps, bool host_side) {
  // VPI_PTY_LOG_TIME=1 and VPI_PTY_LOG_INPUT=1 turn each on for every
  // channel, at run time.
  auto from_environment = [&](const char *name, const char *what, bool *option) {
    const char *variable = getenv(name);
    if (!variable || variable[0] == 0 || strcmp(variable, "0") == 0) return;
    if (strcmp(variable, "1") != 0) {
      say(console(), "FATAL: %s=\"%s\": 1 %s, 0 or unset does not\n",
          name, variable, what);
      fflush(nullptr);
      exit(1);
    }
    *option = true;
  };
  from_environment("VPI_PTY_LOG_TIME", "stamps every transcript line with the simulation time",
                   &stamps);
  from_environment("VPI_PTY_LOG_INPUT", "logs what the host sent in every transcript",
                   &host_side);
  stamps_ = stamps;
  host_side_ = host_side;
  return stamps_;
}

void Channel::set_log_time(double time, int unit_exponent, unsigned long clocks) {
  log_time_ = time;
  log_time_unit_ = unit_exponent;
  log_clocks_ = clocks;
  if (host_ && host_->in_simulation_time()) {
    double seconds = time;
    for (int e = unit_exponent; e < 0; ++e) seconds /= 10;
    for (int e = unit_exponent; e > 0; --e) seconds *= 10;
    host_->set_time(seconds, clocks, time == 0 && clocks > 1);
  }
  if (time == 0 && clocks > 1 && !clock_stamps_ && stamps_) {
    clock_stamps_ = true;
    say(console(),
        "[VPI_PTY] the simulation time of %s stays 0 (a C++ main that never advances it): the "
        "transcript's stamps count the bridge's clocks instead, as [clk N]\n",
        name());
  }
  write_due_stamp();
}

bool Channel::keep_transcript(const char *path, print_fn print) {
  if (transcript_fd_ >= 0) ::close(transcript_fd_);
  transcript_fd_ = -1;
  if (!path || path[0] == 0) return false;
  print_ = print;
  if (strlen(path) >= sizeof transcript_) {
    say(print, "[VPI_PTY] cannot write the transcript %s: %s\n", path, strerror(ENAMETOOLONG));
    return false;
  }
  strcpy(transcript_, path);
  design_line_open_ = host_piece_open_ = host_piece_cr_ = stamp_due_ = false;
  design_lf_pending_ = false;
  pending_length_ = 0;
  transcript_fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (transcript_fd_ < 0)
    say(print, "[VPI_PTY] cannot write the transcript %s: %s\n", path, strerror(errno));
  return transcript_fd_ >= 0;
}

bool Channel::can_send() { return host_ && host_->can_send(); }

bool Channel::open(const char *path_file, const char *link, const char *label, print_fn print,
                   const char *tcp, const char *script) {
  char runtime_file[PATH_MAX];
  script = script_for(label, script, runtime_file);
  bool publishes = false;
  HostSide *host = open_host(label, print, tcp, script, &publishes);
  if (!host) {
    // A file left by an earlier run would send a host to a dead or foreign
    // terminal; one this run still serves stays.
    if (path_file[0] != 0 && !writer_of(path_file)) unlink(path_file);
    return false;
  }
  // The host side replaced, if any, stops serving; a pty's pair stays open.
  if (host_) host_->close();
  host_ = host;
  // The link before the file: a host that waits for the file finds both.
  make_link(link, print);
  if (publishes) publish(path_file, print);
  else path_file_[0] = 0;
  return true;
}

// Chooses and opens the host side: a script the bridge or the run names;
// else the board server's private link; else a TCP port the testbench,
// or else VPI_PTY_TCP, asks for; else a pty. A host side that cannot be
// used ends the run with exit status 1, but for a pty that cannot be
// opened: null, said, with the channel as it was. *publishes: whether the
// slave-path file names it (a pty, a TCP address).
HostSide *Channel::open_host(const char *label, print_fn print, const char *tcp,
                             const char *script, bool *publishes) {
  if (script && script[0] != 0) {
    // No pty, no port, nothing published. A script that cannot be read or
    // has a bad line ends the run at its start.
    begin(label, print);
    ScriptHost *host = make_object<ScriptHost>();
    if (!host || !host->load(script, label_, print)) {
      fflush(nullptr);
      exit(1);
    }
    return host;
  }
  // The board server's link goes to the first channel that opens, over
  // any TCP setting: the server alone decides who reaches its board.
  if (const char *link_fd = getenv(board_link_variable)) {
    char *end = nullptr;
    long fd = strtol(link_fd, &end, 10);
    unsetenv(board_link_variable);
    if (end == link_fd || *end != 0 || fd < 0 || fd > 65535) {
      say(print, "FATAL: %s=\"%s\": not a descriptor number\n", board_link_variable, link_fd);
      fflush(nullptr);
      exit(1);
    }
    begin(label, print);
    return serve_board_link(static_cast<int>(fd), print);
  }
  const char *from_environment = getenv(tcp_variable);
  *publishes = true;
  if ((tcp && tcp[0] != 0) || (from_environment && from_environment[0] != 0)) {
    begin(label, print);
    bool own = tcp && tcp[0] != 0;
    return listen_tcp(own ? tcp : from_environment, !own, print);
  }
  PtyHost *pty = make_object<PtyHost>();
  if (!pty || !pty->open()) {
    say(print, "FATAL: openpty failed: %s\n", strerror(pty ? errno : ENOMEM));
    return nullptr;
  }
  begin(label, print);
  say(print, "[VPI_PTY] Opened PTY: slave=%s%s%s\n", pty->name(), label_[0] ? " for " : "",
      label_);
  return pty;
}

// Writes the slave's path, or the TCP address, into the slave-path file.
void Channel::publish(const char *path_file, print_fn print) {
  const Channel *previous_writer = writer_of(path_file);
  path_file_[0] = 0;
  if (previous_writer && previous_writer != this)
    say(print, "[VPI_PTY] the slave-path file %s named %s until now; it names %s from here on\n",
        path_file, previous_writer->host_name(), host_name());
  if (strlen(path_file) >= sizeof path_file_) {
    errno = ENAMETOOLONG;
  } else if (path_file[0] != 0) {
    FILE *file = fopen(path_file, "w");
    if (file) {
      fprintf(file, "%s\n", host_name());
      if (fclose(file) == 0) strcpy(path_file_, path_file);
    }
  }
  if (path_file[0] == 0 || path_file_[0] != 0) return;
  // A TCP user who set no file has no use for the default file's name:
  // say where the address is.
  if (host_->why_no_link() &&
      strncmp(path_file, default_slave_path_file, strlen(default_slave_path_file)) == 0)
    say(print, "[VPI_PTY] the address %s%s%s is on this console only: the default slave-path "
               "file %s cannot be written (%s); PATH_FILE names a file for it\n",
        host_name(), label_[0] ? " of " : "", label_, path_file, strerror(errno));
  else
    say(print, "[VPI_PTY] cannot write the slave-path file %s: %s\n", path_file, strerror(errno));
}

// Starts the channel afresh for a new host side: nothing dropped, the
// pacing and the opening time reset, the new label.
void Channel::begin(const char *label, print_fn print) {
  handle_ending_signals();
  next_idle_read_ns_ = 0;
  opened_ms_ = now_ms();
  dropped_ = breaks_ = breaks_passed_over_ = line_changes_ = 0;
  print_ = print;
  label_[0] = 0;
  if (label && label[0] != 0) {
    strncpy(label_, label, sizeof label_ - 1);
    label_[sizeof label_ - 1] = 0;
  }
}

TcpHost *Channel::listen_tcp(const char *setting, bool from_environment, print_fn print) {
  TcpHost *tcp = make_object<TcpHost>();
  char why[256] = "out of memory";
  int port_offset = from_environment ? environment_tcp_channels++ : 0;
  if (!tcp || !tcp->listen(setting, port_offset, print, label_, why, sizeof why)) {
    const char *who = label_[0] ? label_ : "the pty_init channel";
    if (from_environment)
      say(print, "FATAL: %s=\"%s\" cannot serve %s: %s\n", tcp_variable, setting, who, why);
    else
      say(print, "FATAL: TCP \"%s\" for %s: %s\n", setting, who, why);
    // A host side that cannot be served is a bad setting: the run ends at
    // its start, as it does for the bridge's other bad settings.
    fflush(nullptr);
    exit(1);
  }
  say(print, "[VPI_PTY] Listening: %s%s%s%s\n", tcp->name(), label_[0] ? " for " : "", label_,
      tcp->telnet() ? " (telnet)" : "");
  if (!tcp->loopback())
    say(print, "[VPI_PTY] warning: %s is not a loopback address: anyone who can reach the port "
               "can type into the design and read what it prints\n",
        tcp->name());
  return tcp;
}

// The board server's end of a socket pair is the channel's one client:
// no port, nothing published, nothing another process can reach.
TcpHost *Channel::serve_board_link(int fd, print_fn print) {
  TcpHost *tcp = make_object<TcpHost>();
  char why[256] = "out of memory";
  if (!tcp || !tcp->adopt(fd, print, label_, why, sizeof why)) {
    say(print, "FATAL: %s=%d for %s: %s\n", board_link_variable, fd,
        label_[0] ? label_ : "the pty_init channel", why);
    fflush(nullptr);
    exit(1);
  }
  say(print, "[VPI_PTY] Serving %s%s%s (telnet)\n", tcp->name(), label_[0] ? " for " : "",
      label_);
  return tcp;
}

bool Channel::wait_for_host(int seconds, print_fn print, bool since_open) {
  return host_ && host_->wait_for_client(seconds, since_open ? opened_ms_ : now_ms(), print);
}

void Channel::make_link(const char *link, print_fn print) {
  link_[0] = 0;
  if (!link || link[0] == 0) return;
  if (const char *why = host_->why_no_link()) {
    say(print, "[VPI_PTY] not making the link %s for %s: %s\n", link, name(), why);
    return;
  }
  // A link this run made stays with its channel: two bridges that ask for
  // the same one would otherwise leave it to whichever asked last.
  if (const Channel *owner = linker_of(link)) {
    say(print, "[VPI_PTY] not making the link %s for %s: %s made it earlier in this run\n",
        link, name(), owner->name());
    return;
  }
  // Only a symlink is replaced: a file or directory there is the user's.
  struct stat st;
  if (lstat(link, &st) == 0 && !S_ISLNK(st.st_mode)) {
    say(print, "[VPI_PTY] cannot make the link %s: something that is not a symlink is there\n",
        link);
    return;
  }
  if (strlen(link) >= sizeof link_) errno = ENAMETOOLONG;
  else if ((unlink(link) == 0 || errno == ENOENT) && symlink(host_name(), link) == 0) {
    strcpy(link_, link);
    return;
  }
  say(print, "[VPI_PTY] cannot make the link %s: %s\n", link, strerror(errno));
}

void Channel::prepare_tail() {
  tail_ = TailState::pending;
  if (host_) host_->prepare_tail();
}

Channel::TailState Channel::step_tail(bool *progress) {
  if (tail_ == TailState::done) return tail_;
  return tail_ = host_ && host_->step_tail(progress) ? tail_ : TailState::done;
}

void Channel::remove_link() {
  if (link_[0] == 0 || !host_) return;
  char target[PATH_MAX];
  ssize_t n = readlink(link_, target, sizeof target - 1);
  if (n < 0) return;
  target[n] = 0;
  // Compared by hand: this runs in a signal handler too.
  const char *slave = host_->name();
  int i = 0;
  while (target[i] != 0 && target[i] == slave[i]) ++i;
  if (target[i] == slave[i]) unlink(link_);
}

void Channel::finish(print_fn print) {
  remove_link();
  // A line left open ends, so that each line of the file is whole.
  write_due_stamp();
  end_host_piece();
  if (design_line_open_ || design_lf_pending_) transcript_write("\n", 1);
  design_line_open_ = design_lf_pending_ = false;
  if (dropped_ > 0) {
    say(print, "[VPI_PTY] %lu bytes sent to %s were dropped: no host read them in time\n",
        dropped_, host_name());
  }
  if (breaks_ > 0)
    say(print, "[VPI_PTY] %lu BREAK%s from the %s reached %s\n", breaks_,
        breaks_ == 1 ? "" : "s", host_->sender(), name());
  if (line_changes_ > 0)
    say(print, "[VPI_PTY] %lu DTR/RTS change%s from the %s reached %s\n", line_changes_,
        line_changes_ == 1 ? "" : "s", host_->sender(), name());
}

bool scripts_running() {
  Channel *open[max_channels + 1];
  int count = open_channels(open);
  for (int i = 0; i < count; ++i)
    if (open[i]->scripted() && !open[i]->host_done()) return true;
  return false;
}

Channel &init_channel() { return the_init_channel; }

void request_exit_status(int status) { requested_exit_status = status & 0xFF; }

namespace {

// -1 until asked; then 1 where a framework takes the verdicts, else 0.
int verdicts_reported = -1;
bool under_cocotb = false;

}  // namespace

bool verdict_reported() {
  if (verdicts_reported >= 0) return verdicts_reported != 0;
  const char *setting = getenv("VPI_PTY_VERDICT");
  under_cocotb = getenv("COCOTB_TEST_MODULES") || (getenv("MODULE") && getenv("TOPLEVEL"));
  if (setting && strcmp(setting, "report") == 0) {
    verdicts_reported = 1;
  } else if (setting && strcmp(setting, "exit") == 0) {
    verdicts_reported = 0;
  } else {
    if (setting && setting[0] != 0)
      say(print_to_stdout,
          "[VPI_PTY] VPI_PTY_VERDICT=%s is neither report nor exit: taken as unset (%s)\n",
          setting, under_cocotb ? "report, under cocotb" : "exit");
    verdicts_reported = under_cocotb ? 1 : 0;
  }
  return verdicts_reported != 0;
}

const char *framework() {
  verdict_reported();
  return under_cocotb ? "cocotb" : "the framework (VPI_PTY_VERDICT=report)";
}

const char *framework_owner() {
  verdict_reported();
  return under_cocotb ? "cocotb's" : "the framework's";
}

bool interrupt_pending() { return interrupt_to_simulator != 0; }

void run_went_on() {
  interrupt_to_simulator = 0;
  if (ending_signal == SIGINT) ending_signal = 0;
}

void await_verdict(const Channel &channel) {
  if (!verdict_awaited_by) verdict_awaited_by = &channel;
}

bool open_init(const char *slave_path_file, print_fn print) {
  char served[Channel::name_size];
  strcpy(served, the_init_channel.is_open() ? the_init_channel.host_name() : "");
  if (!the_init_channel.open(slave_path_file ? slave_path_file : default_slave_path_file, nullptr,
                             nullptr, print))
    return false;
  if (served[0] != 0)
    say(print, "[VPI_PTY] pty_init called again: %s is no longer served; %s replaces it\n", served,
        the_init_channel.host_name());
  return true;
}

namespace {

// Whether `name` names the channel labelled `label`: the whole label, or
// its last parts ("uart0" and "soc.uart0" name "tb.soc.uart0"; GHDL's
// ":tb:soc:uart0" likewise).
bool names_label(const char *name, size_t length, const char *label) {
  size_t label_length = strlen(label);
  if (length == 0 || length > label_length) return false;
  const char *tail = label + label_length - length;
  if (strncmp(tail, name, length) != 0) return false;
  return tail == label || tail[-1] == '.' || tail[-1] == ':';
}

// One entry of a run-time setting: "FILE", or "NAME=FILE" (a NAME has no
// slash: "out/a=b.pty" is a file); `name` null for none.
struct Entry {
  const char *name;
  size_t name_length;
  const char *path;
  size_t path_length;
};

// Calls visit(entry) for each entry of `entries`, joined by `separator`.
template <typename Visit>
void each_entry(const char *entries, char separator, Visit visit) {
  for (const char *entry = entries; *entry;) {
    const char *end = strchr(entry, separator);
    if (!end) end = entry + strlen(entry);
    const char *equals = static_cast<const char *>(memchr(entry, '=', end - entry));
    bool has_name = equals && !memchr(entry, '/', equals - entry);
    const char *path = has_name ? equals + 1 : entry;
    visit(Entry{has_name ? entry : nullptr, has_name ? static_cast<size_t>(equals - entry) : 0,
                path, static_cast<size_t>(end - path)});
    entry = *end ? end + 1 : end;
  }
}

// Looks through `entries` (one "FILE" or "NAME=FILE", or several joined
// by `separator`) for the file of the channel labelled `label`: an entry
// that names it wins over one without a name. Returns whether one was
// found, the file in `file`.
bool runtime_entry(const char *entries, char separator, const char *label, char *file,
                   size_t size, bool *named) {
  bool found = false;
  each_entry(entries, separator, [&](const Entry &e) {
    bool matches = e.name ? names_label(e.name, e.name_length, label) : !*named;
    if (!matches || e.path_length == 0 || e.path_length >= size) return;
    memcpy(file, e.path, e.path_length);
    file[e.path_length] = 0;
    found = true;
    if (e.name) *named = true;
  });
  return found;
}

}  // namespace

namespace {

// The process's arguments, NUL-separated, read once from /proc, so that
// each simulator's own way of passing plusargs (vvp, a Verilator model, a
// GHDL executable) serves alike.
const char *command_line(ssize_t *length) {
  static char line[65536];
  static ssize_t line_length = -1;
  if (line_length < 0) {
    line_length = 0;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t got;
      while (line_length < static_cast<ssize_t>(sizeof line) - 1 &&
             (got = ::read(fd, line + line_length, sizeof line - 1 - line_length)) > 0)
        line_length += got;
      ::close(fd);
    }
    line[line_length] = 0;
  }
  *length = line_length;
  return line;
}

// Calls visit(value) for each plusarg that begins with `plusarg`, in
// order, with what follows it.
template <typename Visit>
void each_plusarg(const char *plusarg, Visit visit) {
  ssize_t length = 0;
  const char *args = command_line(&length);
  size_t plusarg_length = strlen(plusarg);
  for (const char *arg = args; arg < args + length; arg += strlen(arg) + 1)
    if (strncmp(arg, plusarg, plusarg_length) == 0) visit(arg + plusarg_length);
}

// What the run names for the channel labelled `label`: the plusargs
// `plusarg` (every one, in order), else the environment variable
// `variable`.
bool runtime_setting(const char *plusarg, const char *variable, const char *label, char *file,
                     size_t size, const char **source) {
  bool named = false, found = false;
  each_plusarg(plusarg, [&](const char *value) {
    if (!runtime_entry(value, '\0', label, file, size, &named)) return;
    found = true;
    *source = plusarg;
  });
  if (found) return true;
  const char *value = getenv(variable);
  if (value && runtime_entry(value, ',', label, file, size, &named)) {
    *source = variable;
    return true;
  }
  return false;
}

bool runtime_path_file(const char *label, char *file, size_t size, const char **source) {
  return runtime_setting("+vpi_pty_path=", "VPI_PTY_PATH", label, file, size, source);
}

}  // namespace

namespace {
// What check_script() reads a script into; not a function's static, whose
// guarded construction would need libstdc++.
ScriptHost script_checker;
}  // namespace

namespace {

// The labels of the channels that asked for their script so far: a
// NAME= of the run's that names none of them is a mistake.
char script_labels[max_channels + 8][Channel::name_size];
int script_label_count = 0;

void note_script_label(const char *label) {
  for (int i = 0; i < script_label_count; ++i)
    if (strcmp(script_labels[i], label) == 0) return;
  if (script_label_count == max_channels + 8) return;
  snprintf(script_labels[script_label_count++], Channel::name_size, "%s", label);
}

// Ends the run if an entry of `entries` (joined by `separator`) names no
// bridge: its script would be ignored, and the bridge it was meant for
// would wait on a pty.
void refuse_unmatched(const char *entries, char separator, const char *source, print_fn print) {
  each_entry(entries, separator, [&](const Entry &e) {
    if (!e.name) return;
    for (int i = 0; i < script_label_count; ++i)
      if (names_label(e.name, e.name_length, script_labels[i])) return;
    char known[1024] = "";
    size_t k = 0;
    for (int i = 0; i < script_label_count && k < sizeof known - 1; ++i)
      k += snprintf(known + k, sizeof known - k, "%s%s", i ? ", " : "", script_labels[i]);
    say(print, "FATAL: %s%.*s=%.*s names no bridge of this run (%s%s): its script would play "
               "nothing; name a bridge by its instance name or its last parts\n",
        source, static_cast<int>(e.name_length), e.name, static_cast<int>(e.path_length), e.path,
        script_label_count ? "the bridges: " : "no bridge asked for a script", known);
    fflush(nullptr);
    exit(1);
  });
}

}  // namespace

void check_script_names(print_fn print) {
  if (script_names_checked) return;
  script_names_checked = true;
  static const char plusarg[] = "+vpi_pty_script=";
  each_plusarg(plusarg, [&](const char *value) { refuse_unmatched(value, '\0', plusarg, print); });
  if (const char *value = getenv("VPI_PTY_SCRIPT"))
    refuse_unmatched(value, ',', "VPI_PTY_SCRIPT=", print);
}

const char *script_for(const char *label, const char *script, char (&runtime_file)[PATH_MAX]) {
  const char *source = nullptr;
  if (label && label[0]) note_script_label(label);
  // $pty_init's channel (no label) keeps its pty.
  if (label && runtime_setting("+vpi_pty_script=", "VPI_PTY_SCRIPT", label, runtime_file,
                               sizeof runtime_file, &source))
    return runtime_file;
  return script;
}

void check_script(const char *label, const char *script, print_fn print) {
  char runtime_file[PATH_MAX];
  script = script_for(label, script, runtime_file);
  if (!script || script[0] == 0) return;
  // Read once here and again when the channel opens: a bad script ends
  // the run before any bridge has opened its host side.
  if (!script_checker.load(script, label ? label : "", print, true)) {
    fflush(nullptr);
    exit(1);
  }
  script_checker.unload();
}

int open_numbered(const char *slave_path_file, const char *link, const char *label,
                  print_fn print, const char *tcp, const char *script) {
  if (numbered_count == max_channels) {
    say(print, "FATAL: cannot open another pty channel: all %d are in use\n", max_channels);
    return 0;
  }
  int number = numbered_count + 1;
  // The run may name the file for this channel, over the one it was built
  // with: one build, a file per run.
  char runtime_file[PATH_MAX];
  const char *source = nullptr;
  bool from_run = runtime_path_file(label ? label : "", runtime_file, sizeof runtime_file, &source);
  const char *path = from_run ? runtime_file : slave_path_file;
  if (from_run) {
    char who[Channel::name_size + 16];
    if (label && label[0]) snprintf(who, sizeof who, "%s", label);
    else snprintf(who, sizeof who, "channel %d", number);
    say(print, "[VPI_PTY] %s writes its slave-path file %s, as %.*s says\n", who, runtime_file,
        static_cast<int>(strcspn(source, "=")), source);
  }
  // A second channel that asks for the default file, or for one that the
  // run named for every channel, gets a numbered name instead of silently
  // taking the file over.
  char numbered_file[PATH_MAX + 16];
  if (!path || path[0] == 0) path = default_slave_path_file;
  if ((from_run || path == default_slave_path_file) && writer_of(path)) {
    snprintf(numbered_file, sizeof numbered_file, "%s.%d", path, number);
    say(print, "[VPI_PTY] %s names another channel's pty: channel %d writes %s instead\n", path,
        number, numbered_file);
    path = numbered_file;
  }
  Channel *channel = numbered_channels[number];
  if (!channel) channel = numbered_channels[number] = make_object<Channel>();
  if (!channel) {
    say(print, "FATAL: cannot open another pty channel: %s\n", strerror(ENOMEM));
    return 0;
  }
  if (!channel->open(path, link, label, print, tcp, script)) return 0;
  numbered_count = number;
  return number;
}

Channel &numbered(int number, print_fn print) {
  if (number > 0 && number <= numbered_count) return *numbered_channels[number];
  if (number == 0) return no_channel;
  for (int i = 0; i < reported_count; ++i)
    if (reported_numbers[i] == number) return no_channel;
  if (reported_count < static_cast<int>(sizeof reported_numbers / sizeof reported_numbers[0])) {
    reported_numbers[reported_count++] = number;
    say(print, "[VPI_PTY] channel %d was never opened: polls on it give no byte, "
               "sends to it are dropped\n", number);
  }
  return no_channel;
}

}  // namespace vpi_pty
