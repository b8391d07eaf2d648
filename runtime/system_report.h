// The door's report for a real run: every line goes to standard error
// (errors only) and to the system log (ident "dialvet", facility user, so
// that journald and syslog daemons keep it with the node's other logs).
//
// Lines are cleaned before they leave: control characters (a caller's name
// may hold escape sequences) become '?', so nothing acts on a terminal or
// splits a log entry.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "runtime/door_report.h"

namespace dialvet {

// Where a line goes besides the stream: a syslog priority (LOG_ERR,
// LOG_NOTICE) and the cleaned line.
using log_writer = std::function<void(int priority, std::string_view line)>;

// Errors to `err` as "dialvet: LINE" and a line end, and to `log` at
// LOG_ERR; notices to `log` at LOG_NOTICE only (a run's outcome is no
// error). The line end is "\r\n" when `err` is a terminal, which the door
// may have in raw mode, and "\n" otherwise.
// Requires: `err` outlives the report.
class stream_and_log_report : public door_report {
 public:
  stream_and_log_report(std::ostream& err, log_writer log, bool err_is_terminal = false);
  void error(std::string_view line) override;
  void notice(std::string_view line) override;

 private:
  std::ostream& err_;
  log_writer log_;
  bool crlf_;
};

// Control characters replaced by '?'.
std::string clean_report_line(std::string_view line);

// A log_writer on syslog(3), opened for ident "dialvet" and facility user
// with the process id; closes the log when the last copy goes away.
log_writer make_syslog_writer();

// The report of a real run: standard error and syslog.
std::unique_ptr<door_report> make_system_report();

}  // namespace dialvet
