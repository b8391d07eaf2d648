// Code page 437 shown on a UTF-8 terminal.
#include "runtime/cp437.h"

#include <gtest/gtest.h>

namespace dialvet {
namespace {

// Bytes 0x18 and 0x19 come out as arrows here, since the translator maps them to glyphs like the
// box and shade bytes.
TEST(Cp437, BoxCharactersAndArrowsBecomeUnicode) {
  cp437_translator t(true);
  EXPECT_EQ(t.translate("\xC9\xCD\xBB\xB3\xC0\xC4\xD9"), "╔═╗│└─┘");
  EXPECT_EQ(t.translate("[\x18\x19] = Time"), "[↑↓] = Time");
  EXPECT_EQ(t.translate("\x80\x81\xE1\xFE\xB0\xDB"), "Çüß■░█");
}

// CR, LF, BS, BEL and TAB pass through for the console to act on, NUL is dropped, and 0x01 and
// 0x7F become visible glyphs.
TEST(Cp437, ControlsTheConsoleActsOnPassThrough) {
  cp437_translator t(true);
  EXPECT_EQ(t.translate("a\r\n\x08 \x08\x07\tb"), "a\r\n\x08 \x08\x07\tb");
  EXPECT_EQ(t.translate(std::string_view("x\0y", 3)), "xy");
  EXPECT_EQ(t.translate("\x01\x7F"), "☺⌂");
}

// Fed one byte per call, the escape sequence still passes intact, so the translator keeps its
// escape state between calls; the two-byte ESC 7 and ESC 8 forms pass as well.
TEST(Cp437, EscapeSequencesPassUntouchedEvenWhenSplitAcrossWrites) {
  cp437_translator t(true);
  EXPECT_EQ(t.translate("\x1B[0;30;47m\xC4"), "\x1B[0;30;47m─");
  // One byte at a time, as put_char writes: ESC [ 1 ; 3 3 m
  std::string out;
  for (char c : std::string_view("\x1B[1;33m\xB3")) out += t.translate(std::string_view(&c, 1));
  EXPECT_EQ(out, "\x1B[1;33m│");
  EXPECT_EQ(t.translate("\x1B" "7\xB3\x1B" "8"), "\x1B" "7│\x1B" "8");
}

TEST(Cp437, WithoutUtf8BytesPassUnchanged) {
  cp437_translator t(false);
  EXPECT_EQ(t.translate("\xC9\xCD\x18"), "\xC9\xCD\x18");
}

// Only the charset part decides, in either case and with or without the hyphen; a modifier after @
// is allowed, and an empty name is false.
TEST(Cp437, Utf8LocaleNamesAreRecognised) {
  EXPECT_TRUE(locale_is_utf8("C.UTF-8"));
  EXPECT_TRUE(locale_is_utf8("en_US.utf8"));
  EXPECT_TRUE(locale_is_utf8("de_DE.UTF-8@euro"));
  EXPECT_FALSE(locale_is_utf8("C"));
  EXPECT_FALSE(locale_is_utf8("POSIX"));
  EXPECT_FALSE(locale_is_utf8("en_US.ISO-8859-1"));
  EXPECT_FALSE(locale_is_utf8(""));
}

}  // namespace
}  // namespace dialvet
