/*
 * Turns the rules text into an OUTSIDE prefix, DIAL and HOURS rule lists and a user-file flag, and
 * answers questions about them: which digits to dial, whether a call-back is allowed at a local
 * moment, and the next moment that is. parse walks the text line by line; it records each unusable
 * line in errors and keeps the rest. dial_digits and allows both rank selectors (pattern 2, class
 * 1, ALL 0) so the most specific matching rules decide. Templates are tried on a dummy number at
 * parse time, so dial_digits can fill them later. Moments are a weekday and a minute since
 * midnight, as given by local_moment_at.
 */
#include "door/dial_rules.h"

#include <ctime>

namespace dialvet {
namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr int kDaysPerWeek = 7;
// Bits 0 to 6, one per weekday, bit 0 Sunday, as in hours_rule::days.
constexpr std::uint8_t kAllDays = 0x7F;

// Indexed like tm_wday, 0 Sunday; parse_day matches only the first three letters of each name.
constexpr std::string_view kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

struct class_word {
  std::string_view word;
  number_class cls;
};
constexpr class_word kClassWords[] = {
    {"local", number_class::local},
    {"same-area", number_class::same_area},
    {"other-area", number_class::other_area},
    {"zone", number_class::zone},
};

// Folds only A to Z, so code page characters compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Characters a dial string may hold besides the placeholders: digits and
// the Hayes dial modifiers that cannot leave the dial command.
bool dial_char(char c) {
  if (phone_number::digit(c)) return true;
  switch (c) {
    case ',': case '*': case '#': case 'W': case 'w': case 'P': case 'p':
    case 'T': case 't': case '@': case '!':
      return true;
    default:
      return false;
  }
}

// Used for the OUTSIDE prefix, which therefore can carry no placeholder.
bool valid_dial_text(std::string_view s) {
  for (char c : s) {
    if (!dial_char(c)) return false;
  }
  return true;
}

constexpr std::string_view kArea = "{AAA}";
constexpr std::string_view kExchange = "{EEE}";
constexpr std::string_view kLine = "{NNNN}";

// Fills the placeholders; nullopt when the template holds anything else
// than placeholders and dial characters.
std::optional<std::string> fill_template(std::string_view t, const phone_number& n) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::string_view rest = t.substr(i);
    if (rest.substr(0, kArea.size()) == kArea) {
      out += n.area();
      i += kArea.size();
    } else if (rest.substr(0, kExchange.size()) == kExchange) {
      out += n.exchange();
      i += kExchange.size();
    } else if (rest.substr(0, kLine.size()) == kLine) {
      out += n.line();
      i += kLine.size();
    } else if (dial_char(t[i])) {
      out += t[i++];
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A pattern: "(" then digits or X up to one of the three forms' lengths,
// with ")" and "-" in their places.
bool valid_pattern(std::string_view p) {
  if (p.size() != 5 && p.size() != 8 && p.size() != phone_number::length) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (i == 0) {
      if (c != '(') return false;
    } else if (i == 4) {
      if (c != ')') return false;
    } else if (i == 8) {
      if (c != '-') return false;
    } else if (!phone_number::digit(c) && c != 'X' && c != 'x') {
      return false;
    }
  }
  return true;
}

// ALL and the class words are tried before a pattern, in any case, so a word such as "Local" is a
// class and never a pattern.
std::optional<rule_selector> parse_selector(std::string_view w) {
  rule_selector s;
  if (same_word(w, "all")) return s;
  for (const auto& cw : kClassWords) {
    if (same_word(w, cw.word)) {
      s.what = rule_selector::kind::number_class;
      s.cls = cw.cls;
      return s;
    }
  }
  if (!valid_pattern(w)) return std::nullopt;
  s.what = rule_selector::kind::pattern;
  s.pattern = std::string(w);
  return s;
}

std::optional<int> parse_day(std::string_view w) {
  for (int d = 0; d < kDaysPerWeek; ++d) {
    if (same_word(w, kDayNames[d].substr(0, 3))) return d;
  }
  return std::nullopt;
}

// Items are split at commas, and a range walks forward with wrap-around: FRI-MON sets bits 5, 6, 0
// and 1, and MON-MON sets Monday alone. An empty item, as in "SAT,", fails parse_day, so the whole
// word is refused.
std::optional<std::uint8_t> parse_days(std::string_view w) {
  if (same_word(w, "daily")) return kAllDays;
  std::uint8_t days = 0;
  std::size_t pos = 0;
  while (pos <= w.size()) {
    std::size_t comma = w.find(',', pos);
    if (comma == std::string_view::npos) comma = w.size();
    const std::string_view item = w.substr(pos, comma - pos);
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      const auto d = parse_day(item);
      if (!d) return std::nullopt;
      days |= static_cast<std::uint8_t>(1u << *d);
    } else {
      const auto a = parse_day(item.substr(0, dash));
      const auto b = parse_day(item.substr(dash + 1));
      if (!a || !b) return std::nullopt;
      for (int d = *a;; d = (d + 1) % kDaysPerWeek) {
        days |= static_cast<std::uint8_t>(1u << d);
        if (d == *b) break;
      }
    }
    pos = comma + 1;
  }
  return days;
}

// HH:MM, 00:00 .. 24:00; minutes since midnight.
std::optional<int> parse_time(std::string_view w) {
  if (w.size() != 5 || w[2] != ':') return std::nullopt;
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (!phone_number::digit(w[i])) return std::nullopt;
  }
  const int h = (w[0] - '0') * 10 + (w[1] - '0');
  const int m = (w[3] - '0') * 10 + (w[4] - '0');
  if (m > 59 || h > 24 || (h == 24 && m != 0)) return std::nullopt;
  return h * 60 + m;
}

// A window's two ends, HH:MM-HH:MM, as minutes since midnight; the start
// may not be 24:00.
struct window_ends {
  int from;
  int to;
};

// The word is split at its first dash; "22:00-06:00" gives from 1320 and to 360.
std::optional<window_ends> parse_window(std::string_view w) {
  const auto dash = w.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<int> from = parse_time(w.substr(0, dash));
  if (!from || *from >= kMinutesPerDay) return std::nullopt;
  const std::optional<int> to = parse_time(w.substr(dash + 1));
  if (!to) return std::nullopt;
  return window_ends{*from, *to};
}

bool day_set(std::uint8_t days, int weekday) { return (days >> weekday) & 1u; }

// In the wrap case the morning part belongs to the day before. For FRI 22:00-06:00, Saturday 03:00
// (weekday 6, minute 180) passes because weekday 5 is set and 180 < 360. An end of 1440 makes the
// same-day test cover the day to its last minute.
bool in_window(const hours_rule& r, local_moment t) {
  if (r.from == r.to) return day_set(r.days, t.weekday);
  if (r.from < r.to) return day_set(r.days, t.weekday) && t.minute >= r.from && t.minute < r.to;
  // Past midnight: the evening of a listed day and the morning after it.
  if (day_set(r.days, t.weekday) && t.minute >= r.from) return true;
  return day_set(r.days, (t.weekday + kDaysPerWeek - 1) % kDaysPerWeek) && t.minute < r.to;
}

// How specific a selector is: patterns above classes above ALL.
int rank(const rule_selector& s) {
  switch (s.what) {
    case rule_selector::kind::pattern:
      return 2;
    case rule_selector::kind::number_class:
      return 1;
    case rule_selector::kind::all:
      break;
  }
  return 0;
}

}  // namespace

// Words are views into `line`, so the caller must keep that text alive while they are used.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) words.push_back(line.substr(start, pos - start));
  }
  return words;
}

std::string_view class_name(number_class c) {
  for (const auto& cw : kClassWords) {
    if (cw.cls == c) return cw.word;
  }
  return "local";
}

// Zone is tested first, so a zone number counts as zone even when it is also long distance.
number_class classify(const phone_number& number, bool long_distance, bool zone,
                      std::string_view board_area) {
  if (zone) return number_class::zone;
  if (!long_distance) return number_class::local;
  return number.area() == board_area ? number_class::same_area : number_class::other_area;
}

// When localtime_r fails the result is the default moment, Sunday at minute 0.
local_moment local_moment_at(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  return {tm.tm_wday, tm.tm_hour * 60 + tm.tm_min};
}

// The double modulo brings any int into 0..6; -1 gives 6, "Saturday".
std::string_view weekday_name(int weekday) {
  return kDayNames[static_cast<std::size_t>(((weekday % kDaysPerWeek) + kDaysPerWeek) % kDaysPerWeek)];
}

// A pattern is compared with the same-length prefix of the number's text, so "(9XX)" looks only at
// the first five characters of "(914)555-1234".
bool rule_selector::matches(const phone_number& number, number_class c) const {
  switch (what) {
    case kind::all:
      return true;
    case kind::number_class:
      return cls == c;
    case kind::pattern:
      return pattern_matches_text(pattern, number.text().substr(0, pattern.size()), true);
  }
  return false;
}

// With board area 714: (213)555-1234 gives "1213" then the local digits; the same number as a zone
// call gives "1" then the local digits, because zone wins over the area check; and (714)555-1234
// gives the local digits alone.
std::string fixed_dial_digits(const phone_number& number, bool zone_call,
                              std::string_view board_area) {
  const std::string_view area = number.area();
  const bool same_area = area == board_area;
  std::string s;
  if (!same_area && !zone_call) {
    s += '1';
    s += area;
  } else if (zone_call) {
    s += '1';
  }
  s += number.local_digits();
  return s;
}

// Ranks are tried from 2 down to 0, and within a rank the first matching rule in file order wins.
// The outside prefix comes first whether a rule or the fixed form supplies the rest.
std::string dial_rules::dial_digits(const phone_number& number, number_class c, bool zone_call,
                                    std::string_view board_area) const {
  const dial_rule* chosen = nullptr;
  for (int want = 2; want >= 0 && chosen == nullptr; --want) {
    for (const auto& r : dial_) {
      if (rank(r.selector) == want && r.selector.matches(number, c)) {
        chosen = &r;
        break;
      }
    }
  }
  std::string s = outside_;
  if (chosen == nullptr) {
    s += fixed_dial_digits(number, zone_call, board_area);
  } else {
    // Checked when the file was read; the number is dialable.
    s += fill_template(chosen->number_template, number).value_or(std::string());
  }
  return s;
}

// The first pass finds the highest rank among the matching HOURS rules, and without any match
// every moment is allowed. In the second pass, only windows of that rank count, so one matching
// pattern rule overrides every class and ALL window, even one that would allow the moment.
bool dial_rules::allows(const phone_number& number, number_class c, local_moment when) const {
  int best = -1;
  for (const auto& r : hours_) {
    if (r.selector.matches(number, c) && rank(r.selector) > best) best = rank(r.selector);
  }
  if (best < 0) return true;
  for (const auto& r : hours_) {
    if (rank(r.selector) == best && r.selector.matches(number, c) && in_window(r, when)) {
      return true;
    }
  }
  return false;
}

// Steps one minute at a time from the minute after `when`, rolling into the next weekday at
// midnight, for up to a full week. Each step calls allows, which scans the hours rules twice.
std::optional<local_moment> dial_rules::next_allowed(const phone_number& number, number_class c,
                                                     local_moment when) const {
  local_moment t = when;
  for (int step = 0; step < kDaysPerWeek * kMinutesPerDay; ++step) {
    if (++t.minute == kMinutesPerDay) {
      t.minute = 0;
      t.weekday = (t.weekday + 1) % kDaysPerWeek;
    }
    if (allows(number, c, t)) return t;
  }
  return std::nullopt;
}

// present_ is set even for empty text, so an empty file still counts as read. line_no counts blank
// and comment lines as well, so reported numbers match the file's own lines.
dial_rules dial_rules::parse(std::string_view text, std::vector<rules_error>& errors) {
  dial_rules r;
  r.present_ = true;
  if (const auto eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (const auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto words = split_words(line);
    if (words.empty()) continue;
    // Each error carries the current line number; the caller then skips the line with continue.
    auto fail = [&](std::string reason) { errors.push_back({line_no, std::move(reason)}); };
    const std::string_view key = words[0];
    if (same_word(key, "OUTSIDE")) {
      if (words.size() != 2 || !valid_dial_text(words[1])) {
        fail("OUTSIDE takes one prefix of dial characters (0-9 , * # W P T @ !)");
        continue;
      }
      // A later OUTSIDE line replaces an earlier one, and the same holds for USERFILE.
      r.outside_ = std::string(words[1]);
    } else if (same_word(key, "DIAL")) {
      if (words.size() != 3) {
        fail("DIAL takes a selector and a template");
        continue;
      }
      const auto sel = parse_selector(words[1]);
      if (!sel) {
        fail("unknown selector \"" + std::string(words[1]) + "\"");
        continue;
      }
      // Only the template's characters decide its validity, so any well-formed number serves for
      // the trial fill.
      if (!fill_template(words[2], phone_number("(000)000-0000"))) {
        fail("template may hold only {AAA} {EEE} {NNNN} and dial characters");
        continue;
      }
      // DIAL rules keep file order, which decides the winner among rules of the same rank.
      r.dial_.push_back({*sel, std::string(words[2])});
    } else if (same_word(key, "HOURS")) {
      if (words.size() < 4) {
        fail("HOURS takes a selector, days and at least one HH:MM-HH:MM window");
        continue;
      }
      const auto sel = parse_selector(words[1]);
      if (!sel) {
        fail("unknown selector \"" + std::string(words[1]) + "\"");
        continue;
      }
      // DAYS WINDOW [WINDOW ...] [DAYS WINDOW ...]: a word with ':' is a window.
      std::vector<hours_rule> windows;
      std::optional<std::uint8_t> days;
      bool days_have_window = true;
      std::string reason;
      for (std::size_t i = 2; i < words.size() && reason.empty(); ++i) {
        const std::string_view w = words[i];
        if (w.find(':') == std::string_view::npos) {
          if (!days_have_window) reason = "days without a window";
          days = parse_days(w);
          days_have_window = false;
          if (!days) reason = "days must be SUN..SAT, ranges such as MON-FRI, lists, or DAILY";
          continue;
        }
        const std::optional<window_ends> ends = parse_window(w);
        if (!days) {
          reason = "a window needs days before it";
        } else if (!ends) {
          reason = "a window is HH:MM-HH:MM, from 00:00 to 24:00";
        } else {
          windows.push_back({*sel, *days, ends->from, ends->to});
          days_have_window = true;
        }
      }
      // Catches days left at the end of the line with no window after them.
      if (reason.empty() && !days_have_window) reason = "days without a window";
      if (!reason.empty()) {
        fail(reason);
        continue;
      }
      r.hours_.insert(r.hours_.end(), windows.begin(), windows.end());
    } else if (same_word(key, "USERFILE")) {
      if (words.size() == 2 && same_word(words[1], "REFUSE")) {
        r.refuse_user_file_ = true;
      } else if (words.size() == 2 && same_word(words[1], "ALLOW")) {
        r.refuse_user_file_ = false;
      } else {
        fail("USERFILE takes REFUSE or ALLOW");
      }
    } else {
      fail("unknown keyword \"" + std::string(key) + "\"");
    }
  }
  return r;
}

}  // namespace dialvet
