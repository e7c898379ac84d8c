// A script's expect /REGEX/, matched as the design's bytes come: one step
// per byte, whatever came before, so that an expect's cost grows with the
// output and not with its square. The expression is POSIX ERE as regcomp
// takes it (regcomp checks it first, and gives the messages); it is run
// as a Pike VM over its Thompson NFA, with no capture. A match ends at
// the first byte that completes one, as regexec run at every byte would
// find: ^ is the start of the output searched, $ its end so far.
// Libc only (malloc), for the VPI module.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vpi_pty {

class Pattern {
 public:
  // Compiles `ere`; false, with the reason in `why`, for one this matcher
  // cannot run (too large once its repeats are spelt out).
  bool compile(const char *ere, char *why, size_t why_size);
  void release();

  // Starts a search over fresh output: nothing fed yet.
  void restart();
  // Whether a match ends here, before any byte (an expression that
  // matches nothing, as /a*/ does).
  bool matches_empty();
  // Feeds the next byte; true when a match ends with it.
  bool feed(unsigned char byte);

 private:
  enum Op : uint8_t { kSet, kSplit, kJump, kBol, kEol, kMatch };
  struct Instruction {
    Op op;
    int x, y;  // kSet: the byte set; kSplit: both targets; kJump: x
  };
  struct List {
    int *pcs;
    int count;
  };

  void add(List &list, int pc, bool at_start, bool at_end, bool *matched);
  void step(List &list, unsigned char byte, bool at_end, bool *matched);

  Instruction *code_ = nullptr;
  int length_ = 0;
  uint8_t (*sets_)[32] = nullptr;
  int *mark_ = nullptr;   // per instruction: the generation it was added in
  int generation_ = 0;
  int *stack_ = nullptr;  // add()'s work list
  // The threads waiting for the next byte; the next ones; a pass at the
  // end of the output (a $) that keeps none.
  List current_ = {nullptr, 0}, next_ = {nullptr, 0}, scratch_ = {nullptr, 0};
  bool has_eol_ = false, empty_match_ = false;
};

}  // namespace vpi_pty
