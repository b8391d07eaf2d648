// The serial port at the door's start: why it cannot be opened, and a line
// that shows no carrier when the door begins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door_main.h"
#include "runtime/door_context.h"
#include "runtime/door_report.h"
#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::door_harness;

// Collects every error and notice line the door reports, in order, so a test can count the lines
// and look inside each one.
struct recorded_report final : door_report {
  std::vector<std::string> errors;
  std::vector<std::string> notices;
  void error(std::string_view line) override { errors.emplace_back(line); }
  void notice(std::string_view line) override { notices.emplace_back(line); }
};

// Runs the door like door_harness::run, with a report attached.
int run_with_report(door_harness& h, recorded_report& report) {
  // Both files go into the harness's BBS directory before the context is made, so the run below
  // finds them once it runs from that directory.
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  door_context& ctx = h.make_context();
  // With the report attached, the door's error lines land in `report.errors`, where the tests
  // count them.
  ctx.plat.report = &report;
  // The current directory is switched to the BBS directory for the run and then put back, so later
  // tests in the process start where they began.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(h.bbs.path());
  const int code = run_door(ctx, {});
  std::filesystem::current_path(old);
  return code;
}

TEST(PortAtStart, NoCarrierAtStartIsSaidAndLoggedNotSilent) {
  door_harness h;
  h.caller.carrier(false);
  recorded_report report;
  // Only the low eight bits of the result are compared, the same part of it that a process exit
  // status would keep.
  EXPECT_EQ(run_with_report(h, report) & 0xFF, 157);
  EXPECT_THAT(h.sysop_saw(), HasSubstr("No Carrier on the Communications Port!"));
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_THAT(report.errors[0], HasSubstr("No carrier on COM1 (DIALVET_COM1="));
  EXPECT_THAT(report.errors[0], HasSubstr("?nocarrier"));
  const auto records = h.log_records();
  ASSERT_EQ(records.size(), 1u);
  // Two characters at offset 17 of the log record are compared, and from offset 39 the text is
  // read up to its first zero byte.
  EXPECT_EQ(records[0].substr(17, 2), "ER");
  EXPECT_EQ(std::string(records[0].c_str() + 39), "No carrier at start");
  EXPECT_EQ(h.caller_saw(), "");  // nothing went to the modem
}

// A link that reports no carrier at all must not be treated like a dropped line; the door goes on
// to its prompt, and the caller's Enter lets the run continue.
TEST(PortAtStart, LineWithoutCarrierDetectStartsWithCarrierDown) {
  door_harness h;
  h.caller.carrier(false);
  h.caller.reports_carrier = false;  // what "?nocarrier" makes of a link
  recorded_report report;
  h.caller.when("Press", "\r");
  (void)run_with_report(h, report);
  // `Each` also passes when there are no errors at all; it fails only if some reported line
  // mentions a carrier.
  EXPECT_THAT(report.errors, ::testing::Each(Not(HasSubstr("carrier"))));
  EXPECT_THAT(h.logged_codes(), ::testing::Contains(700));
}

struct open_failure_case {
  const char* com;
  const char* link_failure;
  const char* screen;  // the local screen's second line
  const char* report;  // the standard-error and system-log line
};

// The port refuses to start with each case's failure text, and the door must end with 1. The
// screen shows the fixed line plus a case-specific second line, and there is exactly one report
// line with the reason.
TEST(PortAtStart, PortThatCannotBeOpenedIsReportedWithTheReason) {
  const open_failure_case cases[] = {
      {"COM1:", "/dev/ttyS0: No such file or directory",
       "Cannot open COM1 (DIALVET_COM1=/dev/ttyS0): /dev/ttyS0: No such file or directory",
       "cannot open COM1: through /dev/ttyS0 (the default; DIALVET_COM1 is not set): "
       "No such file or directory"},
      {"COM2:", "/dev/ttyS1: in use by process 812 (lock file /var/lock/LCK..ttyS1)",
       "Cannot open COM2 (DIALVET_COM2=/dev/ttyS1): /dev/ttyS1: in use by process 812",
       "cannot open COM2: through /dev/ttyS1 (the default; DIALVET_COM2 is not set): "
       "in use by process 812 (lock file /var/lock/LCK..ttyS1)"},
      {"COM1:", "", "Cannot open COM1 (DIALVET_COM1=/dev/ttyS0): the port does not answer",
       "cannot open COM1: through /dev/ttyS0 (the default; DIALVET_COM1 is not set): "},
      {"COM3:", "", "Cannot open COM3: DOOR.SYS names a port the door does not drive",
       "cannot open the serial port: line 1 of DOOR.SYS names COM3:, but the door drives only "
       "COM1: and COM2:"},
  };
  ::unsetenv("DIALVET_COM1");
  ::unsetenv("DIALVET_COM2");
  // DIALVET_COM1 and DIALVET_COM2 are unset above, so the reports name the default devices and say
  // so; an empty failure text leaves the report ending at the colon.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com);
    door_harness h;
    h.door_sys.set(1, c.com);
    h.caller.refuse_start = true;
    h.caller.failure = c.link_failure;
    recorded_report report;
    EXPECT_EQ(run_with_report(h, report), 1);
    EXPECT_THAT(h.sysop_saw(), HasSubstr("Cannot Open Communications Port!\r\n"));
    EXPECT_THAT(h.sysop_saw(), HasSubstr(c.screen));
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_THAT(report.errors[0], HasSubstr(c.report));
  }
}

}  // namespace
}  // namespace dialvet
