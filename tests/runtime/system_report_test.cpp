/*
 * Checks stream_and_log_report. An error is written to the stream with a "dialvet: " prefix and
 * also logged at LOG_ERR, while a notice is only logged at LOG_NOTICE. Control characters become
 * '?' on both paths, and a third constructor argument of true ends stream lines with CR LF.
 */
#include "runtime/system_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Captures stream output and each logged (priority, line) pair. The writer's lambda holds this, so
// the fixture must outlive any report given it.
struct report_fixture : ::testing::Test {
  std::ostringstream err;
  std::vector<std::pair<int, std::string>> logged;
  log_writer writer() {
    return [this](int priority, std::string_view line) { logged.emplace_back(priority, line); };
  }
};

TEST_F(report_fixture, ErrorsGoToStandardErrorAndTheLogNoticesOnlyToTheLog) {
  stream_and_log_report r(err, writer());
  r.error("cannot read the drop file /bbs/DOOR.SYS: No such file or directory");
  r.notice("node 1, caller \"JOHN Q PUBLIC\": carrier lost (exit 157)");
  EXPECT_EQ(err.str(), "dialvet: cannot read the drop file /bbs/DOOR.SYS: No such file or directory\n");
  EXPECT_THAT(logged,
              ElementsAre(Pair(LOG_ERR, "cannot read the drop file /bbs/DOOR.SYS: No such file or directory"),
                          Pair(LOG_NOTICE, "node 1, caller \"JOHN Q PUBLIC\": carrier lost (exit 157)")));
}

TEST_F(report_fixture, ControlCharactersNeverReachTheTerminalOrTheLog) {
  stream_and_log_report r(err, writer());
  // ESC, LF and DEL each become '?'. The logged line carries neither the prefix nor a line end.
  r.error("caller \x1B[2JEVIL\nNEXT\x7F");
  EXPECT_EQ(err.str(), "dialvet: caller ?[2JEVIL?NEXT?\n");
  EXPECT_THAT(logged, ElementsAre(Pair(LOG_ERR, "caller ?[2JEVIL?NEXT?")));
}

TEST_F(report_fixture, ATerminalGetsCarriageReturnAndLineFeed) {
  // true as the third argument makes the stream line end in CR LF instead of LF.
  stream_and_log_report r(err, writer(), true);
  r.error("cannot open COM1:");
  EXPECT_EQ(err.str(), "dialvet: cannot open COM1:\r\n");
}

}  // namespace
}  // namespace dialvet
