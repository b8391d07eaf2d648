/*
 * Tests the help-file reader: help_file::open on in-memory text, the lookup from a chapter and
 * paragraph to a screen number, reading screens by number, and the line, header and index-line
 * parsers beneath them. The sample text shows the layout the tests expect. Lines before a first %%
 * are ignored, and chapter,paragraph:screen index lines stand between two %% marks. Screens follow
 * the second mark, each a .N header, a title line and text up to the next header.
 */
#include "config/help_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dvconfig {
namespace {

// open takes the stream's ownership, so each call builds a fresh istringstream holding its own
// copy of the text.
std::unique_ptr<help_file> open_text(const std::string& text) {
  return help_file::open(std::make_unique<std::istringstream>(text));
}

std::string screen_text(help_file& f, int n) {
  const auto s = f.read_screen(n);
  return s ? s->text : "<none>";
}

std::string screen_title(help_file& f, int n) {
  const auto s = f.read_screen(n);
  return s ? s->title : "<none>";
}

// Chapter 1 maps paragraph 0 to screen 5, paragraph 3 to screen 3 and paragraph 4 to screen 0.
// "1,2:2" sits before the first %%, and "1,x:4" does not parse.
constexpr const char* sample =
    "preamble line\n"
    "1,2:2\n"
    "%% index\n"
    "1,0:5\n"
    "1,3:3\n"
    "1,4:0\n"
    "not an index line\n"
    "1,x:4\n"
    "2,1:6\n"
    "%%\n"
    "text before any header\n"
    ".2\n"
    "Two\n"
    "second screen\n"
    ".3\n"
    "Three\n"
    "third screen\n"
    ".5\n"
    "Five\n"
    "general\n"
    ".6\n"
    "Six\n";

TEST(help_file, AParagraphZeroLineServesEveryFieldWithoutItsOwnLine) {
  auto f = open_text(sample);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->screen_for(1, 3), 3);
  EXPECT_EQ(f->screen_for(1, 1), 5) << "no line of its own";
  EXPECT_EQ(f->screen_for(1, 2), 5) << "a line in the preamble is not part of the index";
  EXPECT_EQ(f->screen_for(1, 4), 5) << "an entry of 0 is none";
  EXPECT_EQ(f->screen_for(1, 13), 5) << "beyond the highest paragraph";
  EXPECT_EQ(f->screen_for(1, 0), 5);
}

TEST(help_file, AChapterWithoutLinesShowsNothing) {
  auto f = open_text(sample);
  ASSERT_NE(f, nullptr);
  // Chapter 2 has no paragraph 0 line, so its unlisted paragraphs give 0 instead of a fallback
  // screen.
  EXPECT_EQ(f->screen_for(3, 1), 0) << "no chapter 3";
  EXPECT_EQ(f->screen_for(2, 0), 0) << "chapter 2 has no general screen";
  EXPECT_EQ(f->screen_for(2, 2), 0);
  EXPECT_EQ(f->screen_for(2, 1), 6);
  EXPECT_EQ(f->screen_for(0, 1), 0);
  EXPECT_EQ(f->max_chapter(), 2);
  // The highest paragraph, 4, comes from "1,4:0", and the highest screen, 6, from "2,1:6".
  EXPECT_EQ(f->max_paragraph(), 4) << "an entry of 0 still counts for the table's size";
  EXPECT_EQ(f->max_screen(), 6);
}

TEST(help_file, ScreensAreReadInAnyOrder) {
  auto f = open_text(sample);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(screen_title(*f, 5), "Five");
  EXPECT_EQ(screen_text(*f, 5), "general\n");
  EXPECT_EQ(screen_title(*f, 2), "Two");
  EXPECT_EQ(screen_text(*f, 2), "second screen\n");
  EXPECT_EQ(screen_text(*f, 6), "") << "a screen with a title only";
  EXPECT_EQ(screen_text(*f, 3), "third screen\n");
  // Screen 4 lies within the index's range, but no .4 header appears.
  EXPECT_EQ(screen_text(*f, 4), "<none>") << "the file ends before .4";
  EXPECT_EQ(screen_text(*f, 7), "<none>") << "beyond the index's screens";
  // Reading 5 again after later screens gives the same text, so reads need not follow file order.
  EXPECT_EQ(screen_text(*f, 5), "general\n");
}

TEST(help_file, CommentsAreSkippedWhereverTheyStand) {
  auto f = open_text(
      "%%\n1,0:1\n%%\n"
      ".! before the header\n"
      ".1\n"
      ".! between header and title\n"
      "The title\n"
      "line one\n"
      ".!inside the text\n"
      "line two\n");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(screen_title(*f, 1), "The title");
  EXPECT_EQ(screen_text(*f, 1), "line one\nline two\n");
}

TEST(help_file, DotZeroAndALoneDotAreText) {
  auto f = open_text(
      "%%\n1,0:1\n1,1:2\n%%\n"
      ".1\nOne\nfirst\n.0\n.\n.x\nlast\n"
      ".2\nTwo\n");
  ASSERT_NE(f, nullptr);
  // Only a dot followed at once by a non-zero number starts a screen, so these lines stay in
  // screen 1's text.
  EXPECT_EQ(screen_text(*f, 1), "first\n.0\n.\n.x\nlast\n");
  EXPECT_EQ(screen_title(*f, 2), "Two");
}

TEST(help_file, HeaderNumbersAndIndexLines) {
  EXPECT_EQ(help_header_number(".12"), 12);
  EXPECT_EQ(help_header_number(".7 trailing words"), 7);
  EXPECT_EQ(help_header_number(".0"), 0);
  EXPECT_EQ(help_header_number("."), 0);
  // The digits must follow the dot at once; a space or ! in between gives 0.
  EXPECT_EQ(help_header_number(". 5"), 0);
  EXPECT_EQ(help_header_number(".!5"), 0);
  EXPECT_EQ(help_header_number("5"), 0);

  ASSERT_TRUE(parse_index_line("1,10:25"));
  EXPECT_EQ(parse_index_line("1,10:25")->screen, 25);
  EXPECT_EQ(parse_index_line(" 2, 0: 7 comment")->paragraph, 0);
  EXPECT_FALSE(parse_index_line("1,10"));
  EXPECT_FALSE(parse_index_line("1 ,10:25"));
  EXPECT_FALSE(parse_index_line("1;10:25"));
  // Parsing fails rather than clamping for a negative or an oversized number.
  EXPECT_FALSE(parse_index_line("-1,0:3")) << "negative numbers add nothing";
  EXPECT_FALSE(parse_index_line("1,99999999999:3")) << "too large for the table";
}

TEST(help_file, AFileWithoutBothMarksOrAnyKnownScreenIsRefused) {
  EXPECT_EQ(open_text(""), nullptr);
  EXPECT_EQ(open_text("no marks at all\n.1\nTitle\n"), nullptr);
  EXPECT_EQ(open_text("%%\n1,0:1\n.1\nTitle\n"), nullptr) << "second %% missing";
  EXPECT_EQ(open_text("%%\n1,0:1\n%%\n.0\n.2\nTitle\n"), nullptr) << "no header between 1 and 1";
  // A .2 header before .1 is accepted, and screen 1 is still found.
  EXPECT_NE(open_text("%%\n1,0:1\n%%\n.2\n.1\nTitle\n"), nullptr);
}

TEST(help_file, LinesEndWithLfOrCrLfAndLongLinesAreCutAt99) {
  help_line line;
  std::istringstream in("ab\r\ncd\nlast\r" + std::string(99, 'x') + "\n" + std::string(150, 'y') +
                        "\r\n" + std::string(99, 'z') + "\r\nend");
  ASSERT_TRUE(read_help_line(in, line));
  EXPECT_EQ(line.text, "ab");
  EXPECT_TRUE(line.ended);
  ASSERT_TRUE(read_help_line(in, line));
  EXPECT_EQ(line.text, "cd");
  ASSERT_TRUE(read_help_line(in, line));
  // The first 99 characters are "last\r" and 94 x; the remaining 5 x form the next piece.
  EXPECT_EQ(line.text, "last\r" + std::string(94, 'x')) << "a lone CR is text";
  EXPECT_FALSE(line.ended);
  ASSERT_TRUE(read_help_line(in, line));
  EXPECT_EQ(line.text, std::string(5, 'x'));
  ASSERT_TRUE(read_help_line(in, line));
  // 150 y split into a piece of 99 without a line end and one of 51 that ends the line.
  EXPECT_EQ(line.text, std::string(99, 'y'));
  EXPECT_FALSE(line.ended);
  ASSERT_TRUE(read_help_line(in, line));
  EXPECT_EQ(line.text, std::string(51, 'y'));
  EXPECT_TRUE(line.ended);
  ASSERT_TRUE(read_help_line(in, line));
  EXPECT_EQ(line.text, std::string(99, 'z')) << "exactly 99 characters and CR LF is one line";
  EXPECT_TRUE(line.ended);
  ASSERT_TRUE(read_help_line(in, line));
  EXPECT_EQ(line.text, "end");
  EXPECT_FALSE(line.ended);
  EXPECT_FALSE(read_help_line(in, line));
}

TEST(help_file, APieceOfALongLineThatLooksLikeAHeaderIsOne) {
  // The 99 a fill one piece, so ".2" begins the next piece and is read as a header even though it
  // shares a file line with them.
  auto f = open_text("%%\n1,0:1\n1,1:2\n%%\n.1\nOne\n" + std::string(99, 'a') + ".2\nTwo\n");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(screen_text(*f, 1), std::string(99, 'a'));
  EXPECT_EQ(screen_title(*f, 2), "Two");
}

// Text lines of 99 characters plus the line end: 100 characters each.
std::string long_screen(int full_lines, const std::string& last_line) {
  std::string s = "%%\n1,0:1\n1,1:2\n%%\n.1\nTitle\n";
  // 99 letters plus LF make 100 characters of screen text per line.
  for (int i = 0; i < full_lines; ++i) s += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  s += last_line + "\nafter\n.2\nTwo\n";
  return s;
}

TEST(help_file, ALineThatWouldMakeTheTextReach6000IsDroppedWithTheRest) {
  {
    auto f = open_text(long_screen(59, std::string(99, '!')));  // 5900 + 100 = 6000
    ASSERT_NE(f, nullptr);
    const std::string text = screen_text(*f, 1);
    // The 59 full lines give 5900. The line that would reach 6000, and everything after it up to
    // .2, are dropped.
    EXPECT_EQ(text.size(), 5900u);
    EXPECT_EQ(text.find('!'), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos) << "the rest of the screen goes too";
    EXPECT_EQ(screen_title(*f, 2), "Two") << "the next screen is whole";
  }
  {
    auto f = open_text(long_screen(59, std::string(98, '!')));  // 5900 + 99 = 5999
    ASSERT_NE(f, nullptr);
    const std::string text = screen_text(*f, 1);
    EXPECT_EQ(text.size(), 5999u);
    EXPECT_EQ(text.substr(5900), std::string(98, '!') + "\n");
  }
}

TEST(help_file, HeadersBeyondTheIndexEndAScreenButAreNotKnown) {
  auto f = open_text("%%\n1,0:1\n1,1:2\n%%\n.1\nOne\ntext\n.9\nNine\nnine text\n.2\nTwo\n");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(screen_text(*f, 1), "text\n");
  EXPECT_EQ(screen_title(*f, 2), "Two");
  // Header .9 ends screen 1's text, but 9 is beyond the index's highest screen, 2, so it cannot be
  // read.
  EXPECT_EQ(screen_text(*f, 9), "<none>");
}

}  // namespace
}  // namespace dvconfig
