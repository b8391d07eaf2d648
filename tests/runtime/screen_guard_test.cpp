// The caller area's output filter: nothing written there reaches the
// status rows (caller area of 23 rows here).
#include "runtime/screen_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace dialvet {
namespace {

// Each case is given to a fresh guard in a single filter call, and its output must match exactly.
struct guard_case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(ScreenGuard, SequencesThatReachPastTheCallerAreaAreRewritten) {
  // With 23 caller rows, ESC[2J becomes a home followed by deleting 23 lines. ESC[J becomes
  // erase-to-end-of-line, then save, down one, delete 23, restore. A cursor move to row 24 or
  // beyond becomes row 23 column 1 plus a newline, which scrolls the area. Scrolling-region and
  // full-reset sequences are removed.
  const guard_case cases[] = {
      {"clear screen homes and clears the caller area only", "a\x1B[2Jb",
       "a\x1B[1;1H\x1B[23Mb"},
      {"erase below keeps to the caller area", "\x1B[J", "\x1B[K\x1B" "7\x1B[1B\x1B[23M\x1B" "8"},
      {"erase below, explicit 0", "\x1B[0J", "\x1B[K\x1B" "7\x1B[1B\x1B[23M\x1B" "8"},
      {"erase above passes", "\x1B[1J", "\x1B[1J"},
      {"cursor to the status rows scrolls the area", "\x1B[24;10Hx", "\x1B[23;1H\nx"},
      {"cursor with f", "\x1B[25f", "\x1B[23;1H\n"},
      {"cursor inside the area passes", "\x1B[23;80H\x1B[H\x1B[5;5f", "\x1B[23;80H\x1B[H\x1B[5;5f"},
      {"scrolling region is dropped", "\x1B[r\x1B[1;25r", ""},
      {"full reset is dropped", "\x1B" "c", ""},
      {"colours and other sequences pass", "\x1B[0;1;33m\x1B[K\x1B[2A\x1B" "7", 
       "\x1B[0;1;33m\x1B[K\x1B[2A\x1B" "7"},
      {"private modes pass", "\x1B[?25l\x1B[?2J", "\x1B[?25l\x1B[?2J"},
      {"code page 437 text passes", "\xC9\xCD\xBB\r\n", "\xC9\xCD\xBB\r\n"},
  };
  for (const auto& c : cases) {
    screen_guard g(23);
    EXPECT_EQ(g.filter(c.in), c.out) << c.name;
  }
}

TEST(ScreenGuard, ASequenceSplitAcrossWritesIsHeldUntilComplete) {
  screen_guard g(23);
  std::string out;
  // Feeding one byte per call checks that an unfinished escape is held back and later released as
  // the same rewrite a single write gets.
  for (char c : std::string_view("x\x1B[2Jy")) out += g.filter(std::string_view(&c, 1));
  EXPECT_EQ(out, "x\x1B[1;1H\x1B[23My");
}

TEST(ScreenGuard, ABrokenSequencePassesAsItStands) {
  screen_guard g(23);
  // BEL ends the first sequence before any final byte, and the second has 40 parameter digits.
  // Both pass through unchanged; even a cursor move that long is not rewritten.
  EXPECT_EQ(g.filter("\x1B[12\x07z"), "\x1B[12\x07z");
  std::string long_seq = "\x1B[";
  long_seq.append(40, '1');
  EXPECT_EQ(g.filter(long_seq + "H"), long_seq + "H");
}

}  // namespace
}  // namespace dialvet
