// The help file shipped with dvconfig: every field of every window has a
// screen of its own, every link leads somewhere, and every line of text fits
// the help viewer on an 80-column screen.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "config/help_file.h"
#include "config/help_text.h"
#include "config/help_viewer.h"
#include "config/kit_screen.h"

namespace dvconfig {
namespace {

std::unique_ptr<help_file> open_shipped() {
  auto in = std::make_unique<std::ifstream>(DV_HELP_SOURCE, std::ios::binary);
  return help_file::open(std::move(in));
}

struct window_fields {
  int chapter;
  int fields;
};
constexpr window_fields windows[] = {{1, 13}, {2, 1}, {3, 1}, {4, 12}, {5, 1}};

TEST(shipped_help, EveryFieldOfEveryWindowHasItsOwnTitledScreen) {
  auto f = open_shipped();
  ASSERT_NE(f, nullptr);
  std::set<int> seen;
  for (const window_fields& w : windows) {
    for (int p = 1; p <= w.fields; ++p) {
      const int n = f->screen_for(w.chapter, p);
      ASSERT_NE(n, 0) << w.chapter << "," << p;
      EXPECT_NE(n, f->screen_for(w.chapter, 0)) << w.chapter << "," << p << " has no line of its own";
      EXPECT_TRUE(seen.insert(n).second) << w.chapter << "," << p << " shares screen " << n;
      const auto s = f->read_screen(n);
      ASSERT_TRUE(s) << "screen " << n;
      EXPECT_FALSE(s->title.empty()) << "screen " << n;
      EXPECT_FALSE(s->text.empty()) << "screen " << n;
    }
  }
}

TEST(shipped_help, EveryLinkLeadsToAScreenWithinTheIndexsHighestNumber) {
  auto f = open_shipped();
  ASSERT_NE(f, nullptr);
  for (int n = 1; n <= f->max_screen(); ++n) {
    const auto s = f->read_screen(n);
    ASSERT_TRUE(s) << "screen " << n;
    const help_page page = lay_out_help(s->text, help_text_width(required_cols));
    for (std::size_t i : page.links) {
      EXPECT_TRUE(f->read_screen(page.items[i].link)) << "screen " << n << " links to "
                                                      << page.items[i].link;
    }
  }
}

TEST(shipped_help, NoLineOfTextWrapsInTheViewerOnAnEightyColumnScreen) {
  auto f = open_shipped();
  ASSERT_NE(f, nullptr);
  for (int n = 1; n <= f->max_screen(); ++n) {
    const auto s = f->read_screen(n);
    ASSERT_TRUE(s) << "screen " << n;
    std::istringstream lines(s->text);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_LE(lay_out_help(line, help_text_width(required_cols)).rows, 1)
          << "screen " << n << ": " << line;
    }
  }
}

// The main form's screen lists the fields' links in two columns; a link that
// starts one column off stands out of its column on the sysop's screen.
TEST(shipped_help, TheMainFormsFieldLinksFormTwoStraightColumns) {
  auto f = open_shipped();
  ASSERT_NE(f, nullptr);
  const int n = f->screen_for(1, 0);
  ASSERT_NE(n, 0);
  const auto s = f->read_screen(n);
  ASSERT_TRUE(s);
  const help_page page = lay_out_help(s->text, help_text_width(required_cols));
  std::map<int, int> field_link_col;  // screen of a field's help -> column of its link
  for (std::size_t i : page.links) field_link_col[page.items[i].link] = page.items[i].col;
  std::set<int> left;
  std::set<int> right;
  for (int p = 1; p <= 13; ++p) {
    const auto it = field_link_col.find(f->screen_for(1, p));
    ASSERT_NE(it, field_link_col.end()) << "field " << p << " has no link on screen " << n;
    (p <= 6 ? left : right).insert(it->second);
  }
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(right.size(), 1u);
}

}  // namespace
}  // namespace dvconfig
