// dvreport on a history made by real door runs (the whole door in-process,
// on the virtual clock, on several days): the counts per period and their
// reasons, the filters, JSON, bad lines, the command line, and the HTML
// page loaded in a real headless browser (Debian's chromium).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "door/call_history.h"
#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"
#include "tools/dvreport.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::bbs_user;
using testing::door_harness;
using testing::make_user_file;
using testing::temp_dir;

constexpr std::int64_t kDay = 86400;
// 2026-12-07 (a Monday) 10:00 UTC.
constexpr std::int64_t kMonday = 1796637600;

enum class call { verified, busy, no_answer, wrong_password, nocall, long_distance };

// One real door run on `board` at calendar second `when`, ending as `how`;
// the history line is appended to the board's DIALVET.HIS by the door.
void door_run(const temp_dir& board, std::int64_t when, call how, int node) {
  door_harness h;
  // The virtual clock moved on to `when` before the door starts.
  h.clock.set_limit(UINT64_MAX);
  h.clock.advance_seconds(when - h.clock.now());
  h.clock.set_limit(h.clock.ticks() + 200'000);
  // The BBS main directory (user file, door file, caller log, history) is
  // `board`; the harness's own directory is the door's (lists, drop file).
  h.door_sys.set(33, board.path());
  h.door_sys.set(34, board.path());
  h.bbs.write("KOVDOS.DAT", board.read("KOVDOS.DAT"));
  h.door_sys.set(4, std::to_string(node));
  if (how == call::long_distance) h.config.set(10, "0");
  h.bbs.write("NOCALL.DAT", how == call::nocall ? "(714)\r\n" : "9999\r\n");
  h.bbs.write("LOCAL.DAT", how == call::long_distance ? "(213)\r\n" : "(714)\r\n");
  std::deque<std::pair<std::string, std::string>> script = {
      {"To Continue", "\r"}, {"(y/N) ", "\r"}, {"(C/R = 1): ", "\r"}};
  const char* reply = how == call::busy        ? "BUSY\r\n"
                      : how == call::no_answer ? "NO CARRIER\r\n"
                                               : "CONNECT 2400\r\n";
  const char* password = how == call::wrong_password ? "WRONG\r" : "SECRET\r";
  std::size_t seen_continue = 0, seen_atdt = 0, seen_password = 0;
  bool asked = false;
  h.clock.on_advance([&] {
    const std::string& sent = h.caller.sent;
    if (auto at = sent.find("To Continue", seen_continue); at != std::string::npos) {
      seen_continue = at + 1;
      h.caller.feed("\r");
    }
    if (!asked && sent.find("(y/N) ") != std::string::npos) {
      asked = true;
      h.caller.feed("\r");
    }
    if (auto at = sent.find("(C/R = 1): "); at != std::string::npos && script.size() == 3) {
      script.clear();
      h.caller.feed("\r");
    }
    if (auto at = sent.find("ATDT", seen_atdt); at != std::string::npos) {
      seen_atdt = at + 1;
      h.caller.feed(reply);
    }
    if (auto at = sent.find("Password: ", seen_password); at != std::string::npos) {
      seen_password = at + 1;
      h.caller.feed(password);
    }
  });
  ASSERT_EQ(h.run(), 0);
}

class DvreportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    board_ = new temp_dir;
    bbs_user john{"JOHN", "PUBLIC", "(000)000-0001", "(000)000-0002", 10};
    make_user_file(board_->path(), {john});
    board_->write("KOVDOS.DAT", john.kovdos());
    // Monday: verified, busy, verified on node 2. Tuesday: no answer,
    // wrong password. The Monday after: a no-call number and a
    // long-distance upgrade. Each run starts afresh (the door record of a
    // verified run is removed, so that the next run verifies again).
    const struct {
      std::int64_t when;
      call how;
      int node;
    } runs[] = {
        {kMonday, call::verified, 1},
        {kMonday + 3600, call::busy, 1},
        {kMonday + 2 * 3600, call::verified, 2},
        {kMonday + kDay + 5 * 3600, call::no_answer, 1},
        {kMonday + kDay + 6 * 3600, call::wrong_password, 2},
        {kMonday + 7 * kDay, call::nocall, 1},
        {kMonday + 7 * kDay + 60, call::long_distance, 1},
    };
    for (const auto& r : runs) {
      for (const char* f : {"DIALVET.DAT", "DIALVET.IDX", "DIALVET.JNL"}) {
        std::filesystem::remove(board_->file(f));
      }
      door_run(*board_, r.when, r.how, r.node);
    }
  }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }
  static std::string history() { return board_->read("DIALVET.HIS"); }

  static temp_dir* board_;
};

temp_dir* DvreportTest::board_ = nullptr;

TEST_F(DvreportTest, CountsEachDayWithItsReasonsFromRealRuns) {
  const auto r = dvreport::make_report(history(), {}, dvreport::period_kind::day, "h");
  EXPECT_TRUE(r.skipped.empty());
  ASSERT_EQ(r.periods.size(), 3u);
  const auto& mon = r.periods[0];
  EXPECT_EQ(mon.period, "2026-12-07");
  EXPECT_EQ(mon.callers, 3);
  EXPECT_EQ(mon.verified, 2);
  EXPECT_EQ(mon.failed, 1);
  EXPECT_EQ(mon.reasons[0], 1);  // busy
  const auto& tue = r.periods[1];
  EXPECT_EQ(tue.period, "2026-12-08");
  EXPECT_EQ(tue.failed, 2);
  EXPECT_EQ(tue.reasons[1], 1);  // no answer
  EXPECT_EQ(tue.reasons[2], 1);  // wrong password
  const auto& next = r.periods[2];
  EXPECT_EQ(next.period, "2026-12-14");
  EXPECT_EQ(next.reasons[3], 1);  // lists
  EXPECT_EQ(next.upgraded, 1);
  EXPECT_EQ(r.total.callers, 7);
  EXPECT_EQ(r.verify_seconds.size(), 2u);
  // Dial results by hour of day: 10h connect, 11h busy, 12h connect, 15h no connect, 16h connect.
  EXPECT_EQ(r.hours[10].connect, 1);
  EXPECT_EQ(r.hours[11].busy, 1);
  EXPECT_EQ(r.hours[15].no_connect, 1);
  EXPECT_EQ(r.hours[16].connect, 1);
}

TEST_F(DvreportTest, WeeksMonthsAndFilters) {
  auto r = dvreport::make_report(history(), {}, dvreport::period_kind::week, "h");
  ASSERT_EQ(r.periods.size(), 2u);
  EXPECT_EQ(r.periods[0].period, "2026-W50");
  EXPECT_EQ(r.periods[0].callers, 5);
  EXPECT_EQ(r.periods[1].period, "2026-W51");
  r = dvreport::make_report(history(), {}, dvreport::period_kind::month, "h");
  ASSERT_EQ(r.periods.size(), 1u);
  EXPECT_EQ(r.periods[0].period, "2026-12");
  r = dvreport::make_report(history(), {"2026-12-08", "2026-12-08", std::nullopt},
                            dvreport::period_kind::day, "h");
  EXPECT_EQ(r.total.callers, 2);
  r = dvreport::make_report(history(), {"", "", 2}, dvreport::period_kind::day, "h");
  EXPECT_EQ(r.total.callers, 2);
  EXPECT_EQ(r.total.verified, 1);
}

TEST(DvreportPeriods, IsoWeeksAndCalendarDates) {
  struct row {
    const char* date;
    const char* week;
  };
  const row rows[] = {
      {"2026-01-01", "2026-W01"}, {"2027-01-01", "2026-W53"}, {"2024-12-30", "2025-W01"},
      {"2021-01-03", "2020-W53"}, {"2026-12-13", "2026-W50"}, {"2026-12-14", "2026-W51"},
  };
  for (const row& r : rows) EXPECT_EQ(dvreport::period_of(r.date, dvreport::period_kind::week), r.week) << r.date;
  EXPECT_TRUE(dvreport::valid_date("2024-02-29"));
  EXPECT_FALSE(dvreport::valid_date("2026-02-29"));
  EXPECT_FALSE(dvreport::valid_date("2026-13-01"));
  EXPECT_FALSE(dvreport::valid_date("2026-1-01"));
}

TEST_F(DvreportTest, CommandLineReadsTheDirectoryAndSkipsBadLinesWithTheirNumbers) {
  temp_dir d;
  d.write("DIALVET.HIS", history() + "garbage\n\n{\"time\":1}\n");
  std::string out, err;
  EXPECT_EQ(dvreport::run({d.path(), "--by", "week"}, out, err), 0);
  EXPECT_THAT(out, HasSubstr("2026-W50         5        2        0      3"));
  EXPECT_THAT(out, HasSubstr("##"));
  EXPECT_THAT(err, HasSubstr("line 8: "));
  EXPECT_THAT(err, HasSubstr("line 10: "));
  EXPECT_THAT(err, Not(HasSubstr("line 9")));  // an empty line is no error

  out.clear();
  err.clear();
  EXPECT_EQ(dvreport::run({d.file("DIALVET.HIS"), "--json", "--node", "2"}, out, err), 0);
  std::string perr;
  EXPECT_THAT(out, HasSubstr("\"total\":{\"period\":\"total\",\"callers\":2,\"verified\":1"));

  struct bad {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const bad cases[] = {
      {{d.path(), "--since", "2026-02-30"}, 2, "--since needs a date"},
      {{d.path(), "--by", "year"}, 2, "--by needs day, week or month"},
      {{d.path(), "--node"}, 2, "--node needs"},
      {{d.path(), "--since", "2026-12-09", "--until", "2026-12-08"}, 2, "after --until"},
      {{d.path(), "--colour"}, 2, "unknown option"},
      {{d.path(), d.path()}, 2, "one history"},
      {{d.file("NOPE.HIS")}, 1, "cannot read the history"},
      {{d.path(), "--html", d.file("no/such/dir/page.html")}, 1, "cannot write the page"},
  };
  for (const bad& c : cases) {
    out.clear();
    err.clear();
    EXPECT_EQ(dvreport::run(c.args, out, err), c.code) << c.says;
    EXPECT_THAT(err, HasSubstr(c.says));
  }
}

// The page in a real browser: it loads from a file without a network, its
// three charts are in the DOM with bars, and the console stays silent.
TEST_F(DvreportTest, HtmlPageShowsItsChartsInHeadlessChromiumWithoutConsoleErrors) {
  const char* browser = nullptr;
  for (const char* b : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(b)) browser = b;
  }
  if (browser == nullptr) GTEST_SKIP() << "no chromium installed";
  temp_dir d;
  d.write("DIALVET.HIS", history());
  std::string out, err;
  ASSERT_EQ(dvreport::run({d.path(), "--html", d.file("report.html")}, out, err), 0) << err;
  const std::string page = d.read("report.html");
  // Self-contained: nothing fetched.
  EXPECT_THAT(page, Not(HasSubstr("src=")));
  EXPECT_THAT(page, Not(HasSubstr("<link")));
  EXPECT_THAT(page, Not(HasSubstr("url(")));

  const std::string cmd = std::string(browser) +
                          " --headless --disable-gpu --no-sandbox --no-first-run"
                          " --user-data-dir=" + d.file("profile") +
                          " --enable-logging=stderr --v=0 --dump-dom file://" + d.file("report.html") +
                          " > " + d.file("dom.html") + " 2> " + d.file("browser.log");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << d.read("browser.log");
  const std::string dom = d.read("dom.html");
  for (const char* id : {"id=\"outcomes\"", "id=\"dial-hours\"", "id=\"verify-times\""}) {
    EXPECT_THAT(dom, HasSubstr(id));
  }
  std::size_t bars = 0;
  for (std::size_t at = dom.find("<rect class=\"bar "); at != std::string::npos;
       at = dom.find("<rect class=\"bar ", at + 1)) {
    ++bars;
  }
  // 3 days x (verified, failed, upgraded where any) + 5 dial hours + 1 time bucket.
  EXPECT_GE(bars, 11u);
  EXPECT_THAT(dom, HasSubstr("2026-12-07: 2 verified"));
  EXPECT_THAT(d.read("browser.log"), Not(HasSubstr(":CONSOLE")));
}

}  // namespace
}  // namespace dialvet
