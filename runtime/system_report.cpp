/*
 * Sends the door's error and notice lines to standard error and syslog, each line first passed
 * through clean_report_line. make_system_report joins the two; the function make_syslog_writer
 * returns holds one shared session, so openlog runs once per writer and closelog when its last
 * copy is destroyed.
 */
#include "runtime/system_report.h"

#include <syslog.h>
#include <unistd.h>

#include <iostream>

namespace dialvet {
namespace {

// openlog keeps a pointer to the ident: a string literal lives long enough.
constexpr const char* kIdent = "dialvet";

// openlog and closelog follow the object's lifetime.
struct syslog_session {
  syslog_session() { ::openlog(kIdent, LOG_PID, LOG_USER); }
  ~syslog_session() { ::closelog(); }
  syslog_session(const syslog_session&) = delete;
  syslog_session& operator=(const syslog_session&) = delete;
};

}  // namespace

std::string clean_report_line(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Every byte below 0x20 and DEL become '?'; bytes from 0x80 up are kept as they are.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

stream_and_log_report::stream_and_log_report(std::ostream& err, log_writer log,
                                             bool err_is_terminal)
    : err_(err), log_(std::move(log)), crlf_(err_is_terminal) {}

void stream_and_log_report::error(std::string_view line) {
  const std::string clean = clean_report_line(line);
  // Flushed at once so the line appears even if the run ends right after.
  err_ << kIdent << ": " << clean << (crlf_ ? "\r\n" : "\n");
  err_.flush();
  if (log_) log_(LOG_ERR, clean);
}

void stream_and_log_report::notice(std::string_view line) {
  if (log_) log_(LOG_NOTICE, clean_report_line(line));
}

log_writer make_syslog_writer() {
  auto session = std::make_shared<syslog_session>();
  // Each copy of the writer holds the shared session, so the log stays open while any copy exists.
  return [session](int priority, std::string_view line) {
    const std::string text(line);
    ::syslog(LOG_USER | priority, "%s", text.c_str());
  };
}

std::unique_ptr<door_report> make_system_report() {
  // isatty returns 1 only for a terminal, so "\r\n" is chosen only then.
  return std::make_unique<stream_and_log_report>(std::cerr, make_syslog_writer(),
                                                 ::isatty(STDERR_FILENO) == 1);
}

}  // namespace dialvet
