// vpi_pty_script: turns a two-way transcript (a bridge's LOG_FILE with
// LOG_TIME=1 and LOG_INPUT=1) into a script that plays the same session
// in simulation time: a session driven by hand, which found a bug, becomes
// a regression test that runs with no host.
//
//   vpi_pty_script --from session.log [--times] > session.script
//
// Before each piece the host sent, the script expects the design's last
// line (or prompt) before that piece, then sends the piece; after the
// last, it expects all that the design printed after it. With --times it
// waits until each piece's recorded time instead of expecting, for
// designs whose output gives no anchor.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vpi_pty_script --from TRANSCRIPT [--times] > SCRIPT\n"
    "  TRANSCRIPT  a bridge's LOG_FILE written with LOG_TIME=1 and LOG_INPUT=1\n"
    "              (VPI_PTY_LOG_TIME=1 VPI_PTY_LOG_INPUT=1 at run time)\n"
    "  --times     wait until each piece's recorded time instead of expecting\n"
    "              the design's line before it\n"
    "  --help      this text; --version: the version\n"
    "The script goes to standard output. Exit status: 0 done, 2 bad use.\n";

// One line of the transcript: the design's, or a piece the host sent.
struct Line {
  bool host = false;
  bool stamped = false;
  bool ended = false;  // a line of the design's that ended with its own LF
  std::string time;  // "1.234567 ms"; "" for a clock stamp or none
  std::string text;  // as written: the host's escaped, the design's raw
};

// Splits "[   1.234567 ms] rest" or "[clk 12] rest" into its stamp and rest.
Line parse(const std::string &raw) {
  Line line;
  std::string rest = raw;
  if (!rest.empty() && rest[0] == '[') {
    size_t end = rest.find("] ");
    if (end != std::string::npos) {
      std::string stamp = rest.substr(1, end - 1);
      size_t start = stamp.find_first_not_of(' ');
      stamp = start == std::string::npos ? "" : stamp.substr(start);
      line.stamped = true;
      if (stamp.compare(0, 4, "clk ") != 0) line.time = stamp;
      rest = rest.substr(end + 2);
    }
  }
  if (rest.compare(0, 2, "> ") == 0) {
    line.host = true;
    line.text = rest.substr(2);
    return line;
  }
  // A line of the design's: "\>" at its start is ">", "\\" a backslash,
  // and "\n" at its end the design's LF, which came before the host's next
  // piece.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size()) {
      char next = rest[i + 1];
      if (next == '\\' || (next == '>' && i == 0)) {
        line.text += next;
        ++i;
        continue;
      }
      if (next == 'n' && i + 2 == rest.size()) {
        line.ended = true;
        break;
      }
    }
    line.text += rest[i];
  }
  return line;
}

// The design's text as a script's TEXT: backslashes, unprintable bytes,
// "#" and a leading "/" escaped.
std::string as_script_text(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    // A "/" at the start would make the text an expression (BusyBox's
    // "/ # " prompt), and a "#" a comment.
    if (c == '/' && out.empty()) out += "\\x2f";
    else if (c == '#') out += "\\#";
    else if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out;
}

// Whether `text` holds nothing but line ends: no anchor on its own, since
// an earlier line end would match it.
bool only_line_ends(const std::string &text) {
  return text.find_first_not_of("\r\n") == std::string::npos;
}

// Whether the design's LF after since[at] is known to have come: the
// transcript says so (a "\n" before a piece), another line of the
// design's follows it, or it is an empty line, which is nothing but an LF.
bool lf_after(const std::vector<Line> &since, size_t at) {
  return since[at].ended || at + 1 < since.size() || since[at].text.empty();
}

// What a piece waits for: the design's last line before it, with its LF
// when that is known to have come first. A line that is only a line end
// (a lone CR, an empty line) is joined to the lines before it.
std::string anchor_of(const std::vector<Line> &since) {
  std::string anchor;
  size_t at = since.size();
  while (at > 0 && (anchor.empty() || only_line_ends(anchor))) {
    --at;
    anchor = since[at].text + (lf_after(since, at) ? "\n" : "") + anchor;
  }
  return anchor;
}

// All the design printed after the last piece, as it came.
std::string all_of(const std::vector<Line> &since) {
  std::string text;
  for (size_t at = 0; at < since.size(); ++at)
    text += since[at].text + (lf_after(since, at) ? "\n" : "");
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  std::string from;
  bool times = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--from" && i + 1 < argc) from = argv[++i];
    else if (a == "--times") times = true;
    else if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      printf("vpi_pty_script %s\n", VPI_PTY_VERSION);
      return 0;
    } else {
      fprintf(stderr, "vpi_pty_script: unknown or incomplete option \"%s\"\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (from.empty()) {
    fprintf(stderr, "vpi_pty_script: --from TRANSCRIPT is needed\n%s", kUsage);
    return 2;
  }
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    fprintf(stderr, "vpi_pty_script: cannot read %s: %s\n", from.c_str(), strerror(errno));
    return 2;
  }
  std::vector<Line> lines;
  for (std::string raw; std::getline(in, raw);) lines.push_back(parse(raw));
  size_t pieces = 0;
  for (const Line &l : lines) pieces += l.host;
  if (pieces == 0) {
    fprintf(stderr, "vpi_pty_script: %s holds nothing the host sent: record it with "
                    "LOG_INPUT=1 (VPI_PTY_LOG_INPUT=1)\n", from.c_str());
    return 2;
  }
  bool all_timed = true;
  for (const Line &l : lines) all_timed = all_timed && !l.time.empty();
  if (times && !all_timed) {
    fprintf(stderr, "vpi_pty_script: --times needs a transcript stamped with times "
                    "(LOG_TIME=1, VPI_PTY_LOG_TIME=1), not clocks or none\n");
    return 2;
  }
  printf("# Replays %s: %zu piece%s the host sent%s.\n", from.c_str(), pieces,
         pieces == 1 ? "" : "s",
         times ? ", each at its recorded time" : ", each after the design's line before it");
  // An expect waits four times as long as the whole recorded session
  // took, 10 ms at least.
  double longest = 0.01;
  for (const Line &l : lines) {
    double value = 0;
    char unit[8] = "";
    if (l.time.empty() || sscanf(l.time.c_str(), "%lf %7s", &value, unit) != 2) continue;
    static const struct {
      const char *name;
      double seconds;
    } units[] = {{"s", 1}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}, {"ps", 1e-12}, {"fs", 1e-15}};
    for (const auto &u : units)
      if (strcmp(unit, u.name) == 0 && 4 * value * u.seconds > longest)
        longest = 4 * value * u.seconds;
  }
  printf("timeout %g s\n", longest);
  // The design's lines since the last piece, as the transcript has them:
  // two in a row were parted by the design's own LF.
  std::vector<Line> since;
  for (const Line &l : lines) {
    if (!l.host) {
      since.push_back(l);
      continue;
    }
    if (times) {
      printf("wait until %s\n", l.time.c_str());
    } else {
      std::string anchor = anchor_of(since);
      if (!anchor.empty()) printf("expect %s\n", as_script_text(anchor).c_str());
    }
    since.clear();
    // The host's pieces are escaped as the script's TEXT is: \xHH, \\.
    if (l.text == "\\BREAK") printf("break\n");
    else if (l.text == "\\DTR on" || l.text == "\\DTR off" || l.text == "\\RTS on" ||
             l.text == "\\RTS off")
      printf("%s %s\n", l.text[1] == 'D' ? "dtr" : "rts", l.text.c_str() + 5);
    else printf("send %s\n", l.text.c_str());
  }
  // After the last piece, all that the design printed, in one expect: the
  // replay ends only once the last of it has come, never at an earlier
  // line of the same text (the echo of what was typed).
  std::string last = all_of(since);
  if (!last.empty()) printf("expect %s\n", as_script_text(last).c_str());
  return 0;
}
