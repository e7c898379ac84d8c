// A channel's host played by a script; see script_host.h.
#include "hosts/script_host.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "channel/channel.h"

namespace vpi_pty {

namespace {

// The byte that the escape after a backslash at `after` stands for (\r,
// \n, \t, \xHH) into *byte; returns how many characters it takes after
// the backslash, 0 for none of these.
int byte_escape(const char *after, char *byte) {
  char c = after[0];
  if (c == 'r' || c == 'n' || c == 't') {
    *byte = c == 'r' ? '\r' : c == 'n' ? '\n' : '\t';
    return 1;
  }
  if (c == 'x' && isxdigit(static_cast<unsigned char>(after[1])) &&
      isxdigit(static_cast<unsigned char>(after[2]))) {
    char hex[3] = {after[1], after[2], 0};
    *byte = static_cast<char>(strtoul(hex, nullptr, 16));
    return 3;
  }
  return 0;
}

// Decodes TEXT's escapes into a malloc'd string; null, with the reason,
// for a bad escape.
char *unescape(const char *text, size_t *length, char *why, size_t why_size) {
  size_t n = strlen(text);
  char *out = static_cast<char *>(malloc(n + 1));
  if (!out) {
    snprintf(why, why_size, "out of memory");
    return nullptr;
  }
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '\\') {
      out[k++] = text[i];
      continue;
    }
    int taken = 1;
    if (text[i + 1] == '\\' || text[i + 1] == '#') out[k++] = text[i + 1];
    else if ((taken = byte_escape(text + i + 1, &out[k])) > 0) ++k;
    else {
      char shown[2] = {text[i + 1], 0};
      snprintf(why, why_size,
               "bad escape \"\\%s\": \\r, \\n, \\t, \\\\, \\# and \\xHH are known", shown);
      free(out);
      return nullptr;
    }
    i += taken;
  }
  out[k] = 0;
  *length = k;
  return out;
}

// "2 ms", "1.5 us": seconds, or -1.
double parse_time(const char *text, bool *clocks, unsigned long *count) {
  char *end = nullptr;
  errno = 0;
  double value = strtod(text, &end);
  if (end == text || errno != 0 || !(value >= 0)) return -1;
  while (*end == ' ') ++end;
  static const struct {
    const char *unit;
    double seconds;
  } units[] = {{"s", 1}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}, {"ps", 1e-12}, {"fs", 1e-15}};
  for (const auto &u : units)
    if (strcmp(end, u.unit) == 0) return value * u.seconds;
  if (clocks && strcmp(end, "clocks") == 0 && value == static_cast<unsigned long>(value)) {
    *clocks = true;
    *count = static_cast<unsigned long>(value);
    return 0;
  }
  return -1;
}


// A script's /REGEX/ as POSIX ERE, malloc'd; null, with the reason, for
// one that cannot be. \r, \n, \t and \xHH are bytes that match
// themselves, a special character among them escaped; \# is "#"; \d, \w,
// \s (and \D, \W, \S), as pexpect and Python users write them, are the
// classes [0-9], [[:alnum:]_], [[:space:]] (and their complements) outside
// a bracket expression; any other backslash is the expression's own
// (\. \( \\). An empty expression, and a NUL, are refused.
char *regex_source(const char *source, char *why, size_t why_size) {
  size_t n = strlen(source);
  if (n == 0) {
    snprintf(why, why_size, "an empty regular expression // matches anything: give it a text");
    return nullptr;
  }
  // The longest expansion: two characters (\W) become 13.
  char *out = static_cast<char *>(malloc(7 * n + 1));
  if (!out) {
    snprintf(why, why_size, "out of memory");
    return nullptr;
  }
  size_t k = 0;
  bool in_bracket = false;
  size_t bracket_start = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = source[i];
    if (in_bracket) {
      // "]" first in a bracket (or just after "^") is a member, not its end.
      if (c == ']' && i > bracket_start) in_bracket = false;
      out[k++] = c;
      continue;
    }
    if (c == '[') {
      in_bracket = true;
      out[k++] = c;
      if (source[i + 1] == '^') out[k++] = source[++i];
      bracket_start = i + 1;
      continue;
    }
    if (c != '\\' || source[i + 1] == 0) {
      out[k++] = c;
      continue;
    }
    char byte = 0;
    int taken = byte_escape(source + i + 1, &byte);
    char next = source[i + 1];
    if (taken > 0) {
      if (byte == 0) {
        snprintf(why, why_size,
                 "a regular expression cannot hold \\x00: match it with expect TEXT");
        free(out);
        return nullptr;
      }
      if (strchr(".[]()*+?{}|^$\\", byte)) out[k++] = '\\';
      out[k++] = byte;
      i += taken;
    } else if (next == '#') {
      out[k++] = '#';
      ++i;
    } else if (strchr("dwsDWS", next)) {
      static const char *const classes[] = {"[0-9]",  "[[:alnum:]_]",  "[[:space:]]",
                                            "[^0-9]", "[^[:alnum:]_]", "[^[:space:]]"};
      const char *cls = classes[strchr("dwsDWS", next) - "dwsDWS"];
      size_t length = strlen(cls);
      memcpy(out + k, cls, length);
      k += length;
      ++i;
    } else {
      out[k++] = c;
      out[k++] = source[++i];
    }
  }
  out[k] = 0;
  return out;
}

}  // namespace

bool ScriptHost::parse_line(char *line, int number, Step *step, char *why, size_t why_size) {
  *step = Step{};
  step->line = number;
  char *command = line;
  char *rest = line + strcspn(line, " \t");
  if (*rest) *rest++ = 0;
  auto needs_text = [&](Op op) {
    step->op = op;
    if (!*rest) {
      snprintf(why, why_size, "%s needs a text", command);
      return false;
    }
    step->text = unescape(rest, &step->length, why, why_size);
    return step->text != nullptr;
  };
  if (strcmp(command, "expect") == 0) {
    size_t n = strlen(rest);
    if (n >= 1 && rest[0] == '/') {
      if (n < 2 || rest[n - 1] != '/') {
        snprintf(why, why_size, "unterminated regular expression: %s (it ends with /)", rest);
        return false;
      }
      rest[n - 1] = 0;
      step->op = Op::expect_regex;
      char *expression = regex_source(rest + 1, why, why_size);
      if (!expression) return false;
      int error = regcomp(&step->regex, expression, REG_EXTENDED);
      char reason[128] = "";
      bool compiled = error == 0 && step->pattern.compile(expression, reason, sizeof reason);
      free(expression);
      if (error != 0) {
        char message[128];
        regerror(error, &step->regex, message, sizeof message);
        snprintf(why, why_size, "bad regular expression /%s/: %s", rest + 1, message);
        // Nothing to free: a failed regcomp leaves nothing allocated.
        step->op = Op::expect_text;
        return false;
      }
      if (!compiled) {
        regfree(&step->regex);
        snprintf(why, why_size, "regular expression /%s/: %s", rest + 1, reason);
        step->op = Op::expect_text;
        return false;
      }
      // The expression as written, for the messages.
      step->text = strdup(rest + 1);
      step->length = strlen(rest + 1);
      return true;
    }
    return needs_text(Op::expect_text);
  }
  if (strcmp(command, "send") == 0) return needs_text(Op::send);
  if (strcmp(command, "sendline") == 0) {
    step->op = Op::send;
    size_t length = 0;
    char *text = unescape(rest, &length, why, why_size);
    if (!text) return false;
    // The line ending is the one in force when the line is sent: marked
    // here, added then.
    step->text = text;
    step->length = length;
    step->flag = true;
    return true;
  }
  if (strcmp(command, "line_ending") == 0) {
    if (!needs_text(Op::line_ending)) return false;
    if (step->length >= sizeof line_ending_) {
      snprintf(why, why_size, "a line ending of %zu bytes: at most %zu", step->length,
               sizeof line_ending_ - 1);
      return false;
    }
    return true;
  }
  if (strcmp(command, "break") == 0 || strcmp(command, "pass") == 0) {
    step->op = command[0] == 'b' ? Op::brk : Op::pass;
    if (*rest) {
      snprintf(why, why_size, "%s takes nothing after it", command);
      return false;
    }
    return true;
  }
  if (strcmp(command, "fail") == 0) {
    step->op = Op::fail;
    if (!*rest) return true;
    step->text = unescape(rest, &step->length, why, why_size);
    return step->text != nullptr;
  }
  if (strcmp(command, "dtr") == 0 || strcmp(command, "rts") == 0) {
    step->op = command[0] == 'd' ? Op::dtr : Op::rts;
    if (strcmp(rest, "on") != 0 && strcmp(rest, "off") != 0) {
      snprintf(why, why_size, "%s takes on or off, not \"%s\"", command, rest);
      return false;
    }
    step->flag = strcmp(rest, "on") == 0;
    return true;
  }
  if (strcmp(command, "wait") == 0 && strncmp(rest, "until ", 6) == 0) {
    // An absolute time: a recorded session's stamp.
    step->seconds = parse_time(rest + 6, nullptr, nullptr);
    if (step->seconds < 0) {
      snprintf(why, why_size, "bad time \"%s\": a number and s, ms, us, ns, ps or fs", rest + 6);
      return false;
    }
    step->op = Op::wait_until;
    return true;
  }
  if (strcmp(command, "wait") == 0 || strcmp(command, "timeout") == 0) {
    bool waits = command[0] == 'w', in_clocks = false;
    step->seconds = parse_time(rest, waits ? &in_clocks : nullptr, &step->clocks);
    if (step->seconds < 0) {
      snprintf(why, why_size,
               "bad time \"%s\": a number and s, ms, us, ns, ps or fs%s", rest,
               waits ? " (or clocks)" : "");
      return false;
    }
    step->op = !waits ? Op::timeout : in_clocks ? Op::wait_clocks : Op::wait_time;
    return true;
  }
  snprintf(why, why_size,
           "unknown command \"%s\": expect, send, sendline, line_ending, break, dtr, rts, wait, "
           "timeout, pass or fail",
           command);
  return false;
}

bool ScriptHost::load(const char *path, const char *name, print_fn print, bool quiet) {
  snprintf(path_, sizeof path_, "%s", path);
  snprintf(console_name_, sizeof console_name_, "script %s", path);
  // A channel without a label goes by its script's name.
  name_ = name && name[0] ? name : console_name_;
  print_ = print;
  FILE *file = fopen(path, "r");
  if (!file) {
    say(print, "FATAL: the script %s for %s cannot be read: %s\n", path, name_, strerror(errno));
    return false;
  }
  struct stat status;
  if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    say(print, "FATAL: %s: a directory, not a script (for %s)\n", path, name_);
    fclose(file);
    return false;
  }
  char *line = nullptr;
  size_t size = 0;
  int number = 0, capacity = 0;
  bool good = true;
  for (ssize_t got; good && (got = getline(&line, &size, file)) >= 0;) {
    ++number;
    while (got > 0 && (line[got - 1] == '\n' || line[got - 1] == '\r')) line[--got] = 0;
    char *start = line;
    // A UTF-8 byte order mark, as some editors write, is no part of the
    // first command.
    if (number == 1 && strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    while (*start == ' ' || *start == '\t') ++start;
    // A comment: "#" at the start, or after a blank, to the end of the
    // line, with the blanks before it; "\#" is a "#" of the text (a root
    // prompt is "# ").
    for (char *at = start; *at; ++at) {
      if (*at != '#' || (at != start && at[-1] != ' ' && at[-1] != '\t')) continue;
      while (at > start && (at[-1] == ' ' || at[-1] == '\t')) --at;
      *at = 0;
      break;
    }
    if (*start == 0) continue;
    if (count_ == capacity) {
      capacity = capacity ? 2 * capacity : 32;
      Step *grown = static_cast<Step *>(realloc(steps_, capacity * sizeof(Step)));
      if (!grown) {
        say(print, "FATAL: the script %s: out of memory\n", path);
        good = false;
        break;
      }
      steps_ = grown;
    }
    char why[512];
    if (!parse_line(start, number, &steps_[count_], why, sizeof why)) {
      say(print, "FATAL: %s:%d: %s\n", path, number, why);
      good = false;
      break;
    }
    ++count_;
  }
  free(line);
  if (good && ferror(file)) {
    say(print, "FATAL: the script %s for %s cannot be read: %s\n", path, name_, strerror(errno));
    good = false;
  }
  fclose(file);
  if (good && count_ == 0) {
    // A script that does nothing would pass without testing anything: a
    // wrong file, or one not written yet.
    say(print, "FATAL: %s: the script has no step (only blank lines and comments): it would "
               "pass without testing anything\n", path);
    good = false;
  }
  if (!good) {
    unload();
    return false;
  }
  for (int i = 0; i < count_; ++i)
    if (steps_[i].op == Op::expect_text || steps_[i].op == Op::expect_regex) last_expect_ = i;
  if (!quiet)
    say(print, "[VPI_PTY] the script %s plays the host of %s (%d step%s)\n", path, name_, count_,
        count_ == 1 ? "" : "s");
  return true;
}

void ScriptHost::unload() {
  for (int i = 0; i < count_; ++i) {
    free(steps_[i].text);
    if (steps_[i].op == Op::expect_regex) {
      regfree(&steps_[i].regex);
      steps_[i].pattern.release();
    }
  }
  free(steps_);
  steps_ = nullptr;
  count_ = at_ = 0;
  free(output_);
  output_ = nullptr;
  output_length_ = output_capacity_ = 0;
  last_expect_ = -1;
}

// Room in output_ for one byte more, the buffer grown as needed up to
// output_limit; false once that is reached.
bool ScriptHost::output_room() {
  if (output_length_ + 1 < output_capacity_) return true;
  if (output_capacity_ > output_limit) return false;
  size_t grown = output_capacity_ ? 2 * output_capacity_ : 16384;
  if (grown > output_limit + 1) grown = output_limit + 1;
  char *bigger = static_cast<char *>(realloc(output_, grown));
  if (!bigger) return false;
  output_ = bigger;
  output_capacity_ = grown;
  return true;
}

void ScriptHost::keep_output(unsigned char byte) {
  if (finished_ || at_ > last_expect_) {
    // Nothing is searched once no expect is left.
    output_length_ = scanned_ = 0;
  } else if (output_room()) {
    output_[output_length_++] = static_cast<char>(byte);
    output_[output_length_] = 0;
  } else {
    char what[160];
    snprintf(what, sizeof what, "the design printed %zu bytes since the last match, more than "
             "an expect searches: the run fails rather than drop any", output_length_);
    say_step_failed(what);
    finish(1, "failed");
    output_length_ = scanned_ = 0;
  }
  if (tail_length_ < tail_size) {
    tail_[tail_length_++] = static_cast<char>(byte);
  } else {
    tail_[tail_start_] = static_cast<char>(byte);
    tail_start_ = (tail_start_ + 1) % tail_size;
  }
}

// Whether the current expect matches what the design printed since the
// last match; if so, what comes after the match stays for the next one.
// Only the bytes not yet looked at are searched: a text ends in them, or
// an expression's search goes on through them. What an expect finds
// waiting as it begins is searched whole, once (leftmost, and longest for
// an expression, as regexec finds it); after that, a match ends at the
// byte that completes it.
bool ScriptHost::check_expect() {
  Step &s = steps_[at_];
  size_t end = 0;
  if (!output_) return false;
  if (s.op == Op::expect_text) {
    if (s.length > output_length_) return false;
    size_t from = scanned_ + 1 > s.length ? scanned_ + 1 - s.length : 0;
    const void *found = memmem(output_ + from, output_length_ - from, s.text, s.length);
    scanned_ = output_length_;
    if (!found) return false;
    end = static_cast<const char *>(found) - output_ + s.length;
  } else if (scanned_ == 0) {
    regmatch_t match;
    s.pattern.restart();
    scanned_ = output_length_;
    // A NUL the design printed ends the text regexec sees; the pattern
    // goes on past it.
    if (regexec(&s.regex, output_, 1, &match, 0) == 0) {
      end = static_cast<size_t>(match.rm_eo);
    } else {
      for (size_t i = 0; i < output_length_; ++i) s.pattern.feed(output_[i]);
      return false;
    }
  } else {
    bool matched = false;
    while (scanned_ < output_length_ && !matched)
      matched = s.pattern.feed(static_cast<unsigned char>(output_[scanned_++]));
    if (!matched) return false;
    end = scanned_;
  }
  memmove(output_, output_ + end, output_length_ - end);
  output_length_ -= end;
  output_[output_length_] = 0;
  scanned_ = 0;
  return true;
}

bool ScriptHost::send_byte(unsigned char byte) {
  if (!steps_) return false;
  keep_output(byte);
  // A match moves the script on at once, at the design's byte; the next
  // step starts at the next poll.
  if (!finished_ && at_ < count_ &&
      (steps_[at_].op == Op::expect_text || steps_[at_].op == Op::expect_regex) &&
      check_expect()) {
    ++at_;
    start_step();
  }
  return true;
}

void ScriptHost::start_step() {
  sent_ = 0;
  break_begun_ = false;
  started_ = false;
  scanned_ = 0;
}

namespace {

// `bytes` as a message shows them: \r, \n, \\ and \xHH for the rest that
// is not printable, into `shown` (4 * count + 1 bytes).
void escape_shown(const char *bytes, size_t count, size_t first, size_t ring, char *shown) {
  size_t k = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[ring ? (first + i) % ring : i]);
    if (c == '\n') k += sprintf(shown + k, "\\n");
    else if (c == '\r') k += sprintf(shown + k, "\\r");
    else if (c == '\\') k += sprintf(shown + k, "\\\\");
    else if (c < 0x20 || c > 0x7E) k += sprintf(shown + k, "\\x%02x", c);
    else shown[k++] = static_cast<char>(c);
  }
  shown[k] = 0;
}

}  // namespace

// The last bytes the design printed, escaped, for a message.
void ScriptHost::say_step_failed(const char *what) {
  char shown[tail_size * 4 + 1];
  escape_shown(tail_, tail_length_, tail_start_, tail_size, shown);
  say(print_, "[VPI_PTY] %s:%d: %s; the last %zu bytes %s printed: \"%s\"\n", path_,
      steps_[at_].line, what, tail_length_, name_, shown);
}

void ScriptHost::finish(int status, const char *why) {
  finished_ = true;
  status_ = status;
  ended_event_due_ = true;
  if (verdict_reported()) {
    say(print_, "[VPI_PTY] the script %s %s: %s, given to %s\n", path_, why,
        status == 0 ? "passed" : "failed", framework());
    return;
  }
  request_exit_status(status);
  say(print_, "[VPI_PTY] the script %s %s: exit status %d\n", path_, why, status);
}

int ScriptHost::read_event() {
  if (!steps_) return no_event;
  if (finished_) {
    // The bridge ends the run at the first poll after the verdict; later
    // polls (the simulation's last clocks) take nothing.
    if (!ended_event_due_) return no_event;
    ended_event_due_ = false;
    return run_ends;
  }
  for (;;) {
    if (at_ >= count_) {
      finish(0, "ran to its end");
      return read_event();
    }
    Step &s = steps_[at_];
    if (!started_) {
      started_ = true;
      began_s_ = now_s_;
      began_clocks_ = clocks_;
    }
    switch (s.op) {
      case Op::expect_text:
      case Op::expect_regex: {
        if (check_expect()) break;
        if (now_s_ - began_s_ < timeout_s_ || time_stands_) return no_event;
        // The text as the last bytes are shown; an expression as written.
        char what[600], text[120 * 4 + 1];
        const char *mark = s.op == Op::expect_regex ? "/" : "\"";
        size_t shown_length = s.length > 120 ? 120 : s.length;
        if (s.op == Op::expect_regex) snprintf(text, sizeof text, "%.*s", 120, s.text);
        else escape_shown(s.text, shown_length, 0, 0, text);
        snprintf(what, sizeof what, "no %s%s%s within %g s", mark, text, mark, timeout_s_);
        say_step_failed(what);
        finish(1, "failed");
        return read_event();
      }
      case Op::send: {
        size_t total = s.length + (s.flag ? line_ending_length_ : 0);
        if (sent_ < total) {
          unsigned char byte = static_cast<unsigned char>(
              sent_ < s.length ? s.text[sent_] : line_ending_[sent_ - s.length]);
          ++sent_;
          if (sent_ == total) {
            ++at_;
            start_step();
          }
          return byte;
        }
        break;
      }
      case Op::brk:
        if (!break_begun_) {
          break_begun_ = true;
          return break_begins;
        }
        ++at_;
        start_step();
        return break_ends;
      case Op::dtr:
      case Op::rts:
        ++at_;
        start_step();
        return s.op == Op::dtr ? (s.flag ? dtr_asserted : dtr_released)
                               : (s.flag ? rts_asserted : rts_released);
      case Op::wait_time:
        if (now_s_ - began_s_ < s.seconds * (1 - 1e-12)) return no_event;
        break;
      case Op::wait_clocks:
        if (clocks_ - began_clocks_ < s.clocks) return no_event;
        break;
      case Op::wait_until:
        if (now_s_ < s.seconds * (1 - 1e-12)) return no_event;
        break;
      case Op::timeout:
        timeout_s_ = s.seconds;
        break;
      case Op::line_ending:
        memcpy(line_ending_, s.text, s.length);
        line_ending_length_ = s.length;
        break;
      case Op::pass:
        finish(0, "passed");
        return read_event();
      case Op::fail: {
        char why[256];
        snprintf(why, sizeof why, "failed at line %d%s%.*s", s.line, s.text ? ": " : "",
                 static_cast<int>(s.text ? s.length : 0), s.text ? s.text : "");
        finish(1, why);
        return read_event();
      }
    }
    // The step is done at once: the next one.
    ++at_;
    start_step();
  }
}

void ScriptHost::refuse_time_steps() {
  if (!steps_ || finished_) return;
  for (int i = at_; i < count_; ++i) {
    const Step &s = steps_[i];
    const char *what = s.op == Op::timeout      ? "timeout"
                       : s.op == Op::wait_time  ? "wait"
                       : s.op == Op::wait_until ? "wait until"
                                                : nullptr;
    if (!what) continue;
    say(print_, "FATAL: %s:%d: %s %g s: the simulation time of %s stays 0 (a C++ main that never "
                "advances it), so it would never %s; count clocks instead (wait N clocks)%s\n",
        path_, s.line, what, s.seconds, name_, s.op == Op::timeout ? "run out" : "end",
        s.op == Op::timeout ? ", and an expect then waits as long as the run lasts" : "");
    finish(1, "cannot wait in time here");
    return;
  }
}

void ScriptHost::say_unfinished(print_fn print) const {
  if (!steps_ || finished_) return;
  if (at_ >= count_) return;
  if (verdict_reported())
    say(print, "[VPI_PTY] the run ended before the script %s did: it stood at line %d; the "
               "exit status is %s\n",
        path_, steps_[at_].line, framework_owner());
  else
    say(print, "[VPI_PTY] the run ended before the script %s did: it stood at line %d; exit "
               "status 1\n",
        path_, steps_[at_].line);
}

}  // namespace vpi_pty
