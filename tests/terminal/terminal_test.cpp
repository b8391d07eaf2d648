// dialvet on a real terminal: a pseudo-terminal of 80 x 25 rendered by
// libvterm. The BBS directory holds DIALVET.CNF and a DOOR.SYS for a local
// call (COM0:); the tests rely on nothing after the welcome screen's pause
// but the sysop's keys (F8 ends every run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/terminal/pty_session.h"
#include "tools/modemsim_server.h"

namespace dialvet::testing {
namespace {

constexpr std::string_view kPause = "Press [Any Key] To Continue";

struct term_keys {
  const char* term;
  std::string f5, f8, f10, home, end, page_down, up, down;
};

// Names the parameter in test output.
void PrintTo(const term_keys& k, std::ostream* os) { *os << k.term << " " << (k.home == "\x1B[H" ? "normal" : "application") << " keys"; }

const term_keys kXterm{"xterm",    "\x1B[15~", "\x1B[19~", "\x1B[21~", "\x1BOH",
                       "\x1BOF",   "\x1B[6~",  "\x1BOA",   "\x1BOB"};
const term_keys kXtermNormal{"xterm",  "\x1B[15~", "\x1B[19~", "\x1B[21~", "\x1B[H",
                             "\x1B[F", "\x1B[6~",  "\x1B[A",   "\x1B[B"};
const term_keys kLinux{"linux",   "\x1B[[E", "\x1B[19~", "\x1B[21~", "\x1B[1~",
                       "\x1B[4~", "\x1B[6~", "\x1B[A",   "\x1B[B"};

std::string pad(std::string s, std::size_t width = 80) {
  // Width in characters: count UTF-8 lead bytes only.
  std::size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

class board {
 public:
  board() : door_sys(dir.path()), config(dir.path()) {
    door_sys.set(1, "COM0:");
    config.set(12, "0");  // no stay_after pause at sign-off
  }

  void write() {
    dir.write("DIALVET.CNF", config.text());
    dir.write("DOOR.SYS", door_sys.text());
  }

  std::unique_ptr<pty_session> start(const char* term = "xterm", std::string program = DIALVET_PATH,
                                     std::vector<std::pair<std::string, std::string>> env = {}) {
    write();
    pty_session::options opt;
    opt.program = std::move(program);
    opt.cwd = dir.path();
    opt.env = {{"TERM", term}, {"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    opt.env.insert(opt.env.end(), env.begin(), env.end());
    return std::make_unique<pty_session>(opt);
  }

  temp_dir dir;
  door_sys_builder door_sys;
  config_builder config;
};

std::string screen(const pty_session& s) {
  std::string out;
  for (int r = 0; r < 25; ++r) out.append("|").append(s.row(r)).append("|\n");
  return out;
}

// Generous: a key sent while the door sits in a wait of its own (the
// 90-tick pause after a data-file error, say) is read only after it.
bool exited_with(pty_session& s, int code) {
  const auto st = s.wait_exit(20000);
  return st && WIFEXITED(*st) && WEXITSTATUS(*st) == code;
}

bool modes_restored(const pty_session& s) {
  const termios now = s.modes();
  const termios& was = s.initial();
  return now.c_lflag == was.c_lflag && now.c_iflag == was.c_iflag &&
         now.c_oflag == was.c_oflag && now.c_cc[VMIN] == was.c_cc[VMIN] &&
         now.c_cc[VTIME] == was.c_cc[VTIME];
}

void expect_status_attributes(const pty_session& s) {
  for (int r = 23; r <= 24; ++r) {
    for (int c = 0; c < 80; ++c) {
      const auto cell = s.cell(r, c);
      ASSERT_EQ(cell.fg, 0) << "row " << r << " column " << c;
      ASSERT_EQ(cell.bg, 7) << "row " << r << " column " << c;
    }
  }
}

std::string layout0_bottom() {
  return pad(" 01/01/90  TO =    5    Level =  10    U =    3    D =    4        [End]=Keys");
}

TEST(Terminal, StatusRowsKeepTextAndAttributesWhileTheCallerAreaScrollsAHundredLines) {
  board b;
  std::string file = "{";
  for (int i = 0; i < 100; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "Line %03d \xC9\xCD\xBB\r\n", i);
    file += line;
  }
  // A clear screen and a cursor move into the status rows, as ANSI screens
  // have them, must not disturb the status rows either.
  b.dir.write("welcome", "{\x1B[2J\x1B[25;70Hmoved\r\n" + file.substr(1));
  auto s = b.start();
  ASSERT_TRUE(s->wait_for_text(kPause));
  // Layout 0, with "Local" in the rate position and the clock at 74-78.
  const std::string top = s->row(23);
  EXPECT_EQ(top.substr(0, 67), pad(" 1 (Local) JOHN Q PUBLIC", 67));
  const std::string entry = top.substr(67, 5);
  const std::string clock = top.substr(74, 5);
  EXPECT_EQ(entry.size(), 5u);
  EXPECT_EQ(entry[2], ':');
  EXPECT_EQ(clock[2], ':');
  EXPECT_EQ(top.substr(72, 2), "  ");
  EXPECT_EQ(top.substr(79), " ");
  EXPECT_TRUE(s->cell(23, 76).blink);
  EXPECT_FALSE(s->cell(23, 75).blink);
  EXPECT_FALSE(s->cell(23, 77).blink);
  EXPECT_EQ(s->row(24), layout0_bottom());
  expect_status_attributes(*s);
  // The caller area scrolled; box characters are shown as Unicode.
  EXPECT_EQ(s->row(20), pad("Line 099 ╔═╗"));
  EXPECT_EQ(s->row(0), pad("Line 079 ╔═╗"));
  EXPECT_EQ(s->row(22), pad(std::string(kPause) + " "));
  s->send(kXterm.f8);
  EXPECT_TRUE(exited_with(*s, 0));
}

TEST(Terminal, LayoutsZeroTwoAndFourRenderExactly) {
  board b;
  auto s = b.start();
  ASSERT_TRUE(s->wait_for_text(kPause));
  s->send(kXterm.end);
  ASSERT_TRUE(s->wait_for_text("[F5] = Dos Shell"));
  EXPECT_EQ(s->row(23),
            pad("            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat"));
  EXPECT_EQ(s->row(24),
            pad("          [Home] = User Info      [CF10] = Answer Page      [↑↓] = Time"));
  expect_status_attributes(*s);
  s->send(kXterm.page_down);
  ASSERT_TRUE(s->wait_for_text("Pwrd :"));
  EXPECT_EQ(s->row(23), pad(" ANAHEIM, CA                     Home : (714)555-1212   Bus : "
                            "(714)555-3434"));
  EXPECT_EQ(s->row(24), pad(" Pwrd : ******           Subscription : 12/31/99       Page : 23"));
  expect_status_attributes(*s);
  s->send(kXterm.home);
  ASSERT_TRUE(s->wait_for_text("[End]=Keys"));
  EXPECT_EQ(s->row(24), layout0_bottom());
  EXPECT_EQ(s->row(23).substr(0, 24), " 1 (Local) JOHN Q PUBLIC");
  expect_status_attributes(*s);
  s->send(kXterm.f8);
  EXPECT_TRUE(s->wait_for_text("Returning You To The BBS"));
  EXPECT_TRUE(exited_with(*s, 0));
}

class SysopKeys : public ::testing::TestWithParam<term_keys> {};

TEST_P(SysopKeys, LayoutKeysChatAndLoneEscReachTheDoor) {
  const term_keys& k = GetParam();
  board b;
  auto s = b.start(k.term);
  ASSERT_TRUE(s->wait_for_text(kPause));
  s->send(k.end);
  ASSERT_TRUE(s->wait_for_text("[F5] = Dos Shell"));
  s->send(k.page_down);
  ASSERT_TRUE(s->wait_for_text("Pwrd :"));
  s->send(k.home);
  ASSERT_TRUE(s->wait_for_text("[End]=Keys"));
  s->send(k.f10);
  ASSERT_TRUE(s->wait_for_text("Hi, This Is SYSOP")) << screen(*s);
  s->send("hey");
  ASSERT_TRUE(s->wait_for_text("hey"));
  const std::size_t before = s->raw().size();
  s->send("\x1B");  // a lone Esc ends the chat; the pause then takes its 13
  ASSERT_TRUE(s->wait_for([&] {
    return s->raw().find("\x1B[28D\x1B[K", before) != std::string::npos;
  })) << s->raw().substr(before);
  s->send(k.f8);
  EXPECT_TRUE(exited_with(*s, 0));
}

TEST_P(SysopKeys, ArrowsChangeTheCallersTime) {
  const term_keys& k = GetParam();
  board b;
  b.door_sys.set(19, "5");
  auto s = b.start(k.term);
  ASSERT_TRUE(s->wait_for_text(kPause));
  s->send(k.up);
  s->send(k.down);  // 5 + 5 - 5: still on
  s->settle(300);
  EXPECT_FALSE(s->screen_has("Expired"));
  s->send(k.down);  // 0 left: the next check ends the call
  EXPECT_TRUE(s->wait_for_text("Your Time Has Expired!"));
  EXPECT_TRUE(exited_with(*s, 0));
}

TEST_P(SysopKeys, ShellRunsAndAProgramWritingLinesLeavesTheStatusRows) {
  const term_keys& k = GetParam();
  board b;
  const std::string script = b.dir.file("sysop-shell");
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nfor i in $(seq 1 40); do echo shell line $i; done\nread x\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  auto s = b.start(k.term, DIALVET_PATH, {{"SHELL", script}});
  ASSERT_TRUE(s->wait_for_text(kPause));
  s->send(k.f5);
  ASSERT_TRUE(s->wait_for_text("shell line 40"));
  EXPECT_EQ(s->row(21), pad("shell line 40"));
  EXPECT_EQ(s->row(24), layout0_bottom());
  expect_status_attributes(*s);
  s->send("\r");  // the shell's program ends
  // What follows the pause may clear the screen at once: look at the output.
  ASSERT_TRUE(s->wait_for([&] { return s->raw().find("I'm Back!") != std::string::npos; }))
      << screen(*s);
  s->send(k.f8);
  EXPECT_TRUE(exited_with(*s, 0));
}

INSTANTIATE_TEST_SUITE_P(Terminals, SysopKeys, ::testing::Values(kXterm, kXtermNormal, kLinux),
                         [](const auto& info) {
                           return std::string(info.param.term) +
                                  (info.param.home == "\x1B[H" ? "Normal" : "");
                         });

struct probe_case {
  const char* term;
  std::string bytes;
  int code;
};

TEST(Terminal, KeySequencesDecodeToTheDoorsCodes) {
  const probe_case cases[] = {
      {"xterm", "\x1BOP", 315},    {"xterm", "\x1B[15~", 319},  {"xterm", "\x1B[19~", 322},
      {"xterm", "\x1B[21~", 324},  {"xterm", "\x1B[21;5~", 359}, {"xterm", "\x1BOH", 327},
      {"xterm", "\x1B[H", 327},    {"xterm", "\x1BOF", 335},    {"xterm", "\x1B[F", 335},
      {"xterm", "\x1B[5~", 329},   {"xterm", "\x1B[6~", 337},   {"xterm", "\x1BOA", 328},
      {"xterm", "\x1B[B", 336},    {"xterm", "\x1B", 27},       {"xterm", "\x7F", 8},
      {"xterm", "a", 'a'},         {"linux", "\x1B[[A", 315},   {"linux", "\x1B[[E", 319},
      {"linux", "\x1B[19~", 322},  {"linux", "\x1B[21~", 324},  {"linux", "\x1B[1~", 327},
      {"linux", "\x1B[4~", 335},   {"linux", "\x1B[6~", 337},   {"linux", "\x1B[A", 328},
      {"linux", "\x1B[B", 336},    {"linux", "\x1B", 27},       {"linux", "\x03", 3},
      {"linux", "\x1A", 26},       {"linux", "\x1C", 28},
  };
  for (const char* term : {"xterm", "linux"}) {
    board b;
    auto s = b.start(term, KEY_PROBE_PATH);
    ASSERT_TRUE(s->wait_for([&] { return s->raw().find("ready") != std::string::npos; }));
    for (const auto& c : cases) {
      if (std::string_view(c.term) != term) continue;
      const std::size_t before = s->raw().size();
      s->send(c.bytes);
      const std::string expected = "key=" + std::to_string(c.code) + "\r\n";
      EXPECT_TRUE(s->wait_for([&] { return s->raw().find("\r\n", before) != std::string::npos; }))
          << term << " " << c.code;
      EXPECT_EQ(s->raw().substr(before), expected) << term << " sequence for " << c.code;
    }
    s->send("q");
    EXPECT_TRUE(exited_with(*s, 0));
    EXPECT_TRUE(modes_restored(*s));
  }
}

TEST(Terminal, ModesAreRestoredAfterANormalExit) {
  board b;
  auto s = b.start();
  ASSERT_TRUE(s->wait_for_text(kPause));
  EXPECT_FALSE(modes_restored(*s));  // raw while the door runs
  EXPECT_EQ(s->modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
  s->send(kXterm.f8);
  ASSERT_TRUE(exited_with(*s, 0));
  EXPECT_TRUE(modes_restored(*s));
  EXPECT_GT(s->raw().rfind("\x1B[?25h"), s->raw().rfind("\x1B[?25l"));
  // The whole screen scrolls again: the status rows go up with the rest.
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "\r\n";
  s->render(lines + "after");
  EXPECT_EQ(s->row(24), pad("after"));
  EXPECT_EQ(s->row(23), pad(""));
}

TEST(Terminal, ModesAreRestoredWhenASignalEndsTheDoor) {
  for (int sig : {SIGTERM, SIGHUP, SIGSEGV}) {
    board b;
    auto s = b.start();
    ASSERT_TRUE(s->wait_for_text(kPause));
    ASSERT_EQ(::kill(s->pid(), sig), 0);
    const auto st = s->wait_exit(5000);
    ASSERT_TRUE(st.has_value());
    // A crash signal goes on to the handler that was there before (under a
    // sanitizer, its report and exit).
    const bool by_signal = WIFSIGNALED(*st) && WTERMSIG(*st) == sig;
    const bool by_previous_handler = sig == SIGSEGV && WIFEXITED(*st) && WEXITSTATUS(*st) != 0;
    EXPECT_TRUE(by_signal || by_previous_handler) << sig;
    EXPECT_TRUE(modes_restored(*s)) << sig;
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "\r\n";
    s->render(lines + "after");
    EXPECT_EQ(s->row(23), pad("")) << sig;
  }
}

TEST(Terminal, LostCarrierEndsWith157AndRestoresTheModes) {
  modemsim::server_options o;
  modemsim::server modem(o);
  std::string error;
  ASSERT_TRUE(modem.start(error)) << error;
  board b;
  b.door_sys.set(1, "COM1:");
  b.dir.write("welcome", "{\xC9\xCD\xBB box\r\n");
  auto s = b.start("xterm", DIALVET_PATH,
                   {{"DIALVET_COM1", "rfc2217://127.0.0.1:" + std::to_string(modem.dte_port())}});
  ASSERT_TRUE(s->wait_for_text(kPause)) << screen(*s);
  // The caller's side gets the file's bytes as they are; the sysop sees
  // the box characters.
  EXPECT_TRUE(modem.wait_for_far_end("\xC9\xCD\xBB box", 5000));
  EXPECT_TRUE(s->screen_has("╔═╗ box"));
  modem.caller_hang_up();
  ASSERT_TRUE(s->wait_for_text("Lost Carrier!")) << screen(*s);
  EXPECT_TRUE(exited_with(*s, 157));
  EXPECT_TRUE(modes_restored(*s));
}

TEST(Terminal, CtrlCAndCtrlBackslashAndCtrlZDoNotStopTheDoor) {
  board b;
  auto s = b.start();
  ASSERT_TRUE(s->wait_for_text(kPause));
  s->send("\x03\x1C\x1A");
  s->settle(300);
  EXPECT_FALSE(s->wait_exit(0).has_value());
  s->send(kXterm.f8);
  EXPECT_TRUE(exited_with(*s, 0));
}

TEST(Terminal, WithoutATerminalTheDoorWritesNoEscapeSequences) {
  board b;
  b.door_sys.set(19, "0");  // no time left: ends at the first key wait
  b.write();
  const std::string out = b.dir.file("stdout.txt");
  const std::string cmd = "cd '" + b.dir.path() + "' && '" + DIALVET_PATH + "' </dev/null >'" +
                          out + "' 2>&1";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(b.dir.read("stdout.txt").find('\x1B'), std::string::npos);
}

// The sysop resizes the window during a run: the status rows move to the
// new bottom, whole and in their attributes, and the old ones leave no trace
// in the caller area; below 80 x 25 the door goes on and says so.
TEST(Terminal, ResizeMovesTheStatusRowsToTheNewBottom) {
  board b;
  auto s = b.start();
  ASSERT_TRUE(s->wait_for_text(kPause));
  s->resize(30, 100);
  const std::string bottom =
      " 01/01/90  TO =    5    Level =  10    U =    3    D =    4        [End]=Keys";
  ASSERT_TRUE(s->wait_for([&] { return s->row(29) == pad(bottom, 100); })) << screen(*s);
  for (int r = 28; r <= 29; ++r) {
    for (int c = 0; c < 100; ++c) {
      const auto cell = s->cell(r, c);
      ASSERT_EQ(cell.bg, 7) << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(s->row(23).find("[End]=Keys"), std::string::npos);
  EXPECT_EQ(s->row(24).find("[End]=Keys"), std::string::npos);
  // The layout keys draw at the new bottom too.
  s->send(kXterm.end);
  ASSERT_TRUE(s->wait_for([&] { return s->row(28).find("[F5] = Dos Shell") != std::string::npos; }))
      << screen(*s);

  s->resize(20, 70);
  ASSERT_TRUE(s->wait_for([&] {
    return s->row(19).find("Screen 70 x 20: the door wants at least 80 x 25") != std::string::npos;
  })) << screen(*s);
  s->send(kXterm.f8);
  EXPECT_TRUE(exited_with(*s, 0));
  EXPECT_TRUE(modes_restored(*s));
}

// A board whose getty hands the caller's line to the BBS as standard
// input: DIALVET_COM1=stdin makes that terminal the port. The caller's
// function-key sequences are caller input, never sysop keys: F5 runs no
// shell, F8 does not end the door, F10 starts no chat.
TEST(Terminal, StandardInputAsThePortTakesNoCallerByteAsASysopKey) {
  board b;
  b.door_sys.set(1, "COM1:");
  const std::string marker = b.dir.file("shell-ran");
  const std::string script = b.dir.file("sysop-shell");
  {
    std::ofstream f(script);
    f << "#!/bin/sh\ntouch '" << marker << "'\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::string locks = b.dir.file("locks");
  ASSERT_EQ(::mkdir(locks.c_str(), 0755), 0);
  auto s = b.start("xterm", DIALVET_PATH,
                   {{"DIALVET_COM1", "stdin"}, {"DIALVET_LOCK_DIR", locks}, {"SHELL", script}});
  ASSERT_TRUE(s->wait_for_text(kPause)) << screen(*s);
  // The door took the line's lock under its own process id.
  bool locked = false;
  for (const auto& e : std::filesystem::directory_iterator(locks)) {
    locked = e.path().filename().string().rfind("LCK..pts_", 0) == 0 &&
             std::stoi(b.dir.read("locks/" + e.path().filename().string())) == s->pid();
  }
  EXPECT_TRUE(locked);
  // No sysop status line on the caller's line.
  EXPECT_EQ(s->raw().find("[End]=Keys"), std::string::npos);
  for (const std::string& key : {kXterm.f5, kXterm.f8, kXterm.f10}) {
    s->send(key);
    s->settle(400);
    EXPECT_FALSE(s->wait_exit(0).has_value()) << "the door ended on a caller's key";
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(s->raw().find("Hi, This Is SYSOP"), std::string::npos);
  ::kill(s->pid(), SIGTERM);
  (void)s->wait_exit(5000);
}

}  // namespace
}  // namespace dialvet::testing
