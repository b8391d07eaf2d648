// dialvet as a real process, as a BBS runs it: its console in a
// pseudo-terminal, its modem the simulator (modemsim) on a loopback
// RFC 2217 port, and a scripted caller at the simulator's far end. These
// runs take real time: the door's waits (DTR low before the dial, the
// banner, the farewell) are real ticks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/door_files.h"
#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"
#include "tools/dvreport.h"
#include "tools/kfutil_check.h"
#include "tools/modemsim_server.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::bbs_user;
using testing::door_harness;
using testing::make_user_file;
using testing::read_all_records;

struct process_result {
  int exit_code = -1;   // as the shell sees it
  std::string console;  // everything written to the pseudo-terminal
};

// Runs dialvet in `dir` with its console on a pseudo-terminal and COM1 on
// the simulator; gives up (killing it) after `limit_s` seconds.
process_result run_dialvet(const std::string& dir, std::uint16_t port, int limit_s) {
  process_result r;
  int master = -1;
  struct winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    const std::string com = "rfc2217://127.0.0.1:" + std::to_string(port);
    ::setenv("DIALVET_COM1", com.c_str(), 1);
    ::setenv("TERM", "xterm", 1);
    ::execl(DIALVET_PATH, "dialvet", "DIALVET.CNF", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  int status = 0;
  bool done = false;
  char buf[4096];
  while (!done) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) r.console.append(buf, static_cast<std::size_t>(n));
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) done = true;
    if (!done && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      done = true;
      status = -1;
    }
  }
  ::close(master);
  if (status != -1 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

struct e2e_board {
  door_harness h;  // its BBS directory, DOOR.SYS and configuration builders
  bbs_user first{"JOHN", "PUBLIC", "(000)000-0001", "(000)000-0002", 10};
  bbs_user second{"MARY", "MAJOR", "(213)555-0142", "", 10};

  e2e_board() {
    h.bbs.write("welcome", "[welcome screen]\r\n");
    h.bbs.write("LOCAL.DAT", "(714)\r\n");
    h.bbs.write("NOCALL.DAT", "9999\r\n");
    h.bbs.write("ZONE.DAT", "9999\r\n");
    h.config.set(11, "0");  // connect_wait
    make_user_file(h.bbs.path(), {first, second});
  }
  void write_call(const bbs_user& who, std::string_view name) {
    h.door_sys.set(10, std::string(name));
    h.bbs.write("DIALVET.CNF", h.config.text());
    h.bbs.write("DOOR.SYS", h.door_sys.text());
    h.bbs.write("KOVDOS.DAT", who.kovdos());
  }
  std::vector<user_record> users() const {
    return read_all_records<652>(h.bbs.file("USERS"), user_file_definition());
  }
  std::vector<door_record> doors() const {
    return read_all_records<47>(h.bbs.file("DIALVET"), door_file_definition());
  }
  void expect_consistent() const {
    for (const char* base : {"USERS", "DIALVET"}) {
      keyfile::file_def def = std::string(base) == "USERS" ? user_file_definition()
                                                             : door_file_definition();
      def.base_name = h.bbs.file(base);
      EXPECT_THAT(kfutil::check_pair(def).findings, IsEmpty()) << base;
    }
  }
};

std::unique_ptr<modemsim::server> start_modem(std::string& error) {
  modemsim::server_options o;
  o.modem.outcomes.push_back(*modemsim::parse_outcome("connect"));
  auto s = std::make_unique<modemsim::server>(o);
  if (!s->start(error)) return nullptr;
  return s;
}

// The new caller's answers, in order, up to the password after the dial-back.
void script_new_caller(modemsim::server& m) {
  m.caller_replies("To Continue", "\r");  // welcome
  m.caller_replies("(y/N) ", "\r");
  m.caller_replies("(C/R = 1): ", "\r");
  m.caller_replies("To Continue", "\r");  // "You will be called at"
  m.caller_replies("Password: ", "SECRET\r");
}

TEST(DialvetEndToEnd, NewLocalCallerIsVerifiedAndSecondCallerWithSameNumberIsTurnedAway) {
  e2e_board b;
  b.h.config.set(12, "0");  // stay_after 0
  b.write_call(b.first, "JOHN Q PUBLIC");
  std::string error;
  auto modem = start_modem(error);
  ASSERT_TRUE(modem) << error;
  script_new_caller(*modem);
  const process_result r = run_dialvet(b.h.bbs.path(), modem->dte_port(), 90);
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_THAT(b.h.logged_codes(), ElementsAre(700, 706, 707, 703));
  EXPECT_THAT(modem->dialled(), ElementsAre(::testing::HasSubstr("5551212")));
  EXPECT_THAT(r.console, HasSubstr("welcome screen]"));  // the local screen interleaves cursor sequences
  user_record want = b.first.record();
  set_user_fields(want, 50, "(714)555-3434", "(714)555-1212");
  ASSERT_EQ(b.users().size(), 2u);
  EXPECT_EQ(b.users()[0], want);
  EXPECT_EQ(b.users()[1], b.second.record());
  EXPECT_THAT(b.doors(), ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1)));
  EXPECT_THAT(modem->far_end_data(), HasSubstr("Returning to Quorvane."));
  b.expect_consistent();
  modem->stop();

  // The second caller registered with the first caller's home number.
  std::filesystem::remove(b.h.bbs.file("CALLER"));
  b.write_call(b.second, "MARY MAJOR");
  b.h.door_sys.set(12, "(714)555-1212");
  b.write_call(b.second, "MARY MAJOR");
  auto modem2 = start_modem(error);
  ASSERT_TRUE(modem2) << error;
  modem2->caller_replies("To Continue", "\r");
  const process_result r2 = run_dialvet(b.h.bbs.path(), modem2->dte_port(), 60);
  EXPECT_EQ(r2.exit_code, 0) << r2.console;
  EXPECT_THAT(b.h.logged_codes(), ElementsAre(700, 708));
  EXPECT_THAT(modem2->dialled(), IsEmpty());
  EXPECT_THAT(modem2->far_end_data(), HasSubstr("another caller!"));
  EXPECT_EQ(b.users()[1], b.second.record());
  EXPECT_EQ(b.doors().size(), 1u);
  b.expect_consistent();
  modem2->stop();
}

TEST(DialvetEndToEnd, StayingAfterVerificationDropsDtrAndEndsWith157) {
  e2e_board b;  // stay_after 1
  b.write_call(b.first, "JOHN Q PUBLIC");
  std::string error;
  auto modem = start_modem(error);
  ASSERT_TRUE(modem) << error;
  script_new_caller(*modem);
  const process_result r = run_dialvet(b.h.bbs.path(), modem->dte_port(), 90);
  EXPECT_EQ(r.exit_code, 157) << r.console;
  EXPECT_THAT(b.h.logged_codes(), ElementsAre(700, 706, 707, 703));
  EXPECT_THAT(modem->far_end_data(), HasSubstr("\r\nPlease callback for further access.\r\n"));
  EXPECT_TRUE(modem->wait_for_event("dtr-off", 1000, 2));  // the dial's drop, then sign-off's
  EXPECT_THAT(b.doors(), ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1)));
  b.expect_consistent();
  modem->stop();
}


// The sysop's rules file, DIALVET.RUL beside DIALVET.CNF.

struct rules_run {
  process_result r;
  std::vector<int> codes;
  std::vector<std::string> dialled;
  std::string far_end;
};

// One verification of JOHN Q PUBLIC on a fresh board, with `rules` as the
// rules file (none when null).
rules_run run_with_rules(const char* rules, e2e_board& b, bool dials = true) {
  b.h.config.set(12, "0");  // stay_after 0
  b.write_call(b.first, "JOHN Q PUBLIC");
  if (rules != nullptr) b.h.bbs.write("DIALVET.RUL", rules);
  std::string error;
  auto modem = start_modem(error);
  EXPECT_TRUE(modem) << error;
  if (!modem) return {};
  if (dials) {
    script_new_caller(*modem);
  } else {
    modem->caller_replies("To Continue", "\r");
    modem->caller_replies("(y/N) ", "\r");
    modem->caller_replies("(C/R = 1): ", "\r");
  }
  rules_run out;
  out.r = run_dialvet(b.h.bbs.path(), modem->dte_port(), 90);
  out.codes = b.h.logged_codes();
  out.dialled = modem->dialled();
  out.far_end = modem->far_end_data();
  modem->stop();
  return out;
}

TEST(DialvetEndToEnd, WithoutRulesOrWithAnEmptyRulesFileTheModemSeesWhatItSawBefore) {
  e2e_board none, empty;
  const rules_run a = run_with_rules(nullptr, none);
  const rules_run b = run_with_rules("; dialling rules: none yet\r\n", empty);
  EXPECT_EQ(a.r.exit_code, 0) << a.r.console;
  EXPECT_THAT(a.dialled, ElementsAre("T~~~5551212"));
  EXPECT_THAT(a.codes, ElementsAre(700, 706, 707, 703));
  EXPECT_EQ(b.r.exit_code, a.r.exit_code);
  EXPECT_EQ(b.dialled, a.dialled);
  EXPECT_EQ(b.codes, a.codes);
  EXPECT_EQ(b.far_end, a.far_end);
  // The caller logs agree byte for byte but for the minutes of the records.
  auto without_times = [](std::vector<std::string> records) {
    for (auto& r : records) r.replace(10, 5, "hh:mm");
    return records;
  };
  EXPECT_EQ(without_times(empty.h.log_records()), without_times(none.h.log_records()));
}

TEST(DialvetEndToEnd, OutsideLinePrefixAndTenDigitLocalRuleReachTheModemExactly) {
  e2e_board b;
  const rules_run r =
      run_with_rules("OUTSIDE 9,\r\nDIAL local {AAA}{EEE}{NNNN}\r\nDIAL other-area 1{AAA}{EEE}{NNNN}\r\n", b);
  EXPECT_EQ(r.r.exit_code, 0) << r.r.console;
  EXPECT_THAT(r.dialled, ElementsAre("T~~~9,7145551212"));
  EXPECT_THAT(r.codes, ElementsAre(700, 706, 707, 703));
  EXPECT_THAT(b.doors(), ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1)));
  b.expect_consistent();

  // The run's history line, read by dvreport.
  std::string out, err;
  EXPECT_EQ(dvreport::run({b.h.bbs.path(), "--json"}, out, err), 0) << err;
  EXPECT_THAT(out, HasSubstr("\"total\":{\"period\":\"total\",\"callers\":1,\"verified\":1"));
}

TEST(DialvetEndToEnd, CallOutsideTheHoursDialsNothingAndLogsItsRecord) {
  // Call-backs only on the day after tomorrow (local time of the run).
  const std::time_t now = std::time(nullptr) + 2 * 86400;
  std::tm tm{};
  ::localtime_r(&now, &tm);
  static constexpr const char* kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  const std::string rules = std::string("HOURS ALL ") + kDays[tm.tm_wday] + " 00:00-24:00\r\n";
  e2e_board b;
  const rules_run r = run_with_rules(rules.c_str(), b, false);
  EXPECT_EQ(r.r.exit_code, 0) << r.r.console;
  EXPECT_THAT(r.codes, ElementsAre(700, 725));
  EXPECT_THAT(r.dialled, IsEmpty());
  EXPECT_THAT(r.far_end, HasSubstr("Call-backs to your number are made only at certain hours."));
  EXPECT_THAT(r.far_end, HasSubstr("Please call again on "));
  EXPECT_THAT(r.far_end, HasSubstr(" at 00:00."));
  EXPECT_THAT(b.doors(), IsEmpty());
  EXPECT_EQ(b.users()[0], b.first.record());
}

TEST(DialvetEndToEnd, CallerGivingAnotherUsersHomeNumberIsTurnedAway) {
  e2e_board b;
  b.h.door_sys.set(12, b.second.home);  // MARY MAJOR's home number
  const rules_run r = run_with_rules("USERFILE REFUSE\r\n", b, false);
  EXPECT_EQ(r.r.exit_code, 0) << r.r.console;
  EXPECT_THAT(r.codes, ElementsAre(700, 726));
  EXPECT_THAT(r.dialled, IsEmpty());
  EXPECT_THAT(r.far_end, HasSubstr("another caller!"));
  EXPECT_THAT(b.doors(), IsEmpty());
  EXPECT_EQ(b.users()[0], b.first.record());
  b.expect_consistent();
}

}  // namespace
}  // namespace dialvet
