// An expect's /REGEX/ as the design's bytes come; see script_pattern.h.
#include "hosts/script_pattern.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace vpi_pty {

namespace {

// The most instructions an expression may take once its repeats ({m,n})
// are spelt out.
constexpr int kMostInstructions = 16384;

// The expression's tree, in a pool: a byte set, an anchor, nothing, two
// in a row, either of two, or a repeat.
enum Kind { kNodeSet, kNodeBol, kNodeEol, kNodeEmpty, kNodeCat, kNodeAlt, kNodeRepeat };
// Children are indices into the pool, not pointers, because the pool moves when it grows.
struct Node {
  Kind kind;
  int a, b;      // kNodeCat, kNodeAlt: the two; kNodeRepeat: a, the one repeated
  int min, max;  // kNodeRepeat; max -1: no bound
  // One bit for each of the 256 byte values, in 32 bytes; node() clears them, so a set starts
  // empty.
  uint8_t set[32];
};

// A recursive descent parser: alternation() calls sequence(), sequence() calls repeat(), and
// repeat() calls atom(), which goes back to alternation() for a group. That nesting gives | the
// loosest binding and a repeat the tightest.
struct Parser {
  const char *at;
  Node *nodes;
  int count, capacity;
  // Null while the parse goes well, else a string literal, so it outlives the pool. The parsing
  // loops test it and unwind.
  const char *error;

  // Growing may move the pool, so a Node pointer or reference held across this call goes stale;
  // callers keep the index and look the node up again.
  int node(Kind kind) {
    if (count == capacity) {
      int grown = capacity ? 2 * capacity : 64;
      Node *bigger = static_cast<Node *>(realloc(nodes, grown * sizeof(Node)));
      if (!bigger) {
        error = "out of memory";
        return 0;
      }
      nodes = bigger;
      capacity = grown;
    }
    memset(&nodes[count], 0, sizeof(Node));
    nodes[count].kind = kind;
    return count++;
  }
  int pair(Kind kind, int a, int b) {
    int n = node(kind);
    nodes[n].a = a;
    nodes[n].b = b;
    return n;
  }
  // The byte's upper five bits choose the array element and its lower three the bit: 65 (A) is bit
  // 1 of set[8].
  static void put(uint8_t *set, int byte) {
    set[byte >> 3] |= static_cast<uint8_t>(1 << (byte & 7));
  }

  int alternation() {
    int left = sequence();
    while (!error && *at == '|') {
      ++at;
      int right = sequence();
      left = pair(kNodeAlt, left, right);
    }
    return left;
  }
  // Starting from an empty node gives an empty branch, as in (|a), a valid tree that emits no
  // instruction.
  int sequence() {
    int left = node(kNodeEmpty);
    while (!error && *at && *at != '|' && *at != ')') left = pair(kNodeCat, left, repeat());
    return left;
  }
  // Suffixes stack, each wrapping what came before: a{2}{3} is a repeat of a repeat, six a in all.
  // A "{" with no digit after it is no suffix and becomes the next atom.
  int repeat() {
    int atom_node = atom();
    while (!error) {
      int min = 0, max = -1;
      if (*at == '*') {
        ++at;
      } else if (*at == '+') {
        min = 1;
        ++at;
      } else if (*at == '?') {
        max = 1;
        ++at;
      } else if (*at == '{' && isdigit(static_cast<unsigned char>(at[1]))) {
        char *end = nullptr;
        // {3} leaves min and max both 3, {2,5} replaces max with 5, and {2,} makes it -1 for no
        // bound.
        min = max = static_cast<int>(strtol(at + 1, &end, 10));
        if (*end == ',') {
          if (isdigit(static_cast<unsigned char>(end[1]))) {
            max = static_cast<int>(strtol(end + 1, &end, 10));
          } else {
            max = -1;
            ++end;
          }
        }
        // The bound of 255 also keeps the optional copies of one repeat within the emitter's
        // splits[256].
        if (*end != '}' || min > 255 || max > 255 || (max >= 0 && max < min)) {
          error = "a bad {m,n} repeat";
          return atom_node;
        }
        at = end + 1;
      } else {
        return atom_node;
      }
      int n = node(kNodeRepeat);
      nodes[n].a = atom_node;
      nodes[n].min = min;
      nodes[n].max = max;
      atom_node = n;
    }
    return atom_node;
  }
  // Takes one character unconditionally, so the caller must not be at the end of the text;
  // sequence() checks that. A repeat sign with nothing before it lands here and stands for itself.
  int atom() {
    char c = *at++;
    if (c == '(') {
      int inside = alternation();
      if (*at != ')') error = "an unmatched (";
      else ++at;
      return inside;
    }
    if (c == '^') return node(kNodeBol);
    if (c == '$') return node(kNodeEol);
    int n = node(kNodeSet);
    if (error) return n;
    // This pointer into the pool stays good because bracket() and class_of() add no nodes.
    uint8_t *set = nodes[n].set;
    if (c == '.') {
      // Every byte but NUL, as regexec sees a string.
      memset(set, 0xFF, 32);
      set[0] &= 0xFE;
    } else if (c == '[') {
      bracket(set);
    } else if (c == '\\' && *at) {
      put(set, static_cast<unsigned char>(*at++));
    } else {
      put(set, static_cast<unsigned char>(c));
    }
    return n;
  }
  // A bracket expression, after its "[": members, ranges, [:class:], a
  // leading "^" for its complement and a leading "]" as a member.
  void bracket(uint8_t *set) {
    bool negate = *at == '^';
    if (negate) ++at;
    bool first = true;
    // The test of first lets []a] hold both "]" and "a".
    while (*at && (*at != ']' || first)) {
      first = false;
      int low = static_cast<unsigned char>(*at);
      if (at[0] == '[' && (at[1] == ':' || at[1] == '.' || at[1] == '=')) {
        char kind = at[1];
        const char *end = strchr(at + 2, kind);
        if (!end || end[1] != ']') {
          error = "a bad bracket expression";
          return;
        }
        if (kind == ':') {
          class_of(at + 2, static_cast<int>(end - at - 2), set);
          at = end + 2;
          continue;
        }
        low = static_cast<unsigned char>(at[2]);  // [.x.] and [=x=]: the character x
        at = end + 2;
      } else {
        ++at;
      }
      int high = low;
      // A "-" just before the closing "]" is no range: [a-] holds "a" and "-". A range whose ends
      // are reversed adds nothing.
      if (at[0] == '-' && at[1] && at[1] != ']') {
        high = static_cast<unsigned char>(at[1]);
        at += 2;
      }
      for (int b = low; b <= high; ++b) put(set, b);
    }
    if (*at != ']') {
      error = "an unmatched [";
      return;
    }
    ++at;
    if (negate)
      for (int i = 0; i < 32; ++i) set[i] = static_cast<uint8_t>(~set[i]);
    // This must follow the complement, which would otherwise put NUL into a set such as [^a].
    set[0] &= 0xFE;  // never NUL
  }
  void class_of(const char *name, int length, uint8_t *set) {
    static const struct {
      const char *name;
      int (*test)(int);
    } classes[] = {{"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank},
                   {"cntrl", iscntrl}, {"digit", isdigit}, {"graph", isgraph},
                   {"lower", islower}, {"print", isprint}, {"punct", ispunct},
                   {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit}};
    for (const auto &c : classes) {
      // The name is not terminated where the class ends (":]" follows it), so the lengths are
      // compared before the characters.
      if (static_cast<int>(strlen(c.name)) != length || strncmp(c.name, name, length) != 0)
        continue;
      // Bytes from 128 up belong to no class, though a complement such as [^[:alpha:]] holds them.
      for (int b = 0; b < 128; ++b)
        if (c.test(b)) put(set, b);
      return;
    }
    error = "an unknown [:class:]";
  }
};

}  // namespace

// Parses the expression into a tree, then flattens it into a linear program that add() and step()
// run as a set of threads. An earlier program is released first, and a failure leaves the pattern
// empty.
bool Pattern::compile(const char *ere, char *why, size_t why_size) {
  release();
  Parser parser = {ere, nullptr, 0, 0, nullptr};
  int root = parser.alternation();
  if (!parser.error && *parser.at) parser.error = "an unmatched )";
  // Code: each node's instructions, repeats spelt out.
  struct Emitter {
    Parser &parser;
    Instruction *code;
    uint8_t (*sets)[32];
    int length, sets_used;
    bool too_large;
    // Past the limit it returns the last valid index, so callers that patch the returned slot
    // still write inside the array; compile() then discards the code.
    int emit(Op op, int x = 0, int y = 0) {
      if (length == kMostInstructions) {
        too_large = true;
        return length - 1;
      }
      code[length] = {op, x, y};
      return length++;
    }
    void node(int n) {
      if (too_large) return;
      const Node &nd = parser.nodes[n];
      switch (nd.kind) {
        case kNodeSet:
          // Each set takes one instruction, so the sets cannot outrun their array, which has as
          // many places as the code.
          memcpy(sets[sets_used], nd.set, 32);
          emit(kSet, sets_used++);
          break;
        case kNodeBol: emit(kBol); break;
        case kNodeEol: emit(kEol); break;
        case kNodeEmpty: break;
        case kNodeCat:
          node(nd.a);
          node(nd.b);
          break;
        case kNodeAlt: {
          // Targets are filled in once known. For a|b: 0 split to 1 and 3, 1 set a, 2 jump to 4, 3
          // set b, and 4 is whatever follows.
          int split = emit(kSplit);
          node(nd.a);
          int jump = emit(kJump);
          code[split].x = split + 1;
          code[split].y = length;
          node(nd.b);
          code[jump].x = length;
          break;
        }
        case kNodeRepeat: {
          // The required copies come first, then a loop or the optional copies. So a{2,4} is a, a,
          // split, a, split, a, where either split can leave for the end.
          for (int i = 0; i < nd.min; ++i) node(nd.a);
          if (nd.max < 0) {
            int split = emit(kSplit);
            node(nd.a);
            emit(kJump, split);
            code[split].x = split + 1;
            code[split].y = length;
          } else {
            int splits[256], count = 0;
            for (int i = nd.min; i < nd.max; ++i) {
              splits[count++] = emit(kSplit);
              node(nd.a);
            }
            for (int i = 0; i < count; ++i) {
              code[splits[i]].x = splits[i] + 1;
              code[splits[i]].y = length;
            }
          }
          break;
        }
      }
    }
  };
  Emitter emitter = {parser,
                     static_cast<Instruction *>(malloc(kMostInstructions * sizeof(Instruction))),
                     static_cast<uint8_t(*)[32]>(malloc(kMostInstructions * 32)),
                     0,
                     0,
                     false};
  if (!emitter.code || !emitter.sets) parser.error = "out of memory";
  if (!parser.error) {
    emitter.node(root);
    // The match comes last, so pc + 1 is a valid instruction after any set or anchor.
    emitter.emit(kMatch);
  }
  free(parser.nodes);
  if (parser.error || emitter.too_large) {
    snprintf(why, why_size, "%s", emitter.too_large ? "the expression is too large" : parser.error);
    free(emitter.code);
    free(emitter.sets);
    return false;
  }
  // Down to the size used.
  length_ = emitter.length;
  code_ = static_cast<Instruction *>(realloc(emitter.code, length_ * sizeof(Instruction)));
  // The extra place keeps the size above zero for an expression without sets, such as ^$.
  sets_ = static_cast<uint8_t(*)[32]>(realloc(emitter.sets, (emitter.sets_used + 1) * 32));
  // A realloc that fails leaves the old block valid, so the larger one is kept.
  if (!code_) code_ = emitter.code;
  if (!sets_) sets_ = emitter.sets;
  mark_ = static_cast<int *>(calloc(length_, sizeof(int)));
  current_.pcs = static_cast<int *>(malloc(length_ * sizeof(int)));
  next_.pcs = static_cast<int *>(malloc(length_ * sizeof(int)));
  scratch_.pcs = static_cast<int *>(malloc(length_ * sizeof(int)));
  // Each instruction is expanded at most once per generation and pushes at most two others, so
  // twice the length is enough.
  stack_ = static_cast<int *>(malloc(length_ * 2 * sizeof(int)));
  has_eol_ = false;
  for (int i = 0; i < length_; ++i) has_eol_ = has_eol_ || code_[i].op == kEol;
  if (!mark_ || !current_.pcs || !next_.pcs || !scratch_.pcs || !stack_) {
    snprintf(why, why_size, "out of memory");
    release();
    return false;
  }
  restart();
  return true;
}

void Pattern::release() {
  free(code_);
  free(sets_);
  free(mark_);
  free(current_.pcs);
  free(next_.pcs);
  free(scratch_.pcs);
  free(stack_);
  // A null code_ marks an empty pattern: restart() then does nothing and feed() returns false.
  // Clearing the pointers also makes a second release harmless.
  code_ = nullptr;
  sets_ = nullptr;
  mark_ = nullptr;
  current_ = next_ = scratch_ = {nullptr, 0};
  stack_ = nullptr;
  length_ = 0;
}

// Adds the threads that `pc` leads to without a byte into `list`: the
// byte sets they wait at. `at_start`: ^ holds here; `at_end`: $ does.
// Sets *matched when the match instruction is reached.
void Pattern::add(List &list, int pc, bool at_start, bool at_end, bool *matched) {
  int depth = 0;
  stack_[depth++] = pc;
  while (depth > 0) {
    int at = stack_[--depth];
    // A mark equal to the current generation means this instruction was already followed. This
    // keeps duplicates out of the list and ends loops that take no byte, as in (a*)*. Raising
    // generation_ makes the old marks stale without clearing the array.
    if (mark_[at] == generation_) continue;
    mark_[at] = generation_;
    const Instruction &in = code_[at];
    switch (in.op) {
      case kSet: list.pcs[list.count++] = at; break;
      case kJump: stack_[depth++] = in.x; break;
      case kSplit:
        // The second pushed first: the first is followed first.
        stack_[depth++] = in.y;
        stack_[depth++] = in.x;
        break;
      case kBol:
        if (at_start) stack_[depth++] = at + 1;
        break;
      case kEol:
        if (at_end) stack_[depth++] = at + 1;
        break;
      // The walk goes on after a match, so the list still receives the other waiting threads.
      case kMatch: *matched = true; break;
    }
  }
}

void Pattern::restart() {
  if (!code_) return;
  ++generation_;
  current_.count = 0;
  bool matched = false;
  add(current_, 0, true, false, &matched);
  if (!matched && has_eol_) {
    // The second walk needs a new generation to revisit the same instructions, and the scratch
    // list keeps threads that passed $ out of current_.
    ++generation_;
    scratch_.count = 0;
    add(scratch_, 0, true, true, &matched);
  }
  empty_match_ = matched;
}

bool Pattern::matches_empty() { return code_ && empty_match_; }

// Into `list`, afresh: where the current threads that take `byte` lead.
void Pattern::step(List &list, unsigned char byte, bool at_end, bool *matched) {
  ++generation_;
  list.count = 0;
  for (int i = 0; i < current_.count; ++i) {
    int pc = current_.pcs[i];
    // The current list holds only set instructions, so x is an index into sets_.
    if (sets_[code_[pc].x][byte >> 3] & (1 << (byte & 7))) add(list, pc + 1, false, at_end, matched);
  }
}

// For ab, restart() leaves a thread waiting at a. Feeding "a" moves it on to b and starts another
// at a; feeding "b" brings the first to the match, and the call returns true. The work per byte is
// bounded by the program's length, however much came before.
bool Pattern::feed(unsigned char byte) {
  if (!code_) return false;
  bool matched = false;
  // The threads that take the byte, and a new one starting after it.
  step(next_, byte, false, &matched);
  // This shares step()'s generation, so an instruction already reached is not listed twice. With
  // at_start false, ^ holds only where restart() began.
  add(next_, 0, false, false, &matched);
  // A $ holds at the end of what came so far: it may end a match here,
  // but a thread past it waits for nothing more.
  if (!matched && has_eol_) step(scratch_, byte, true, &matched);
  // The lists trade buffers, so feeding a byte allocates nothing.
  List swap = current_;
  current_ = next_;
  next_ = swap;
  return matched;
}

}  // namespace vpi_pty
