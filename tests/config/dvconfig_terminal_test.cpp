// dvconfig run on an 80 x 25 pseudo-terminal and watched through a terminal
// emulator: what the sysop sees, the keys of the forms and help, the files
// written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "term_session.h"

namespace dvconfig_test {
namespace {

namespace fs = std::filesystem;

// Screen position of a main form interior cell, and of a small window's.
constexpr int main_row(int r) { return 2 + r; }
// For example main_row(5), main_col(8) is screen cell (7, 14), the first cell of the BBS directory
// field.
constexpr int main_col(int c) { return 6 + c; }
// small_row(-1), small_col(-1) is (8, 22), the small window's top-left frame corner, which the
// frame checks below read.
constexpr int small_row(int r) { return 9 + r; }
constexpr int small_col(int c) { return 23 + c; }
// Bottom frame line of the main form, whose right corner sits at (22, 74); field prompts are
// centred in it.
constexpr int main_bottom_row = 22;

// How a PC attribute looks on a 16-colour terminal, worked out from the PC
// palette: PC blue 1, green 2, cyan 3, red 4, magenta 5, brown 6 are terminal
// colours 4, 2, 6, 1, 5, 3.
cell_look pc(int attr) {
  static const int terminal_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  cell_look l;
  // Bit 8 adds the bright half of the palette. For example, with 0x1E the foreground is 0xE & 7 =
  // 6, which maps to 3, plus 8 gives 11; the background 1 maps to 4.
  l.fg = terminal_of_pc[attr & 7] + ((attr & 8) != 0 ? 8 : 0);
  // Only three background bits are read, so bit 0x80 of the attribute is dropped.
  l.bg = terminal_of_pc[(attr >> 4) & 7];
  return l;
}

// Read in binary so CR LF line ends are compared byte for byte.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The form starts with the directory it runs in as the BBS directory ("."
// when that does not fit the 49-character field).
std::string first_directory(const fs::path& dir) {
  // The path is resolved with canonical before it is compared. A path containing a space also
  // yields ".", while exactly 49 characters is still kept.
  const std::string d = fs::canonical(dir).string();
  return d.size() <= 49 && d.find(' ') == std::string::npos ? d : ".";
}

std::string defaults_file_in(const fs::path& dir) {
  // The same fourteen lines as the default config_values text, except that the first line is the
  // run directory.
  return first_directory(dir) +
         "\r\nQuorvane\r\n0\r\n714\r\n20\r\n50\r\n10\r\n45\r\nATDT~~~\r\n1\r\n3\r\n1\r\n3\r\n1\r\n";
}

class dvconfig_terminal : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so each test gets its own directory. The program is
  // started there, which puts every file it writes in dir_.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "dvconfig-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // The session is destroyed before its working directory is removed. ec swallows removal errors
    // so teardown does not throw.
    session_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Without dvconfig.hlp in the run directory the program shows its help file pop-up, as the test
  // without the file checks.
  void copy_help_file() { fs::copy_file(DV_HELP_SOURCE, dir_ / "dvconfig.hlp"); }

  // Replaces any earlier session. The colour cases pass nullopt for KOVCOLOR in the case they name
  // unset.
  term_session& start(std::map<std::string, std::optional<std::string>> env = {}, int rows = 25,
                      int cols = 80) {
    session_options o;
    o.program = DVCONFIG_PATH;
    o.directory = dir_.string();
    o.rows = rows;
    o.cols = cols;
    o.env = std::move(env);
    session_ = std::make_unique<term_session>(o);
    return *session_;
  }

  // Starts with the help file present and waits for the main form.
  term_session& start_with_help() {
    copy_help_file();
    term_session& t = start();
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a reference.
    EXPECT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
    return t;
  }

  // Waits until `prompt` is centred in the main form's bottom frame line.
  static bool wait_prompt(term_session& t, const std::string& prompt) {
    // The whole row is searched because a centred prompt starts at a column that depends on its
    // length.
    return t.wait_for([&] { return t.row_text(main_bottom_row).find(prompt) != std::string::npos; });
  }

  static bool wait_file_name_window(term_session& t) {
    // Both small windows put their first text line at the same cell, so the text found there tells
    // which window is open.
    return t.wait_text(small_row(1), small_col(0), " File name for this configuration:");
  }

  static bool wait_another_node_window(term_session& t) {
    return t.wait_text(small_row(1), small_col(0), "  Create config for another node:");
  }

  static void press(term_session& t, std::string_view key, int times) {
    // Keys are sent back to back without waiting for the screen; the caller's next wait checks
    // where they led.
    for (int i = 0; i < times; ++i) t.send(key);
  }

  fs::path dir_;
  std::unique_ptr<term_session> session_;
};

// Row and column are interior form coordinates, turned into screen cells by main_row and main_col.
struct placed_text {
  int row;
  int col;
  const char* text;
};

TEST_F(dvconfig_terminal, MainFormShowsEveryTextAndDefaultAtItsPlaceAndAttribute) {
  term_session& t = start_with_help();

  // Background, help bar and row 0.
  EXPECT_EQ(t.text(0, 0, 80), std::string(80, ' '));
  // At column 0 these rows lie left of the frame, which spans columns 5 to 74, so each shows the
  // light-shade background in grey on black.
  for (int row : {1, 12, 23}) {
    EXPECT_EQ(t.char_at(row, 0), U'\u2591') << row;
    EXPECT_EQ(t.look(row, 0), pc(0x07)) << row;
  }
  EXPECT_EQ(t.text(24, 0, 79),
            " Press ESCAPE to abort      F1 = Help       Space Bar toggles Yes or No prompts");
  EXPECT_EQ(t.look(24, 1), pc(0x6E));

  // Frame, title, shadow.
  EXPECT_EQ(t.char_at(1, 5), U'\u250C');
  EXPECT_EQ(t.char_at(22, 74), U'\u2518');
  EXPECT_EQ(t.look(1, 5), pc(0x4E));
  EXPECT_NE(t.row_text(1).find("[ Dialvet Config ]"), std::string::npos);
  // Row 23 is just below the frame's bottom row 22, and column 76 is two columns right of its edge
  // at 74. There only the attribute changes.
  EXPECT_EQ(t.look(23, 10), pc(0x08)) << "shadow below the frame";
  EXPECT_EQ(t.look(10, 76), pc(0x08)) << "shadow right of the frame";
  EXPECT_EQ(t.char_at(23, 10), U'\u2591') << "the shadow keeps the background's characters";

  // For example {4, 2} is screen cell (6, 8).
  const placed_text texts[] = {
      {1, 16, "Dialvet Door Configuration Utility"},
      {4, 2, "KOV Default Directory:"}, {6, 2, "Your Boards Name     :"},
      {8, 9, "Security Levels"},         {8, 43, "Do's and Dont's"},
      {10, 6, "Maximum level  :"},       {10, 41, "Stay after call  :"},
      {11, 6, "New level      :"},       {11, 41, "Do long distance :"},
      {12, 6, "NOCALL.DAT use :"},       {12, 41, "Do Zone calls    :"},
      {13, 6, "Long Distance  :"},       {14, 29, "Dialing Info"},
      {15, 6, "Wait for connect :"},     {16, 6, "Number of tries  :"},
      {17, 6, "Local area code  :"},     {18, 6, "Dial string      :"},
  };
  for (const placed_text& p : texts) {
    // The label's own length limits the read, so the rest of the row is not compared. Only its
    // first cell's attribute is checked.
    EXPECT_EQ(t.text(main_row(p.row), main_col(p.col), static_cast<int>(std::string(p.text).size())),
              p.text);
    EXPECT_EQ(t.look(main_row(p.row), main_col(p.col)), pc(0x1F)) << p.text;
  }

  // Fields show their defaults padded to their widths; the first is current.
  const placed_text fields[] = {
      {7, 3, "Quorvane   "}, {10, 23, "20 "}, {11, 23, "50 "}, {12, 23, "10 "}, {13, 23, "45 "},
      {10, 60, "Yes"},       {11, 60, "Yes"}, {12, 60, "Yes"}, {15, 25, "3  "}, {16, 25, "3  "},
      {17, 25, "714"},       {18, 25, "ATDT~~~                 "},
  };
  // Trailing spaces in the expected values are each field's unused width, as in "20 " for a
  // three-column level field. None of these fields is current, hence 0x1E.
  for (const placed_text& p : fields) {
    EXPECT_EQ(t.text(main_row(p.row), main_col(p.col), static_cast<int>(std::string(p.text).size())),
              p.text);
    EXPECT_EQ(t.look(main_row(p.row), main_col(p.col)), pc(0x1E)) << p.text;
  }
  // The directory field is current at start-up. Its first and last of 50 cells carry 0x0E, and the
  // four spaces are padding after the path.
  const std::string dir = first_directory(dir_);
  EXPECT_EQ(t.text(main_row(5), main_col(8), static_cast<int>(dir.size()) + 4), dir + "    ");
  EXPECT_EQ(t.look(main_row(5), main_col(8)), pc(0x0E));
  EXPECT_EQ(t.look(main_row(5), main_col(8 + 49)), pc(0x0E)) << "current field over its 50 columns";
  // Cell (22, 40) is in the bottom frame line, where the prompt is drawn.
  EXPECT_EQ(t.look(22, 40), pc(0x4E)) << "prompt in the frame's attribute";
}

// The sysop resizes the window: shrunk below 80 x 25 the form shows what
// fits and a note; grown back, the whole form is there again.
TEST_F(dvconfig_terminal, ResizeRedrawsTheForm) {
  term_session& t = start_with_help();
  // 60 x 20 is below the 80 x 25 minimum, so the note is on row 19, the last row of the shrunk
  // screen. The frame corner at (1, 5) still fits.
  t.resize(20, 60);
  ASSERT_TRUE(t.wait_for([&] {
    return t.row_text(19).find("dvconfig needs 80 x 25; this terminal is 60 x 20") !=
           std::string::npos;
  })) << t.dump();
  EXPECT_EQ(t.char_at(1, 5), U'\u250C');
  t.resize(25, 80);
  // Row 22 cannot exist on a 20-row screen, so the bottom-right corner there shows the full-size
  // redraw before the rest is checked.
  ASSERT_TRUE(t.wait_for([&] { return t.char_at(22, 74) == U'\u2518'; })) << t.dump();
  EXPECT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
  EXPECT_EQ(t.text(24, 0, 79),
            " Press ESCAPE to abort      F1 = Help       Space Bar toggles Yes or No prompts");
  EXPECT_NE(t.row_text(1).find("[ Dialvet Config ]"), std::string::npos);
  EXPECT_EQ(t.look(23, 10), pc(0x08)) << "shadow below the frame";
}

TEST_F(dvconfig_terminal, AreaCodeRefusesALetter) {
  term_session& t = start_with_help();
  // Each Enter leaves a field. Eleven reach the local area code, just as 2 reach the maximum
  // level, 9 the connect wait and 13 the file-name window.
  press(t, k_enter, 11);
  ASSERT_TRUE(wait_prompt(t, " Your boards area code. ")) << t.dump();
  t.send("a");
  t.send("5");
  // The field reads "5  ": the refused a left no mark, and the 5 took the place of the default 714
  // instead of being added to it.
  ASSERT_TRUE(t.wait_text(main_row(17), main_col(25), "5  ")) << t.dump();
  EXPECT_EQ(t.look(main_row(17), main_col(25)), pc(0x0E));
}

TEST_F(dvconfig_terminal, TypingAfterEnteringMaxLevReplacesTheOldValue) {
  term_session& t = start_with_help();
  press(t, k_enter, 2);
  ASSERT_TRUE(wait_prompt(t, " Maximum level allowed in door. ")) << t.dump();
  // 123 is typed right after entering the field, with no edit key first, and takes the place of
  // 20.
  t.send("123");
  ASSERT_TRUE(t.wait_text(main_row(10), main_col(23), "123")) << t.dump();
  // 2 + 11 = 13 Enters in all, which passes the last field and opens the file-name window.
  press(t, k_enter, 11);
  ASSERT_TRUE(wait_file_name_window(t)) << t.dump();
  // Enter accepts the offered DIALVET.CNF. The next Enter keeps the another-node default of No, so
  // the program exits.
  t.send(k_enter);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  t.send(k_enter);
  ASSERT_EQ(t.wait_exit(), 0);
  std::string expected = defaults_file_in(dir_);
  // Only the fifth line, the maximum level, differs from the defaults. "\r\n20\r\n" first occurs
  // there, since the lines before it are the directory, Quorvane, 0 and 714.
  expected.replace(expected.find("\r\n20\r\n"), 6, "\r\n123\r\n");
  EXPECT_EQ(read_file(dir_ / "DIALVET.CNF"), expected);
}

TEST_F(dvconfig_terminal, EscOnTheMainFormWritesNothingAndStillAsksForAnotherNode) {
  term_session& t = start_with_help();
  // Esc leaves the form without writing, yet the another-node question still follows, offering No.
  t.send(k_esc);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  EXPECT_EQ(t.text(small_row(2), small_col(16), 3), "No ");
  EXPECT_EQ(t.look(small_row(2), small_col(16)), pc(0x0E));
  EXPECT_EQ(t.look(small_row(1), small_col(2)), pc(0x70));
  EXPECT_EQ(t.look(small_row(-1), small_col(-1)), pc(0x6E)) << "frame";
  t.send(k_enter);
  ASSERT_EQ(t.wait_exit(), 0);
  std::vector<std::string> names;
  // Only the help file copied before start may be there, so no configuration file was created.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"dvconfig.hlp"});
}

TEST_F(dvconfig_terminal, EscKeepsFieldsAlreadyLeftButNotTheEditInProgress) {
  term_session& t = start_with_help();
  press(t, k_enter, 2);
  ASSERT_TRUE(wait_prompt(t, " Maximum level allowed in door. ")) << t.dump();
  t.send("77");
  t.send(k_enter);
  ASSERT_TRUE(wait_prompt(t, " Level after successfull callback. ")) << t.dump();
  t.send("88");
  ASSERT_TRUE(t.wait_text(main_row(11), main_col(23), "88 ")) << t.dump();
  // 77 was committed by Enter, while 88 is still being typed when Esc comes. After Yes restarts
  // the form, the first shows 77 and the second its default 50 again.
  t.send(k_esc);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  t.send("y");
  ASSERT_TRUE(t.wait_text(small_row(2), small_col(16), "Yes")) << t.dump();
  t.send(k_enter);
  ASSERT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
  EXPECT_EQ(t.text(main_row(10), main_col(23), 3), "77 ");
  EXPECT_EQ(t.text(main_row(11), main_col(23), 3), "50 ");
}

TEST_F(dvconfig_terminal, F1OnConnectWaitShowsItsHelpFollowsALinkAndBackspaceReturns) {
  term_session& t = start_with_help();
  // Nine Enters reach Wait for connect. F1 opens that field's help, whose title is on row 0.
  press(t, k_enter, 9);
  ASSERT_TRUE(wait_prompt(t, " Seconds to wait for callback connection. ")) << t.dump();
  t.send(k_f1);
  ASSERT_TRUE(t.wait_for([&] { return t.row_text(0).find("Wait for connect") != std::string::npos; }))
      << t.dump();
  EXPECT_NE(t.row_text(24).find("Press Esc to leave help, Backspace for previous help screen."),
            std::string::npos);
  EXPECT_EQ(t.look(0, 0), pc(0x4E));
  EXPECT_EQ(t.look(1, 1), pc(0x17));
  // The screen's first link is current, the second is not.
  int row = 1;
  while (row < 24 && t.row_text(row).find("Related:") == std::string::npos) ++row;
  // The Related: row depends on the help text, so it is searched for. 0x20 then marks the current
  // link and 0x1E the other one.
  ASSERT_LT(row, 24) << t.dump();
  const std::string related = t.row_text(row);
  const auto first = static_cast<int>(related.find("Number of tries"));
  const auto second = static_cast<int>(related.find("Dial string"));
  // find's npos cast to int becomes -1, so these also fail when a link is missing.
  ASSERT_GT(first, 0) << t.dump();
  ASSERT_GT(second, 0) << t.dump();
  EXPECT_EQ(t.look(row, first), pc(0x20));
  EXPECT_EQ(t.look(row, second), pc(0x1E));

  // Backspace on the first screen shown keeps it.
  t.send(k_backspace);
  // Right moves the current link to Dial string, and Enter follows it. Backspace after that
  // returns to the Wait for connect screen.
  t.send(k_right);
  ASSERT_TRUE(t.wait_for([&] { return t.look(row, second) == pc(0x20); })) << t.dump();
  EXPECT_NE(t.row_text(0).find("Wait for connect"), std::string::npos);
  t.send(k_enter);
  ASSERT_TRUE(t.wait_for([&] { return t.row_text(0).find("Dial string") != std::string::npos; }))
      << t.dump();
  t.send(k_backspace);
  ASSERT_TRUE(t.wait_for([&] { return t.row_text(0).find("Wait for connect") != std::string::npos; }))
      << t.dump();
  // Esc leaves help and redraws the main form with the same field current and its prompt in the
  // frame.
  t.send(k_esc);
  ASSERT_TRUE(t.wait_text(main_row(15), main_col(6), "Wait for connect :")) << t.dump();
  EXPECT_NE(t.row_text(main_bottom_row).find(" Seconds to wait for callback connection. "),
            std::string::npos);
  // These 16 cells of row 24 hold the F1 part of the help bar. Without a help file the same cells
  // read Help Unavailable.
  EXPECT_EQ(t.text(24, 25, 16), "   F1 = Help    ") << "the help bar is back";
}

TEST_F(dvconfig_terminal, WithoutTheHelpFileAPopUpSaysSoAndTheBarShowsHelpUnavailable) {
  // start() rather than start_with_help(), so no dvconfig.hlp exists in the run directory.
  term_session& t = start();
  ASSERT_TRUE(t.wait_for([&] { return t.dump().find("Unable to open help file!") != std::string::npos; }))
      << t.dump();
  EXPECT_EQ(t.text(24, 25, 16), "Help Unavailable");
  const std::string screen = t.dump();
  EXPECT_NE(screen.find("Press ESC"), std::string::npos);
  // The pop-up: 26 columns inside a double frame, centred, yellow on red.
  EXPECT_EQ(t.char_at(10, 26), U'\u2554');
  EXPECT_EQ(t.char_at(10, 53), U'\u2557');
  EXPECT_EQ(t.look(11, 30), pc(0x4E));
  t.send(k_esc);
  ASSERT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
  // After Esc the pop-up's text is gone from every row.
  EXPECT_EQ(t.dump().find("Unable to open help file!"), std::string::npos);
  // F1 does nothing: the Esc after it abandons the form instead of leaving help.
  t.send(k_f1);
  t.send(k_esc);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  t.send(k_enter);
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST_F(dvconfig_terminal, TwoPassesWriteTwoFilesAndKeepTheirValues) {
  term_session& t = start_with_help();
  press(t, k_enter, 13);
  ASSERT_TRUE(wait_file_name_window(t)) << t.dump();
  EXPECT_EQ(t.text(small_row(2), small_col(11), 12), "DIALVET.CNF ");
  // The typed name replaces the offered one, which is why no DIALVET.CNF exists at the end.
  t.send("NODE1.CNF");
  t.send(k_enter);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  t.send("Y");
  t.send(k_enter);
  ASSERT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
  // Down moves between fields as Enter does, so two presses reach the maximum level.
  press(t, k_down, 2);
  ASSERT_TRUE(wait_prompt(t, " Maximum level allowed in door. ")) << t.dump();
  t.send("99");
  press(t, k_enter, 11);
  ASSERT_TRUE(wait_file_name_window(t)) << t.dump();
  // The second pass offers the name used last, padded to the 12-column field.
  EXPECT_EQ(t.text(small_row(2), small_col(11), 12), "NODE1.CNF   ");
  t.send("NODE2.CNF");
  t.send(k_enter);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  EXPECT_EQ(t.text(small_row(2), small_col(16), 3), "Yes") << "the previous answer is offered";
  t.send("n");
  ASSERT_TRUE(t.wait_text(small_row(2), small_col(16), "No ")) << t.dump();
  t.send(k_enter);
  ASSERT_EQ(t.wait_exit(), 0);

  // The second pass starts from the first pass's values, so its file is the defaults with only the
  // maximum level changed to 99.
  EXPECT_EQ(read_file(dir_ / "NODE1.CNF"), defaults_file_in(dir_));
  std::string second = defaults_file_in(dir_);
  second.replace(second.find("\r\n20\r\n"), 6, "\r\n99\r\n");
  EXPECT_EQ(read_file(dir_ / "NODE2.CNF"), second);
  EXPECT_FALSE(fs::exists(dir_ / "DIALVET.CNF"));
}

TEST_F(dvconfig_terminal, FileNameWindowHasItsPlaceFrameShadowAndAttributes) {
  term_session& t = start_with_help();
  press(t, k_enter, 13);
  ASSERT_TRUE(wait_file_name_window(t)) << t.dump();
  // The window spans screen rows 8 to 13 and columns 22 to 58, so its interior starts at
  // small_row(0) = 9 and small_col(0) = 23.
  EXPECT_EQ(t.char_at(8, 22), U'\u250C');
  EXPECT_EQ(t.char_at(13, 58), U'\u2518');
  EXPECT_EQ(t.look(8, 22), pc(0x3F)) << "frame";
  // Every top-edge cell between the corners is a plain line, so this window draws no title.
  for (int col = 23; col < 58; ++col) EXPECT_EQ(t.char_at(8, col), U'\u2500') << "no title, col " << col;
  EXPECT_EQ(t.look(small_row(1), small_col(1)), pc(0x4F)) << "window text";
  EXPECT_EQ(t.look(small_row(2), small_col(11)), pc(0x0E)) << "current field";
  EXPECT_EQ(t.look(14, 30), pc(0x08)) << "shadow below";
  EXPECT_EQ(t.look(10, 59), pc(0x08)) << "shadow to the right";
}

TEST_F(dvconfig_terminal, AFileThatCannotBeCreatedIsReportedAndThePassGoesOn) {
  term_session& t = start_with_help();
  press(t, k_enter, 13);
  ASSERT_TRUE(wait_file_name_window(t)) << t.dump();
  // No directory named NO exists in the run directory, so the file cannot be created. The error
  // shows the name as typed.
  t.send("NO/NODE1.CNF");
  t.send(k_enter);
  ASSERT_TRUE(t.wait_for([&] { return t.dump().find("Unable to write NO/NODE1.CNF!") != std::string::npos; }))
      << t.dump();
  // Esc closes the error, and the pass goes on to the another-node question instead of ending.
  t.send(k_esc);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  t.send(k_enter);
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "NO"));
}

// PgDn in the main form opens the dialling rules form on the rules file of
// the configuration; what it writes keeps the lines it has no field for.
TEST_F(dvconfig_terminal, PgDnEditsTheRulesFileKeepingPatternLinesAndRefusingABadWindow) {
  // Sent as raw bytes to the pseudo-terminal; the next test defines the same constant again.
  constexpr std::string_view k_page_down = "\x1b[6~";
  // The existing file holds a comment line, an OUTSIDE line, a DIAL line with a pattern, and an
  // HOURS line for other-area. The final comparison shows which of them are rewritten.
  std::ofstream(dir_ / "DIALVET.RUL", std::ios::binary)
      << "; node 1\r\nOUTSIDE 8,\r\nDIAL (714)555-12XX #{NNNN} ; PBX block\r\n"
         "HOURS other-area MON-FRI 18:00-22:00\r\n";
  term_session& t = start_with_help();
  EXPECT_EQ(t.text(main_row(17), main_col(43), 21), "PgDn = Dialling Rules");
  t.send(k_page_down);
  ASSERT_TRUE(t.wait_text(small_row(1), small_col(0), " Rules file to edit:")) << t.dump();
  EXPECT_EQ(t.text(small_row(2), small_col(11), 12), "DIALVET.RUL ");
  t.send(k_enter);
  ASSERT_TRUE(t.wait_text(main_row(1), main_col(23), "Dialvet Dialling Rules")) << t.dump();
  EXPECT_NE(t.row_text(1).find("[ Dialling Rules ]"), std::string::npos);
  EXPECT_EQ(t.text(main_row(3), main_col(25), 11), "DIALVET.RUL");
  // The OUTSIDE value is loaded from the file and padded to the field's four columns. Its cell is
  // current, hence 0x0E.
  EXPECT_EQ(t.text(main_row(4), main_col(25), 4), "8,  ") << "the file's prefix";
  EXPECT_EQ(t.look(main_row(4), main_col(25)), pc(0x0E));
  // The other-area hours also come from the file and are shown in a field that is not current.
  EXPECT_EQ(t.text(main_row(16), main_col(19), 20), "MON-FRI 18:00-22:00 ");
  EXPECT_EQ(t.look(main_row(16), main_col(19)), pc(0x1E));
  EXPECT_TRUE(wait_prompt(t, " Dialled before every number for an outside line, such as 9, "));

  // Keys go through the rules fields in order, with no waits between them. The fields reached by y
  // and by the Enters are checked only through the written file.
  t.send("9,");
  t.send(k_enter);
  t.send("y");
  t.send(k_enter);
  t.send("{AAA}{EEE}{NNNN}");
  press(t, k_enter, 5);
  // 25:00-26:00 is not a valid window, so the Enter is refused. The field stays current and the
  // prompt shows the expected format.
  t.send("DAILY 25:00-26:00");
  t.send(k_enter);
  ASSERT_TRUE(wait_prompt(t, "a window is HH:MM-HH:MM")) << t.dump();
  EXPECT_EQ(t.look(main_row(14), main_col(19)), pc(0x0E)) << "the field stays current";
  // "DAILY 25:00-26:00" is 17 characters, so 17 Backspaces clear it before the valid window is
  // typed.
  press(t, k_backspace, 17);
  t.send("DAILY 08:00-22:00");
  ASSERT_TRUE(wait_prompt(t, " Hours for local call-backs, such as DAILY 08:00-22:00 ")) << t.dump();
  // Five more Enters pass the remaining fields and bring back the main form. The rules file is
  // read right after that.
  press(t, k_enter, 5);
  ASSERT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
  EXPECT_EQ(t.text(main_row(1), main_col(16), 34), "Dialvet Door Configuration Utility");

  // Lines with a form field are rewritten with padded keyword columns and upper-case area names.
  // The comment line and the patterned DIAL line stay as they were, and new lines follow them.
  EXPECT_EQ(read_file(dir_ / "DIALVET.RUL"),
            "; node 1\r\n"
            "OUTSIDE  9,\r\n"
            "DIAL (714)555-12XX #{NNNN} ; PBX block\r\n"
            "HOURS    OTHER-AREA  MON-FRI 18:00-22:00\r\n"
            "DIAL     LOCAL       {AAA}{EEE}{NNNN}\r\n"
            "HOURS    LOCAL       DAILY 08:00-22:00\r\n"
            "USERFILE REFUSE\r\n");
  t.send(k_esc);
  ASSERT_TRUE(wait_another_node_window(t)) << t.dump();
  t.send(k_enter);
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "DIALVET.CNF")) << "the rules alone were written";
}

TEST_F(dvconfig_terminal, ARulesFileThatCannotBeWrittenIsReportedAndEscInTheRulesFormWritesNothing) {
  constexpr std::string_view k_page_down = "\x1b[6~";
  term_session& t = start_with_help();
  // The first pass uses a name under a missing directory and tries to save; the second is
  // abandoned with Esc.
  for (const char* name : {"NO/NODE1.RUL", "NODE2.CNF"}) {
    t.send(k_page_down);
    ASSERT_TRUE(t.wait_text(small_row(1), small_col(0), " Rules file to edit:")) << t.dump();
    t.send(name);
    t.send(k_enter);
    ASSERT_TRUE(t.wait_text(main_row(1), main_col(23), "Dialvet Dialling Rules")) << t.dump();
    t.send("9,");
    if (std::string_view(name) == "NODE2.CNF") {
      // The .CNF ending of the typed name is shown as .RUL.
      EXPECT_EQ(t.text(main_row(3), main_col(25), 9), "NODE2.RUL");
      t.send(k_esc);
    } else {
      // Twelve Enters pass every rules field, which makes the form try to write and report the
      // failure.
      press(t, k_enter, 12);
      ASSERT_TRUE(t.wait_for([&] { return t.dump().find("Unable to write NO/NODE1.RUL!") != std::string::npos; }))
          << t.dump();
      t.send(k_esc);
    }
    ASSERT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Neither pass left a file: the first could not be written and the second was abandoned.
  EXPECT_EQ(names, std::vector<std::string>{"dvconfig.hlp"});
}

// kovcolor is the KOVCOLOR value, or nullopt for the unset case. mono says whether the monochrome
// look is expected.
struct colour_case {
  std::optional<std::string> kovcolor;
  bool mono;
};

class dvconfig_kovcolor : public dvconfig_terminal,
                          public ::testing::WithParamInterface<colour_case> {};

TEST_P(dvconfig_kovcolor, MonoInAnyCaseSelectsTheMonochromeMapping) {
  copy_help_file();
  term_session& t = start({{"KOVCOLOR", GetParam().kovcolor}});
  ASSERT_TRUE(wait_prompt(t, " Path to KOV default directory. ")) << t.dump();
  const int row = main_row(1), col = main_col(16);  // bright white on blue text
  if (GetParam().mono) {
    // In monochrome the text is compared with fixed cell_look values instead of a pc() mapping.
    EXPECT_EQ(t.look(row, col), (cell_look{-1, -1, true, true}));
    EXPECT_EQ(t.look(1, 0), (cell_look{-1, -1, false, false})) << "grey on black background";
  } else {
    EXPECT_EQ(t.look(row, col), pc(0x1F));
  }
}

// Only the word MONO in any letter case selects monochrome. A longer word beginning with it,
// COLOR, or no variable at all keep the colour mapping.
INSTANTIATE_TEST_SUITE_P(Values, dvconfig_kovcolor,
                         ::testing::Values(colour_case{"MONO", true}, colour_case{"mono", true},
                                           colour_case{"Mono", true}, colour_case{"COLOR", false},
                                           colour_case{"MONOCHROME", false},
                                           colour_case{std::nullopt, false}),
                         [](const ::testing::TestParamInfo<colour_case>& info) {
                           // gtest names may only hold letters, digits and underscores, which
                           // these values keep to, giving names such as KOVCOLOR_MONO.
                           return info.param.kovcolor ? "KOVCOLOR_" + *info.param.kovcolor
                                                      : std::string("unset");
                         });

struct size_case {
  int rows;
  int cols;
};

class dvconfig_small_terminal : public dvconfig_terminal,
                                public ::testing::WithParamInterface<size_case> {};

TEST_P(dvconfig_small_terminal, IsRefusedWithAMessageAndNonZeroExit) {
  copy_help_file();
  term_session& t = start({}, GetParam().rows, GetParam().cols);
  // The program must end on its own with a non-zero code. The message is looked for in raw_output
  // rather than on the screen.
  const std::optional<int> code = t.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_NE(t.raw_output().find("at least 80 x 25"), std::string::npos) << t.raw_output();
}

// Each case is too small in one dimension or in both, so being one row or one column short is
// enough to be refused.
INSTANTIATE_TEST_SUITE_P(Sizes, dvconfig_small_terminal,
                         ::testing::Values(size_case{24, 80}, size_case{25, 79}, size_case{10, 40}),
                         [](const ::testing::TestParamInfo<size_case>& info) {
                           return std::to_string(info.param.cols) + "x" +
                                  std::to_string(info.param.rows);
                         });

}  // namespace
}  // namespace dvconfig_test
