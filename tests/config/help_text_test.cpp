/*
 * Checks how marked-up help text becomes a laid-out help page and how visited help screens are
 * remembered for going back. lay_out_help returns a help_page of positioned text items, and its
 * links list holds indexes into those items. The local render helper paints every item into a
 * character grid, so whole pages can be compared as plain lines.
 */
#include "config/help_text.h"

#include <gtest/gtest.h>

#include "config/help_viewer.h"

namespace dvconfig {
namespace {

// The page drawn into a grid of `width` columns.
std::vector<std::string> render(const help_page& page, int width) {
  // Starts with page.rows rows of blanks, each width wide; an item's row must lie inside
  // page.rows, while its columns are clipped.
  std::vector<std::string> rows(static_cast<std::size_t>(page.rows), std::string(width, ' '));
  for (const help_item& item : page.items) {
    int col = item.col;
    for (char c : item.text) {
      // Characters left of column 0 or past width are dropped rather than wrapped.
      if (col >= 0 && col < width) rows[static_cast<std::size_t>(item.row)][static_cast<std::size_t>(col)] = c;
      ++col;
    }
  }
  // Trailing blanks are trimmed so expected lines need no padding; on an all-blank row,
  // find_last_not_of gives npos, and npos + 1 wraps to 0, which empties the row.
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  return rows;
}

using lines = std::vector<std::string>;

TEST(help_text, LinksShowTheirLabelsAndLeadToTheirScreens) {
  // The second link lands at column 20 after "See " (4), "Dial string" (11) and " and " (5).
  const help_page page = lay_out_help("See @25[Dial string] and @3[Levels].\n", 40);
  ASSERT_EQ(page.links.size(), 2u);
  EXPECT_EQ(page.items[page.links[0]].link, 25);
  EXPECT_EQ(page.items[page.links[0]].text, "Dial string");
  EXPECT_EQ(page.items[page.links[0]].col, 4);
  EXPECT_EQ(page.items[page.links[1]].link, 3);
  EXPECT_EQ(page.items[page.links[1]].col, 20);
  EXPECT_EQ(render(page, 40), lines({"See Dial string and Levels."}));
}

TEST(help_text, LayoutCodesAreApplied) {
  struct layout_case {
    const char* rule;
    const char* text;
    lines expected;
  };
  const layout_case cases[] = {
      {"@@ is one @", "mail@@home", {"mail@home"}},
      {"@[n,c] repeats", "@[5,-]|", {"-----|"}},
      {"@p[r,c] moves", "a@p[2,4]b", {"a", "", "    b"}},
      {"@c centres the rest of the line", "@cMid\nleft", {"   Mid", "left"}},
      {"an unknown code is shown", "@x @[5 @p", {"@x @[5 @p"}},
      {"a link needs a screen number", "@7 @0[a]", {"@7 @0[a]"}},
      {"an unclosed link is shown", "@4[open\nx", {"@4[open", "x"}},
      {"a tab moves to the next multiple of 8", "a\tb", {"a       b"}},
      {"long lines wrap", "abcdefghijklm", {"abcdefghij", "klm"}},
      {"control characters are not shown", "a\x01" "b\r", {"ab"}},
  };
  for (const layout_case& c : cases) {
    // Every case is laid out and drawn 10 columns wide, so the 13-letter line wraps after ten, and
    // "Mid" gets three leading blanks to centre it.
    EXPECT_EQ(render(lay_out_help(c.text, 10), 10), c.expected) << c.rule;
  }
}

TEST(help_text, ALinkThatDoesNotFitStartsOnTheNextRow) {
  // "123456 " uses 7 of 10 columns, so the five-letter label would end at column 12; the whole
  // label moves to row 1 instead of being split.
  const help_page page = lay_out_help("123456 @2[Label]", 10);
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.items[page.links[0]].row, 1);
  EXPECT_EQ(page.items[page.links[0]].col, 0);
}

TEST(help_history, RemembersTheMostRecent21Screens) {
  help_history h;
  EXPECT_FALSE(h.pop()) << "empty: Backspace keeps the screen";
  // Twenty-five pushes into a history holding at most 21 drop screens 1 to 4, and pops return the
  // rest newest first, 25 down to 5.
  for (int i = 1; i <= 25; ++i) h.push(i);
  EXPECT_EQ(h.size(), 21u);
  for (int i = 25; i >= 5; --i) EXPECT_EQ(h.pop(), i);
  EXPECT_FALSE(h.pop()) << "the oldest four were forgotten";
}

}  // namespace
}  // namespace dvconfig
