/*
 * Tests that config_file_text turns config_values into fourteen CR LF lines in a fixed order, and
 * that write_config puts exactly that text in a file. A longer old file must be replaced, and a
 * path that cannot be opened must make write_config return false without creating anything. The
 * file tests each run in a fresh temporary directory made with mkdtemp and removed in TearDown.
 */
#include "config/config_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dvconfig {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(config_writer, DefaultsGiveTheFourteenDosLines) {
  EXPECT_EQ(config_file_text(config_values{}),
            "C:\\KOV\r\nQuorvane\r\n0\r\n714\r\n20\r\n50\r\n10\r\n45\r\nATDT~~~\r\n"
            "1\r\n3\r\n1\r\n3\r\n1\r\n");
}

// Each changed field shows its own line: max_lev lands on the fifth line. The last five lines are
// do_ld, connect_wait, stay_after, num_tries and do_zones, in that order.
TEST(config_writer, LastFiveLinesFollowTheFileOrderNotTheForms) {
  config_values v;
  v.bbs_name = "The Back Room BBS";
  v.do_ld = 0;
  v.connect_wait = 7;
  v.stay_after = 1;
  v.num_tries = 9;
  v.do_zones = 0;
  v.max_lev = 999;
  EXPECT_EQ(config_file_text(v),
            "C:\\KOV\r\nThe Back Room BBS\r\n0\r\n714\r\n999\r\n50\r\n10\r\n45\r\nATDT~~~\r\n"
            "0\r\n7\r\n1\r\n9\r\n0\r\n");
}

class config_writer_files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "dvconfig-writer-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(config_writer_files, WritesTheFileAndReplacesAnOldOne) {
  const fs::path file = dir_ / "NODE1.CNF";
  // The old content is longer than the new text, so the exact match below shows the file was
  // truncated rather than overwritten in place.
  std::ofstream(file) << "an older and much longer configuration file than the new one\n"
                      << std::string(400, 'x');
  ASSERT_TRUE(write_config(config_values{}, file.string()));
  EXPECT_EQ(slurp(file), config_file_text(config_values{}));
}

TEST_F(config_writer_files, AFileThatCannotBeCreatedIsReportedAndNothingIsWritten) {
  EXPECT_FALSE(write_config(config_values{}, (dir_ / "missing" / "NODE1.CNF").string()));
  EXPECT_FALSE(write_config(config_values{}, ""));
  // Neither a path under a missing directory nor an empty path may leave any file or directory
  // behind.
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace dvconfig
