// The script host's incremental matcher for expect /REGEX/ against the C
// library's regexec: for each expression and output, the first byte after
// which regexec finds a match in what came so far is the byte at which
// the matcher says one ends (or, for both, none).
#include "hosts/script_pattern.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <string>

namespace {

struct Case {
  const char *ere;
  std::string output;
};

void PrintTo(const Case &c, std::ostream *os) { *os << "/" << c.ere << "/"; }

// The length of the shortest prefix of `output` in which regexec finds a
// match; -1 for none.
long regexec_end(const char *ere, const std::string &output) {
  regex_t compiled;
  EXPECT_EQ(regcomp(&compiled, ere, REG_EXTENDED), 0) << ere;
  long found = -1;
  for (size_t n = 0; n <= output.size() && found < 0; ++n) {
    std::string prefix = output.substr(0, n);
    if (regexec(&compiled, prefix.c_str(), 0, nullptr, 0) == 0) found = static_cast<long>(n);
  }
  regfree(&compiled);
  return found;
}

long pattern_end(const char *ere, const std::string &output) {
  vpi_pty::Pattern pattern;
  char why[128] = "";
  EXPECT_TRUE(pattern.compile(ere, why, sizeof why)) << ere << ": " << why;
  long found = pattern.matches_empty() ? 0 : -1;
  for (size_t i = 0; i < output.size() && found < 0; ++i)
    if (pattern.feed(static_cast<unsigned char>(output[i]))) found = static_cast<long>(i + 1);
  pattern.release();
  return found;
}

class PatternAgainstRegexec : public ::testing::TestWithParam<Case> {};

TEST_P(PatternAgainstRegexec, EndsWhereRegexecFirstMatches) {
  const Case &c = GetParam();
  EXPECT_EQ(pattern_end(c.ere, c.output), regexec_end(c.ere, c.output)) << c.ere;
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, PatternAgainstRegexec,
    ::testing::Values(
        Case{"login: ", "Welcome\r\nlogin: "}, Case{"login: ", "Welcome\r\nlogi"},
        Case{"BOOT.1", "BOOT 1.0"}, Case{"BOOT\\.1", "BOOT 1.0 BOOT.1"},
        Case{"a+b", "caaab"}, Case{"ab*c", "xacabbbc"}, Case{"colou?r", "the color"},
        Case{"(ab|cd)+e", "abcdabx cdcde"}, Case{"x{3}", "xxyxxxy"}, Case{"x{2,}y", "xyxxxy"},
        Case{"x{1,2}z", "xxxz"}, Case{"[0-9]+ ms", "took 12 ms"}, Case{"[^a-z ]+!", "hey WOW!"},
        Case{"[[:digit:]][[:alpha:]]", "-- 4b"}, Case{"[]x]y", "]y"}, Case{"[a-]z", "-z"},
        Case{"^OK", "OK then"}, Case{"^OK", "not OK"}, Case{"done$", "done"},
        Case{"a$b", "a$b ab"}, Case{"^$", ""}, Case{"a*", "bbb"}, Case{"(a|)b", "cb"},
        Case{"\\(x\\)", "f(x)"}, Case{"a\\\\n", "a\\nb"},
        Case{"[[:space:]]+prompt>", "x \t prompt>"},
        Case{"((a|b)c)*d", "acbcd"}, Case{".*#", "root@box:~# "}, Case{"e.d", "e\nd"},
        Case{"(x+x+)+y", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxy"}),
    [](const auto &info) { return std::to_string(info.index); });

// An expression too large once its repeats are spelt out is refused with a
// reason, not run.
TEST(Pattern, RefusesOneTooLarge) {
  vpi_pty::Pattern pattern;
  char why[128] = "";
  EXPECT_FALSE(pattern.compile("((((a{200}){200}){200}){200})", why, sizeof why));
  EXPECT_STREQ(why, "the expression is too large");
}

}  // namespace
