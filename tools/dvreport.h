// dvreport: the sysop's report of the door's verification history
// (DIALVET.HIS, one JSON line per run, see door/call_history.h).
//
// The history is read line by line; a line that is not a history line is
// skipped and counted (with its number and reason). The runs kept (by date
// and node) are counted per period (day, ISO week or month, by the local
// date the run began) as callers, verified, upgraded without a call
// (long-distance and zone rules) and failed, the failures by reason:
//
//   busy            the call-back found the line busy
//   no_answer       no carrier or no result word from the modem
//   wrong_password  the caller answered but never gave the password
//   lists           the number is on NOCALL.DAT
//   other_caller    the number is another caller's (door file or user file)
//   hours           outside the call-back hours
//   other           anything else (already verified, a voice answered, a
//                   number that could not be dialled, errors, a caller who
//                   left)
//
// Three renderings: a text table with a bar per period, JSON, and one HTML
// page with inline SVG charts (outcomes per period, dial results by hour of
// day, time from entry to verification) that needs no network and no
// script.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/call_history.h"

namespace dvreport {

enum class period_kind { day, week, month };

struct filter {
  std::string since;  // YYYY-MM-DD, inclusive; empty: no bound
  std::string until;  // YYYY-MM-DD, inclusive
  std::optional<int> node;
};

inline constexpr std::array<std::string_view, 7> reason_names = {
    "busy", "no_answer", "wrong_password", "lists", "other_caller", "hours", "other"};

struct period_counts {
  std::string period;
  int callers = 0;
  int verified = 0;
  int upgraded = 0;
  int failed = 0;
  std::array<int, reason_names.size()> reasons{};
};

// Dial-back results by the hour of day the dial began.
struct hour_counts {
  int connect = 0;
  int busy = 0;
  int no_connect = 0;
  int other = 0;  // voice, not dialled
};

struct skipped_line {
  long line = 0;
  std::string reason;
};

struct report {
  std::string source;
  period_kind by = period_kind::day;
  std::vector<period_counts> periods;  // in date order
  period_counts total;
  std::array<hour_counts, 24> hours{};
  std::vector<std::int64_t> verify_seconds;  // of each verified run, ascending
  std::vector<skipped_line> skipped;
};

// Whether `date` is a real calendar date YYYY-MM-DD.
[[nodiscard]] bool valid_date(std::string_view date);
// The period a run that began on local date `date` (YYYY-MM-DD) falls in:
// the date, "YYYY-Www" (ISO 8601 week) or "YYYY-MM".
[[nodiscard]] std::string period_of(std::string_view date, period_kind by);
// The reason a failed run is counted under, or "" for verified and upgraded.
[[nodiscard]] std::string_view reason_of(const dialvet::history_entry& e);

// Builds the report from the history text.
[[nodiscard]] report make_report(std::string_view history, const filter& f, period_kind by,
                                 std::string source);

[[nodiscard]] std::string render_text(const report& r, int width = 40);
[[nodiscard]] std::string render_json(const report& r);
[[nodiscard]] std::string render_html(const report& r);

// The command line: dvreport [DIRECTORY|FILE] [--by day|week|month]
// [--since DATE] [--until DATE] [--node N] [--json] [--html FILE].
// Returns the exit code: 0 done, 1 the history or the page cannot be read
// or written, 2 a usage error. Output goes to `out`, messages to `err`.
int run(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace dvreport
