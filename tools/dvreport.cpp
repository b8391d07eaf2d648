/*
 * Reads a dialvet history file and summarizes it as text, JSON, or an HTML page of SVG charts. run
 * parses the arguments, resolves a directory to its history file and reads the whole file.
 * make_report then parses each line with dialvet::parse_history_line, filters entries by date and
 * node, counts outcomes per day, ISO week or month and in a total, tallies dial results by hour,
 * and collects sorted verification durations. The three renderers read only the finished report.
 * Lines that cannot be parsed or carry an impossible date are kept in skipped with their line
 * numbers; they are reported on stderr but never stop the run.
 */
#include "tools/dvreport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dv_version.h"
#include "runtime/dos_files.h"

namespace dvreport {
namespace {

constexpr std::string_view kHistoryName = dialvet::history_file_name;

// ---- dates ------------------------------------------------------------------

struct civil {
  int y = 0;
  int m = 0;
  int d = 0;
};

std::optional<civil> parse_date(std::string_view s) {
  // Only the exact ten-character form YYYY-MM-DD is accepted; "2024-1-05" or a date followed by a
  // time fails here.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  civil c{(s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0'),
          (s[5] - '0') * 10 + (s[6] - '0'), (s[8] - '0') * 10 + (s[9] - '0')};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (c.m < 1 || c.m > 12 || c.d < 1) return std::nullopt;
  // Gregorian leap rule: "2000-02-29" passes, while "1900-02-29" is rejected by the day check
  // below.
  const bool leap = (c.y % 4 == 0 && c.y % 100 != 0) || c.y % 400 == 0;
  const int days = kDays[c.m - 1] + (c.m == 2 && leap ? 1 : 0);
  if (c.d > days) return std::nullopt;
  return c;
}

// Days since 1970-01-01 (proleptic Gregorian).
long days_from_civil(civil c) {
  // Counts years from March so the leap day falls at the end of the year, with January and
  // February belonging to the year before. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe
  // 135080, giving 584388 + 135080 - 719468 = 0.
  const int y = c.y - (c.m <= 2 ? 1 : 0);
  // Floor division for negative years keeps eras before year 0 correct.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (c.m + (c.m > 2 ? -3 : 9)) + 2) / 5 + c.d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil: it shifts to days since 0000-03-01, splits them into 400-year eras,
// then finds the year of era, the day of year and a March-based month. z = 0 gives back
// 1970-01-01.
civil civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // The three subtractions remove the leap days inside the era (every 4 years, minus centuries,
  // plus the era's last day) before dividing by 365.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

// ---- counting -----------------------------------------------------------------

std::size_t reason_index(std::string_view reason) {
  for (std::size_t i = 0; i < reason_names.size(); ++i) {
    if (reason_names[i] == reason) return i;
  }
  // Names not found in reason_names are counted in its last slot.
  return reason_names.size() - 1;
}

void count(period_counts& p, const dialvet::history_entry& e) {
  ++p.callers;
  // Every entry counts as a caller and lands in exactly one of verified, upgraded or failed, so
  // those three add up to callers. Only failures get a reason tally.
  if (e.outcome == "verified") {
    ++p.verified;
  } else if (e.outcome == "long-distance" || e.outcome == "zone") {
    ++p.upgraded;
  } else {
    ++p.failed;
    ++p.reasons[reason_index(reason_of(e))];
  }
}

std::string fmt(const char* f, auto... v) {
  char buf[256];
  // snprintf truncates to the buffer, so results longer than 255 bytes are cut.
  std::snprintf(buf, sizeof buf, f, v...);
  return buf;
}

// ---- JSON and HTML text -----------------------------------------------------------

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += fmt("\\u%04X", static_cast<unsigned>(c));
    } else {
      out += ch;  // UTF-8 passes through
    }
  }
  return out + "\"";
}

std::string html_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---- SVG charts -----------------------------------------------------------------

struct series {
  std::string name;
  std::string css;  // class of its bars
  std::vector<int> values;
};

// A stacked bar chart: one bar per label, one segment per series.
std::string bar_chart(std::string_view id, std::string_view title,
                      const std::vector<std::string>& labels, const std::vector<series>& stack) {
  const int n = static_cast<int>(labels.size());
  // The bar width shares about 720 units among the labels, kept within 6..48. For example, 24
  // hours gives 30, 365 days gives 6 and 3 periods give 48.
  const int bar = std::clamp(n > 0 ? 720 / n : 24, 6, 48);
  const int left = 40, top = 16, height = 200, bottom = 70;
  // Counts at least one bar's width, so an empty chart still has axes.
  const int width = left + std::max(n, 1) * bar + 20;
  // Starting at 1 keeps the scaling below from dividing by zero when every value is 0.
  int max = 1;
  for (int i = 0; i < n; ++i) {
    int sum = 0;
    // Each series must have one value per label, since index i is read unchecked.
    for (const auto& s : stack) sum += s.values[static_cast<std::size_t>(i)];
    max = std::max(max, sum);
  }
  std::string svg = fmt("<svg id=\"%.*s\" class=\"chart\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" "
                        "viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\">",
                        static_cast<int>(id.size()), id.data(), width, top + height + bottom,
                        width, top + height + bottom);
  svg += "<title>" + html_text(title) + "</title>";
  // The value axis: 0, half, max.
  for (int k = 0; k <= 2; ++k) {
    // With max 1, the half line would round to 0 and lie on the base line.
    if (k == 1 && max < 2) continue;  // no half line between 0 and 1
    const int v = max * k / 2;
    // SVG y grows downward, so larger values get smaller y. With max 10 and v 5: 16 + 200 - 100 =
    // 116.
    const int y = top + height - height * v / max;
    svg += fmt("<line class=\"grid\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>", left, y, width - 10, y);
    svg += fmt("<text class=\"axis\" x=\"%d\" y=\"%d\" text-anchor=\"end\">%d</text>", left - 4, y + 4, v);
  }
  // Labels are turned when they would not fit under their bars.
  std::size_t longest = 0;
  for (const auto& l : labels) longest = std::max(longest, l.size());
  // Allows about 6 units per character. An 8-character label such as "2024-W05" needs 48, so it
  // turns when bars are 30 wide.
  const bool turn = static_cast<int>(longest) * 6 > bar;
  for (int i = 0; i < n; ++i) {
    const int x = left + i * bar;
    int base = 0;
    for (const auto& s : stack) {
      const int v = s.values[static_cast<std::size_t>(i)];
      if (v == 0) continue;
      // Both edges come from cumulative sums, so integer rounding leaves no gap or overlap between
      // stacked segments.
      const int y0 = top + height - height * base / max;
      const int y1 = top + height - height * (base + v) / max;
      svg += fmt("<rect class=\"bar %s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">", s.css.c_str(),
                 x + 1, y1, bar - 2, y0 - y1);
      svg += "<title>" + html_text(labels[static_cast<std::size_t>(i)]) + ": " +
             std::to_string(v) + " " + html_text(s.name) + "</title></rect>";
      base += v;
    }
    const int lx = x + bar / 2, ly = top + height + 14;
    // Rotates about the label's own anchor point; the angle is 0 when the label is not turned.
    svg += fmt("<text class=\"label\" x=\"%d\" y=\"%d\" transform=\"rotate(%d %d %d)\" "
               "text-anchor=\"%s\">",
               lx, ly, turn ? 60 : 0, lx, ly, turn ? "start" : "middle");
    svg += html_text(labels[static_cast<std::size_t>(i)]) + "</text>";
  }
  svg += fmt("<line class=\"axisline\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>", left, top + height,
             width - 10, top + height);
  svg += "</svg>";
  return svg;
}

std::string legend(const std::vector<series>& stack) {
  std::string out = "<p class=\"legend\">";
  for (const auto& s : stack) {
    out += "<span class=\"key " + s.css + "\"></span>" + html_text(s.name) + " ";
  }
  return out + "</p>";
}

// Histogram buckets of a width that makes at most 12 of them.
void verify_time_histogram(const std::vector<std::int64_t>& secs, std::vector<std::string>& labels,
                           std::vector<int>& counts) {
  // With no durations, labels and counts stay empty and the chart has no bars.
  if (secs.empty()) return;
  // secs must be sorted ascending, because the last element is taken as the largest.
  const std::int64_t max = secs.back();
  static constexpr std::int64_t kWidths[] = {15, 30, 60, 120, 300, 600, 1800, 3600, 7200, 86400};
  std::int64_t w = kWidths[std::size(kWidths) - 1];
  for (std::int64_t c : kWidths) {
    // Picks the first width that gives fewer than 12 full widths up to max. For max 200 s, 15
    // gives 13 and fails, while 30 gives 6; that makes 7 buckets, 0-30 s through 180-210 s.
    if (max / c < 12) {
      w = c;
      break;
    }
  }
  // The bucket count is capped at 100; it can only grow that large in the 86400 s fallback.
  const std::size_t buckets = static_cast<std::size_t>(std::min<std::int64_t>(max / w + 1, 100));
  counts.assign(buckets, 0);
  for (std::int64_t s : secs) {
    // Negative durations count in the first bucket, and ones past the cap count in the last.
    const std::size_t b = std::min(buckets - 1, static_cast<std::size_t>(std::max<std::int64_t>(s, 0) / w));
    ++counts[b];
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    const auto from = static_cast<long long>(b) * w;
    // Widths of a minute or more are labelled in minutes; bucket 2 at width 120 reads "4-6 min".
    labels.push_back(w >= 60 ? fmt("%lld-%lld min", from / 60, (from + w) / 60)
                             : fmt("%lld-%lld s", from, from + w));
  }
}

std::string_view by_name(period_kind k) {
  switch (k) {
    case period_kind::week: return "week";
    case period_kind::month: return "month";
    // day falls through to the shared return below, which also covers any value outside the enum.
    case period_kind::day: break;
  }
  return "day";
}

}  // namespace

bool valid_date(std::string_view date) { return parse_date(date).has_value(); }

std::string period_of(std::string_view date, period_kind by) {
  const auto c = parse_date(date);
  // An unreadable date is returned unchanged as its own period.
  if (!c) return std::string(date);
  switch (by) {
    case period_kind::day:
      return std::string(date);
    case period_kind::month:
      return std::string(date.substr(0, 7));
    case period_kind::week:
      break;
  }
  const long days = days_from_civil(*c);
  // Maps days since the epoch to an ISO weekday, 1 (Monday) through 7. The inner double modulo
  // keeps negative days in range; day 0 gives (0 + 3) % 7 + 1 = 4, Thursday.
  const long iso_weekday = ((days % 7 + 7) % 7 + 3) % 7 + 1;  // 1970-01-01 was a Thursday
  // An ISO week belongs to the year of its Thursday. 2021-01-01, a Friday, moves back to
  // 2020-12-31, day index 365 of 2020, giving 365 / 7 + 1 = 53 and "2020-W53".
  const long thursday = days + (4 - iso_weekday);
  const civil t = civil_from_days(thursday);
  const long week = (thursday - days_from_civil({t.y, 1, 1})) / 7 + 1;
  return fmt("%04d-W%02ld", t.y, week);
}

std::string_view reason_of(const dialvet::history_entry& e) {
  const std::string& o = e.outcome;
  // Verified and upgraded runs have no reason, so an empty view is returned.
  if (o == "verified" || o == "long-distance" || o == "zone") return {};
  if (o == "busy") return "busy";
  if (o == "no-connect") return "no_answer";
  if (o == "wrong-password") return "wrong_password";
  if (o == "nocall") return "lists";
  if (o == "other-caller" || o == "user-file") return "other_caller";
  if (o == "hours") return "hours";
  return "other";
}

report make_report(std::string_view history, const filter& f, period_kind by, std::string source) {
  report r;
  r.source = std::move(source);
  r.by = by;
  r.total.period = "total";
  // std::map keeps keys in order, and the zero-padded day, month and week keys sort
  // chronologically.
  std::map<std::string, period_counts> periods;
  long line_no = 0;
  std::size_t pos = 0;
  while (pos < history.size()) {
    std::size_t end = history.find('\n', pos);
    if (end == std::string_view::npos) end = history.size();
    const std::string_view line = history.substr(pos, end - pos);
    // After the last line pos passes the end, so a trailing newline adds no extra empty line.
    pos = end + 1;
    // Counts every line, blank ones too, so skipped entries point at their line in the file.
    ++line_no;
    // Lines of only blanks, tabs or carriage returns are ignored and not reported as skipped.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    std::string error;
    const auto e = dialvet::parse_history_line(line, error);
    if (!e) {
      r.skipped.push_back({line_no, error});
      continue;
    }
    // A time shorter than ten characters yields a shorter string, which valid_date rejects.
    const std::string date = e->time.substr(0, 10);
    if (!valid_date(date)) {
      r.skipped.push_back({line_no, "\"time\" is not a real date"});
      continue;
    }
    // Plain string comparison is date order here, because both sides have been checked as
    // YYYY-MM-DD.
    if (!f.since.empty() && date < f.since) continue;
    if (!f.until.empty() && date > f.until) continue;
    if (f.node && e->node != *f.node) continue;
    const std::string p = period_of(date, by);
    auto& counts = periods[p];
    counts.period = p;
    count(counts, *e);
    count(r.total, *e);
    if (e->outcome == "verified") r.verify_seconds.push_back(e->seconds);
    for (const auto& d : e->dials) {
      // Reads the hour from characters 11 and 12 of the dial time. A short time, or a first digit
      // outside 0..2, gives -1, and hours 24..29 are dropped by the next check.
      const int hour = d.time.size() >= 13 && d.time[11] >= '0' && d.time[11] <= '2' &&
                               d.time[12] >= '0' && d.time[12] <= '9'
                           ? (d.time[11] - '0') * 10 + (d.time[12] - '0')
                           : -1;
      if (hour < 0 || hour > 23) continue;
      auto& h = r.hours[static_cast<std::size_t>(hour)];
      if (d.result == "connect") {
        ++h.connect;
      } else if (d.result == "busy") {
        ++h.busy;
      } else if (d.result == "no-connect" || d.result == "no-carrier" ||
                 d.result == "no-answer" || d.result == "no-result") {
        ++h.no_connect;
      } else if (d.result != "local") {
        ++h.other;
      }
    }
  }
  for (auto& [name, c] : periods) r.periods.push_back(c);
  // Sorted so verify_time_histogram can take the last element as the largest.
  std::sort(r.verify_seconds.begin(), r.verify_seconds.end());
  return r;
}

std::string render_text(const report& r, int width) {
  std::string out = "Verification history " + r.source + ", by " + std::string(by_name(r.by)) + "\n\n";
  out += fmt("%-10s %7s %8s %8s %6s %5s %6s %6s %5s %6s %5s %5s\n", "Period", "Callers", "Verified",
             "Upgraded", "Failed", "Busy", "NoAns", "Passwd", "Lists", "Caller", "Hours", "Other");
  // Reason columns print in reasons' index order, 0 through 6.
  auto row = [&](const period_counts& p) {
    return fmt("%-10s %7d %8d %8d %6d %5d %6d %6d %5d %6d %5d %5d", p.period.c_str(), p.callers,
               p.verified, p.upgraded, p.failed, p.reasons[0], p.reasons[1], p.reasons[2],
               p.reasons[3], p.reasons[4], p.reasons[5], p.reasons[6]);
  };
  int max = 1;
  for (const auto& p : r.periods) max = std::max(max, p.callers);
  for (const auto& p : r.periods) {
    // The bar: "#" verified, "+" upgraded, "-" failed, scaled to the busiest period.
    auto cells = [&](int v) { return (v * width + max - 1) / max; };
    out += row(p) + "  " + std::string(static_cast<std::size_t>(cells(p.verified)), '#') +
           std::string(static_cast<std::size_t>(cells(p.upgraded)), '+') +
           std::string(static_cast<std::size_t>(cells(p.failed)), '-') + "\n";
  }
  out += row(r.total) + "\n";
  // The total row is still printed, with zeros.
  if (r.periods.empty()) out += "\nNo runs in the history for the period asked.\n";
  out += "\nBar: # verified  + upgraded without a call  - failed\n";
  if (!r.skipped.empty()) out += fmt("%zu line(s) of the history could not be read.\n", r.skipped.size());
  return out;
}

std::string render_json(const report& r) {
  auto counts = [](const period_counts& p) {
    std::string s = "{\"period\":" + json_string(p.period) + fmt(",\"callers\":%d,\"verified\":%d,"
                                                                "\"upgraded\":%d,\"failed\":%d,\"reasons\":{",
                                                                p.callers, p.verified, p.upgraded, p.failed);
    // The reason keys follow reason_names order, so the JSON and the counts array line up by
    // index.
    for (std::size_t i = 0; i < reason_names.size(); ++i) {
      if (i > 0) s += ',';
      s += json_string(reason_names[i]) + ":" + std::to_string(p.reasons[i]);
    }
    return s + "}}";
  };
  std::string out = "{\"source\":" + json_string(r.source) + ",\"by\":" + json_string(by_name(r.by)) +
                    ",\"periods\":[";
  for (std::size_t i = 0; i < r.periods.size(); ++i) {
    if (i > 0) out += ',';
    out += counts(r.periods[i]);
  }
  out += "],\"total\":" + counts(r.total) + ",\"dial_hours\":[";
  // All 24 hours are written, including those with no dials.
  for (std::size_t h = 0; h < r.hours.size(); ++h) {
    if (h > 0) out += ',';
    const auto& c = r.hours[h];
    out += fmt("{\"hour\":%zu,\"connect\":%d,\"busy\":%d,\"no_connect\":%d,\"other\":%d}", h, c.connect,
               c.busy, c.no_connect, c.other);
  }
  out += "],\"verify_seconds\":[";
  for (std::size_t i = 0; i < r.verify_seconds.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(r.verify_seconds[i]);
  }
  out += "],\"skipped_lines\":[";
  for (std::size_t i = 0; i < r.skipped.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt("{\"line\":%ld,\"reason\":", r.skipped[i].line) + json_string(r.skipped[i].reason) + "}";
  }
  return out + "]}\n";
}

std::string render_html(const report& r) {
  std::vector<std::string> labels;
  std::vector<series> outcomes = {{"verified", "verified", {}}, {"upgraded", "upgraded", {}},
                                  {"failed", "failed", {}}};
  for (const auto& p : r.periods) {
    labels.push_back(p.period);
    outcomes[0].values.push_back(p.verified);
    outcomes[1].values.push_back(p.upgraded);
    outcomes[2].values.push_back(p.failed);
  }
  std::vector<std::string> hour_labels;
  std::vector<series> dials = {{"connect", "verified", {}}, {"busy", "busy", {}},
                               {"no connect", "failed", {}}, {"other", "other", {}}};
  for (std::size_t h = 0; h < r.hours.size(); ++h) {
    hour_labels.push_back(fmt("%02zu", h));
    dials[0].values.push_back(r.hours[h].connect);
    dials[1].values.push_back(r.hours[h].busy);
    dials[2].values.push_back(r.hours[h].no_connect);
    dials[3].values.push_back(r.hours[h].other);
  }
  std::vector<std::string> time_labels;
  std::vector<int> time_counts;
  // Needs verify_seconds sorted, which make_report guarantees.
  verify_time_histogram(r.verify_seconds, time_labels, time_counts);
  const std::vector<series> times = {{"verified runs", "verified", time_counts}};

  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Dialvet verification history</title><style>"
      "body{font-family:sans-serif;margin:2em;color:#222}"
      "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:right;border-bottom:1px solid #ddd}"
      "th:first-child,td:first-child{text-align:left}"
      ".grid{stroke:#ddd}.axisline{stroke:#444}.axis,.label{font-size:10px;fill:#444}"
      ".verified{fill:#2e7d32;background:#2e7d32}.upgraded{fill:#1565c0;background:#1565c0}"
      ".failed{fill:#c62828;background:#c62828}.busy{fill:#ef6c00;background:#ef6c00}"
      ".other{fill:#757575;background:#757575}"
      ".key{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px}"
      "</style></head><body>\n";
  out += "<h1>Dialvet verification history</h1>\n<p>" + html_text(r.source) + ", by " +
         std::string(by_name(r.by)) + fmt(": %d callers, %d verified, %d upgraded, %d failed.</p>\n",
                                          r.total.callers, r.total.verified, r.total.upgraded,
                                          r.total.failed);
  out += "<h2>Outcomes per " + std::string(by_name(r.by)) + "</h2>\n" + legend(outcomes) +
         bar_chart("outcomes", "Outcomes per period", labels, outcomes) + "\n";
  out += "<h2>Dial results by hour of day</h2>\n" + legend(dials) +
         bar_chart("dial-hours", "Dial results by hour of day", hour_labels, dials) + "\n";
  out += "<h2>Time from entry to verification</h2>\n" +
         bar_chart("verify-times", "Time from entry to verification", time_labels, times) + "\n";
  out += "<h2>Table</h2>\n<table><tr><th>Period</th><th>Callers</th><th>Verified</th><th>Upgraded</th>"
         "<th>Failed</th>";
  // The header columns come from reason_names, while the rows below print the reasons array in
  // index order.
  for (auto n : reason_names) out += "<th>" + html_text(n) + "</th>";
  out += "</tr>\n";
  auto row = [&](const period_counts& p) {
    std::string s = "<tr><td>" + html_text(p.period) + "</td>" +
                    fmt("<td>%d</td><td>%d</td><td>%d</td><td>%d</td>", p.callers, p.verified,
                        p.upgraded, p.failed);
    for (int v : p.reasons) s += "<td>" + std::to_string(v) + "</td>";
    return s + "</tr>\n";
  };
  for (const auto& p : r.periods) out += row(p);
  out += row(r.total) + "</table>\n";
  if (!r.skipped.empty()) out += fmt("<p>%zu line(s) of the history could not be read.</p>\n", r.skipped.size());
  out += "</body></html>\n";
  return out;
}

namespace {

constexpr std::string_view kUsage =
    "Usage: dvreport [DIRECTORY|FILE] [--by day|week|month] [--since YYYY-MM-DD]\n"
    "                [--until YYYY-MM-DD] [--node N] [--json] [--html FILE]\n"
    "       dvreport --help | --version\n";

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Returns 0 after help, version or a report; 2 after a usage error, with the reason and the usage
// text added to err; and 1 when the history cannot be read or the page cannot be written.
int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
  std::string where = ".";
  bool where_given = false;
  filter f;
  period_kind by = period_kind::day;
  bool json = false;
  std::string html;
  auto usage = [&](const std::string& why) {
    err += "dvreport: " + why + "\n" + std::string(kUsage);
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      // Returns false without consuming anything when the option is the last argument.
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      out += kUsage;
      return 0;
    } else if (a == "--version") {
      out += std::string("dvreport ") + dialvet::project_version + "\n";
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--html") {
      if (!value(html) || html.empty()) return usage("--html needs a file name");
    } else if (a == "--since" || a == "--until") {
      // The conditional picks which filter member receives the date.
      if (!value(v) || !valid_date(v)) return usage(a + " needs a date YYYY-MM-DD");
      (a == "--since" ? f.since : f.until) = v;
    } else if (a == "--node") {
      // At most five digits, so std::stoi cannot overflow.
      if (!value(v) || v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) {
        return usage("--node needs a node number");
      }
      f.node = std::stoi(v);
    } else if (a == "--by") {
      if (!value(v)) return usage("--by needs day, week or month");
      if (v == "day") by = period_kind::day;
      else if (v == "week") by = period_kind::week;
      else if (v == "month") by = period_kind::month;
      else return usage("--by needs day, week or month, not \"" + v + "\"");
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage("unknown option \"" + a + "\"");
    } else if (where_given) {
      return usage("one history at a time");
    } else {
      where = a;
      where_given = true;
    }
  }
  // Both values were validated as dates, so string order is date order.
  if (!f.since.empty() && !f.until.empty() && f.since > f.until) {
    return usage("--since is after --until");
  }
  // A directory names where the history lives; anything else is read as the history file itself.
  const std::string path = is_directory(where) ? dialvet::resolve_path(where, kHistoryName) : where;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err += "dvreport: cannot read the history " + path + ": " + std::strerror(errno) + "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // bad is set only by a read error, not by reaching the end of the file.
  if (in.bad()) {
    err += "dvreport: cannot read the history " + path + "\n";
    return 1;
  }
  // The path actually read becomes the source named in every output.
  const report r = make_report(text.str(), f, by, path);
  for (const auto& s : r.skipped) {
    err += "dvreport: " + path + " line " + std::to_string(s.line) + ": " + s.reason + " (skipped)\n";
  }
  // The page is written before anything goes to out, so a write failure returns 1 with out left
  // empty.
  if (!html.empty()) {
    const std::string page = render_html(r);
    std::ofstream o(html, std::ios::binary | std::ios::trunc);
    o.write(page.data(), static_cast<std::streamsize>(page.size()));
    o.close();
    // Checked after close, so a failed final flush also counts as a failure.
    if (!o) {
      err += "dvreport: cannot write the page " + html + "\n";
      return 1;
    }
  }
  out += json ? render_json(r) : render_text(r);
  return 0;
}

}  // namespace dvreport
