/*
 * Checks the door's configuration reader on files written into the harness's BBS directory:
 * read_config_head reads the first values and returns the reader that read_config_rest continues
 * with. The tests cover values in order, bare line feeds, several values sharing one line, Ctrl-Z
 * as an end of file, cutting to capacities, numbers taken from leading digits, and runs ended by a
 * door_exit_request. load records the exit code and the door's output so each test can check both.
 */
#include "door/config_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using testing::door_harness;

// Holds the harness so the context stays alive for the test's checks; code stays 0 unless the
// reader ended the run.
struct loaded {
  door_harness h;
  int code = 0;
  std::string out;
};

// Reads a configuration file with the given content; code is the exit code
// when the reader ended the run, else 0.
void load(loaded& l, const std::string& content) {
  l.h.bbs.write("X.CNF", content);
  door_context& ctx = l.h.make_context();
  try {
    // The reader returned by read_config_head must be the one passed to read_config_rest, which
    // continues where it stopped.
    text_reader in = read_config_head(ctx, l.h.bbs.file("X.CNF"));
    read_config_rest(ctx, in);
  } catch (const door_exit_request& e) {
    l.code = e.code;
  }
  l.out = l.h.out.str();
}

TEST(ConfigReader, DefaultFileReadsEveryValue) {
  loaded l;
  load(l, "C:\\KOV\r\nQuorvane\r\n0\r\n714\r\n20\r\n50\r\n10\r\n45\r\nATDT~~~\r\n1\r\n3\r\n1\r\n3\r\n1\r\n");
  const door_context& c = *l.h.ctx;
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(c.config.default_dir.view(), "C:\\KOV");
  EXPECT_EQ(c.config.bbs_name.view(), "Quorvane");
  EXPECT_EQ(c.config.drop_file_kind, 0);
  EXPECT_EQ(c.config.area_code.view(), "714");
  EXPECT_EQ(c.config.max_lev, 20);
  EXPECT_EQ(c.verify.upgrade_level, 50);
  EXPECT_EQ(c.config.nocall_lev, 10);
  EXPECT_EQ(c.config.ld_lev, 45);
  EXPECT_EQ(c.config.modem_string.view(), "ATDT~~~");
  EXPECT_EQ(c.config.do_ld, 1);
  EXPECT_EQ(c.config.connect_wait, 3);
  EXPECT_EQ(c.config.stay_after, 1);
  EXPECT_EQ(c.config.num_tries, 3);
  EXPECT_EQ(c.config.do_zones, 1);
}

TEST(ConfigReader, WordLinesMayShareOneLineAndBareLineFeedsWork) {
  loaded l;
  // Only the first word of the first line counts, the name line is kept whole, and from the area
  // code on values are words whatever the line: 999, 1, 2, 3, 4 and ATDP, then 0, 9, 0, 7, 0 for
  // the flags, waits and tries.
  load(l, "/bbs extra words\nMy Board Name  \n1\n999 1 2 3 4 ATDP 0 9 0 7 0");
  const door_context& c = *l.h.ctx;
  EXPECT_EQ(c.config.default_dir.view(), "/bbs");
  EXPECT_EQ(c.config.bbs_name.view(), "My Board Name  ");  // blanks kept, line end removed
  EXPECT_EQ(c.config.drop_file_kind, 1);
  EXPECT_EQ(c.config.area_code.view(), "999");
  EXPECT_EQ(c.config.max_lev, 1);
  EXPECT_EQ(c.verify.upgrade_level, 2);
  EXPECT_EQ(c.config.modem_string.view(), "ATDP");
  EXPECT_EQ(c.config.connect_wait, 9);
  EXPECT_EQ(c.config.num_tries, 7);
}

TEST(ConfigReader, BoardNameWithoutLineEndKeepsItsLastCharacter) {
  loaded l;
  load(l, "C:\\KOV\r\nQuorvane");
  EXPECT_EQ(l.h.ctx->config.bbs_name.view(), "Quorvane");
  EXPECT_EQ(l.h.ctx->config.max_lev, 0);  // short file: values keep their initial 0
}

TEST(ConfigReader, CtrlZEndsTheFile) {
  loaded l;
  // Ctrl-Z right after 20 ends the input, so upgrade_level keeps 0.
  load(l, "C:\\KOV\r\nBoard\r\n0\r\n714\r\n20\x1A\r\n50\r\n");
  EXPECT_EQ(l.h.ctx->config.max_lev, 20);
  EXPECT_EQ(l.h.ctx->verify.upgrade_level, 0);
}

TEST(ConfigReader, ValuesBeyondCapacitiesAreCutOrRefused) {
  loaded cut;
  // Name of 80 cut to 59, area code 71456 cut to 714, modem string of 30 cut to 24; max_lev still
  // reads 20, so the cut-off rest of a word is not taken as the next value.
  load(cut, "/bbs\r\n" + std::string(80, 'N') + "\r\n0\r\n71456\r\n20\r\n50\r\n10\r\n45\r\n" +
                std::string(30, 'D') + "\r\n1\r\n3\r\n1\r\n3\r\n1\r\n");
  EXPECT_EQ(cut.h.ctx->config.bbs_name.view(), std::string(59, 'N'));
  EXPECT_EQ(cut.h.ctx->config.area_code.view(), "714");
  EXPECT_EQ(cut.h.ctx->config.modem_string.view(), std::string(24, 'D'));
  EXPECT_EQ(cut.h.ctx->config.max_lev, 20);  // later values keep their places

  loaded refused;
  // A default directory of 50 characters is refused rather than cut, ending the run with 1.
  load(refused, "/" + std::string(49, 'd') + "\r\nBoard\r\n0\r\n");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("longer than 49"), std::string::npos);
}

TEST(ConfigReader, WordsThatAreNotNumbersCountByTheirLeadingDigits) {
  loaded l;
  // x gives 0, 12abc gives 12, abc gives 0, -5 stays -5, and 99999 is held at 32767.
  load(l, "/bbs\r\nB\r\nx\r\n714\r\n12abc\r\nabc\r\n-5\r\n99999\r\nATDT\r\n");
  EXPECT_EQ(l.h.ctx->config.drop_file_kind, 0);
  EXPECT_EQ(l.h.ctx->config.max_lev, 12);
  EXPECT_EQ(l.h.ctx->verify.upgrade_level, 0);
  EXPECT_EQ(l.h.ctx->config.nocall_lev, -5);
  EXPECT_EQ(l.h.ctx->config.ld_lev, 32767);
}

TEST(ConfigReader, MissingFileSaysSoAndEndsWithOne) {
  door_harness h;
  door_context& ctx = h.make_context();
  int code = 0;
  try {
    (void)read_config_head(ctx, "/no/such/FILE.CNF");
  } catch (const door_exit_request& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(h.out.str(), "\n\nCould Not Read /no/such/FILE.CNF\n");
}

// Random bytes, huge lines and cut files never overrun a capacity.
TEST(ConfigReader, ArbitraryBytesKeepEveryValueWithinItsCapacity) {
  // Fixed seed, so every round repeats; rounds cycle through random bytes up to 399, a line of up
  // to 4999 letters before a good file, and a good file cut at a random point.
  std::mt19937 rng(20261212);
  const std::string good =
      "C:\\KOV\r\nQuorvane\r\n0\r\n714\r\n20\r\n50\r\n10\r\n45\r\nATDT~~~\r\n1\r\n3\r\n1\r\n3\r\n1\r\n";
  for (int round = 0; round < 300; ++round) {
    std::string content;
    switch (round % 3) {
      case 0:
        content.resize(rng() % 400);
        for (char& c : content) c = static_cast<char>(rng() % 256);
        break;
      case 1:
        content = std::string(rng() % 5000, static_cast<char>('A' + rng() % 26)) + "\n" + good;
        break;
      default:
        content = good.substr(0, rng() % good.size());
        break;
    }
    loaded l;
    load(l, content);
    SCOPED_TRACE("round " + std::to_string(round));
    // Any input may end the run only with 0 or 1, and each text value within 49, 59, 3 and 24
    // characters.
    ASSERT_TRUE(l.code == 0 || l.code == 1);
    const auto& c = l.h.ctx->config;
    EXPECT_LE(c.default_dir.size(), 49u);
    EXPECT_LE(c.bbs_name.size(), 59u);
    EXPECT_LE(c.area_code.size(), 3u);
    EXPECT_LE(c.modem_string.size(), 24u);
  }
}

}  // namespace
}  // namespace dialvet
