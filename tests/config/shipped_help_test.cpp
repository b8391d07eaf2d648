// The help file shipped with dvconfig: every field of every window has a
// screen of its own, every link leads somewhere, and every line of text fits
// the help viewer on an 80-column screen.
#include <gtest/gtest.h>

#include <fstream>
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
constexpr window_fields windows[] = {{1, 13}, {2, 1}, {3, 1}};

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

}  // namespace
}  // namespace dvconfig
