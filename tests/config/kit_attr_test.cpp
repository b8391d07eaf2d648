/*
 * Checks how the terminal look and the help file are chosen. map_attr turns a PC text attribute
 * into a cell_style for a colour_mode, and wants_mono decides from a setting string whether
 * monochrome is forced. locate_help_file and installed_help_paths pick which help file is opened.
 * The help-file tests each build their own scratch directory, holding a cwd subdirectory passed as
 * the current directory and an installed.hlp beside it passed as the installed path.
 */
#include "config/kit_attr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/help_locate.h"

namespace dvconfig {
namespace {

TEST(attr_map, PcAttributesMapToTheSameColours) {
  struct attr_case {
    pc_attr attr;
    colour_mode mode;
    cell_style expected;
  };
  // curses colours: black 0, red 1, green 2, yellow 3, blue 4, magenta 5, cyan 6, white 7.
  const attr_case cases[] = {
      {0x4E, colour_mode::colour16, {11, 1, false, false}},  // yellow on red
      {0x1F, colour_mode::colour16, {15, 4, false, false}},  // bright white on blue
      {0x6E, colour_mode::colour16, {11, 3, false, false}},  // yellow on brown
      {0x3F, colour_mode::colour16, {15, 6, false, false}},  // bright white on cyan
      {0x70, colour_mode::colour16, {0, 7, false, false}},   // black on grey
      {0x20, colour_mode::colour16, {0, 2, false, false}},   // black on green
      {0x17, colour_mode::colour16, {7, 4, false, false}},   // grey on blue
      {0x08, colour_mode::colour16, {8, 0, false, false}},   // dark grey shadow
      {0xC5, colour_mode::colour16, {5, 1, false, false}},   // blink bit not shown
      {0x4E, colour_mode::colour8, {3, 1, true, false}},     // bright as bold
      {0x07, colour_mode::colour8, {7, 0, false, false}},
      {0x4E, colour_mode::mono, {-1, -1, true, true}},
      {0x70, colour_mode::mono, {-1, -1, false, true}},
      {0x07, colour_mode::mono, {-1, -1, false, false}},
      {0x0E, colour_mode::mono, {-1, -1, true, false}},
  };
  for (const attr_case& c : cases) {
    // The attribute is printed in hex and the mode as its number, so a failing row can be found in
    // the table.
    EXPECT_EQ(map_attr(c.attr, c.mode), c.expected) << std::hex << int(c.attr) << " mode "
                                                    << static_cast<int>(c.mode);
  }
}

TEST(attr_map, KovcolorMonoInAnyCaseAsksForMonochrome) {
  // Only the exact word MONO counts, in any mix of letter case; null, empty, longer words and a
  // leading blank all give false.
  EXPECT_TRUE(wants_mono("MONO"));
  EXPECT_TRUE(wants_mono("mono"));
  EXPECT_TRUE(wants_mono("mOnO"));
  EXPECT_FALSE(wants_mono(nullptr));
  EXPECT_FALSE(wants_mono(""));
  EXPECT_FALSE(wants_mono("MONOCHROME"));
  EXPECT_FALSE(wants_mono(" MONO"));
  EXPECT_FALSE(wants_mono("COLOR"));
}

class help_locate_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "dvconfig-locate-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory, so each
    // test gets its own tree. templ.data() is writable since C++17. A null return fails SetUp, and
    // the test body is skipped.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    std::filesystem::create_directory(dir_ / "cwd");
    // installed.hlp sits beside cwd rather than inside it, so it can only be found through the
    // installed path argument.
    std::ofstream(installed()) << "installed";
  }
  // remove_all deletes the whole scratch tree, including the files make created.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string cwd() const { return (dir_ / "cwd").string(); }
  std::string installed() const { return (dir_ / "installed.hlp").string(); }
  // Creates a file inside cwd under the exact name given, so tests can vary its letter case.
  void make(const char* name) { std::ofstream(dir_ / "cwd" / name) << "x"; }
  std::string name_of(const std::string& path) const {
    return std::filesystem::path(path).filename().string();
  }
  std::filesystem::path dir_;
};

TEST_F(help_locate_test, TheCurrentDirectoryComesFirstThenTheInstalledCopy) {
  // With no help file in cwd, the installed path is returned if it exists; an empty or missing
  // installed path gives an empty result.
  EXPECT_EQ(locate_help_file(cwd(), installed()), installed());
  EXPECT_EQ(locate_help_file(cwd(), ""), "");
  EXPECT_EQ(locate_help_file(cwd(), (dir_ / "absent.hlp").string()), "");
  make("DVCONFIG.HLP");
  EXPECT_EQ(name_of(locate_help_file(cwd(), installed())), "DVCONFIG.HLP") << "any case";
  make("dvconfig.hlp");
  // Once both DVCONFIG.HLP and dvconfig.hlp exist, the exact-case name is taken over the other
  // spelling.
  EXPECT_EQ(name_of(locate_help_file(cwd(), installed())), "dvconfig.hlp") << "the exact name wins";
}

TEST_F(help_locate_test, TheInstalledCopyIsLookedForBesideTheProgramBeforeTheConfiguredPath) {
  // The first candidate comes from the program's location: for /opt/x/bin/dvconfig, the parent of
  // bin gives /opt/x/share/dialvet/dvconfig.hlp. The configured path follows it, and an empty
  // program path leaves only the configured one.
  EXPECT_EQ(installed_help_paths("/opt/x/bin/dvconfig", "/usr/local/share/dialvet/dvconfig.hlp"),
            (std::vector<std::string>{"/opt/x/share/dialvet/dvconfig.hlp",
                                      "/usr/local/share/dialvet/dvconfig.hlp"}));
  EXPECT_EQ(installed_help_paths("", "/usr/share/dialvet/dvconfig.hlp"),
            std::vector<std::string>{"/usr/share/dialvet/dvconfig.hlp"});
  const std::string absent = (dir_ / "absent.hlp").string();
  // The list form takes the first candidate that exists, skipping the absent one.
  EXPECT_EQ(locate_help_file(cwd(), std::vector<std::string>{absent, installed()}), installed());
  make("dvconfig.hlp");
  EXPECT_EQ(name_of(locate_help_file(cwd(), std::vector<std::string>{installed()})), "dvconfig.hlp")
      << "the current directory still comes first";
}

TEST_F(help_locate_test, TwoNamesDifferingInCaseAreNotGuessedBetween) {
  make("DVCONFIG.HLP");
  make("Dvconfig.Hlp");
  // Two spellings that differ in case, neither of them exact, are ambiguous, so the lookup falls
  // back to the installed copy.
  EXPECT_EQ(locate_help_file(cwd(), installed()), installed());
}

}  // namespace
}  // namespace dvconfig
