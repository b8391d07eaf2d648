// A configuration file written by dvconfig's writer reads back, value for
// value, through the door's reader.
#include <gtest/gtest.h>

#include "config/config_writer.h"
#include "door/config_file.h"
#include "runtime/door_context.h"
#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using testing::door_harness;

// Writes v with dvconfig's writer, reads it with the door's reader and compares field by field;
// new_lvl lands in ctx.verify.upgrade_level, and drop_file_kind always reads back 0. A failed
// ASSERT leaves only this helper, not the calling test.
void read_back(door_harness& h, const dvconfig::config_values& v) {
  ASSERT_TRUE(dvconfig::write_config(v, h.bbs.file("NODE1.CNF")));
  door_context& ctx = h.make_context();
  text_reader in = read_config_head(ctx, h.bbs.file("NODE1.CNF"));
  read_config_rest(ctx, in);
  const config_values& c = ctx.config;
  EXPECT_EQ(c.default_dir.view(), v.default_dir);
  EXPECT_EQ(c.bbs_name.view(), v.bbs_name);
  EXPECT_EQ(c.drop_file_kind, 0);
  EXPECT_EQ(c.area_code.view(), v.area_code);
  EXPECT_EQ(c.max_lev, v.max_lev);
  EXPECT_EQ(ctx.verify.upgrade_level, v.new_lvl);
  EXPECT_EQ(c.nocall_lev, v.nocall_lev);
  EXPECT_EQ(c.ld_lev, v.ld_lev);
  EXPECT_EQ(c.modem_string.view(), v.modem_string);
  EXPECT_EQ(c.do_ld, v.do_ld);
  EXPECT_EQ(c.connect_wait, v.connect_wait);
  EXPECT_EQ(c.stay_after, v.stay_after);
  EXPECT_EQ(c.num_tries, v.num_tries);
  EXPECT_EQ(c.do_zones, v.do_zones);
}

TEST(ConfigRoundTrip, DefaultsReadBack) {
  door_harness h;
  read_back(h, dvconfig::config_values{});
  // The default values write exactly the default file that the reader's own tests use.
  EXPECT_EQ(h.bbs.read("NODE1.CNF"),
            "C:\\KOV\r\nQuorvane\r\n0\r\n714\r\n20\r\n50\r\n10\r\n45\r\nATDT~~~\r\n"
            "1\r\n3\r\n1\r\n3\r\n1\r\n");
}

// Every value differs from its default; the name's double blank checks the name line is kept
// whole, and the zeros check that 0 is written and read back.
TEST(ConfigRoundTrip, EveryValueChangedReadsBack) {
  door_harness h;
  dvconfig::config_values v;
  v.default_dir = "/srv/bbs/node2";
  v.bbs_name = "The Night Owl  BBS";
  v.area_code = "213";
  v.max_lev = 999;
  v.new_lvl = 120;
  v.nocall_lev = 0;
  v.ld_lev = 77;
  v.modem_string = "ATX4DT";
  v.do_ld = 0;
  v.connect_wait = 0;
  v.stay_after = 0;
  v.num_tries = 9;
  v.do_zones = 0;
  read_back(h, v);
}

}  // namespace
}  // namespace dialvet
