/*
 * Reads and rewrites a node's dial rules file while keeping every line the form does not own.
 * parse splits the text into lines and tags a line as an OUTSIDE, USERFILE, DIAL or HOURS slot
 * only when the door's own parser accepts it and its value fits the form; it also collects the
 * values. text rebuilds the file from those lines with new values, keeping comments, dropping
 * repeated slots and appending values that had no line. The check functions validate one field by
 * wrapping it in a rule line for the door's parser, and rules_file_name finds the rules file
 * beside a configuration file, falling back to a case-insensitive match.
 */
#include "config/rules_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/dial_rules.h"

namespace dvconfig {
namespace {

constexpr const char* dos_line_end = "\r\n";
constexpr char dos_end_of_file = '\x1A';
constexpr std::size_t keyword_column = 9;    // where the selector starts
constexpr std::size_t selector_column = 12;  // width of the selector's column

constexpr const char* comment_refused = "a ; would start a comment here";

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_word(std::string_view w) {
  std::string s(w);
  for (char& c : s) c = upper(c);
  return s;
}

// The form's row of a selector word, rules_rows when it has none (a pattern).
std::size_t row_of(std::string_view selector) {
  const std::string s = upper_word(selector);
  for (std::size_t r = 0; r < rules_rows; ++r) {
    if (s == rules_row_selectors[r]) return r;
  }
  return rules_rows;
}

// The door's verdict on one line of a rules file: empty, or its reason.
std::string door_verdict(const std::string& line) {
  // Only the first reason is kept; the parsed rules themselves are discarded.
  std::vector<dialvet::rules_error> errors;
  (void)dialvet::dial_rules::parse(line, errors);
  return errors.empty() ? std::string() : errors.front().reason;
}

// Pads to width but always leaves at least one space after the word, so a word of 9 or more
// letters still stays apart from the next.
std::string padded(std::string_view word, std::size_t width) {
  std::string s(word);
  s.resize(std::max(width, s.size() + 1), ' ');
  return s;
}

// For example, rule_line("DIAL", "ALL", "555") gives DIAL plus 5 spaces, ALL plus 9 spaces, then
// 555. An empty selector drops its column entirely.
std::string rule_line(std::string_view keyword, std::string_view selector, std::string_view value) {
  std::string s = padded(keyword, keyword_column);
  if (!selector.empty()) s += padded(selector, selector_column);
  s += value;
  return s;
}

// Empty input counts as valid. A semicolon is refused before the door's parser sees the line,
// because the parser would take it as the start of a comment.
std::string check_field(const std::string& text, const std::string& line) {
  if (text.empty()) return {};
  if (text.find(';') != std::string::npos) return comment_refused;
  return door_verdict(line);
}

}  // namespace

rules_document rules_document::parse(std::string_view text) {
  rules_document doc;
  // Everything from the first DOS end-of-file byte onward is ignored.
  if (const auto eof = text.find(dos_end_of_file); eof != std::string_view::npos) {
    text = text.substr(0, eof);
  }
  // dial_seen marks a row whose DIAL value has been taken. dial_kept marks a row whose first DIAL
  // line was too long for the form; from then on, every DIAL line for that row stays as it is.
  std::array<bool, rules_rows> dial_seen{};
  std::array<bool, rules_rows> dial_kept{};  // the row's first DIAL line is not the form's
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line l;
    l.text = std::string(text.substr(pos, end - pos));
    pos = end + 1;
    // The trailing carriage return is stripped so both DOS and Unix line ends parse; text always
    // writes CR LF.
    if (!l.text.empty() && l.text.back() == '\r') l.text.pop_back();
    const std::size_t semi = l.text.find(';');
    const std::string code = l.text.substr(0, semi);
    const auto words = dialvet::split_words(code);
    // Only the code before a semicolon is judged, and only when the door's parser finds no error
    // in it. A rejected line stays kept, unchanged.
    if (!words.empty() && door_verdict(code).empty()) {
      const std::string key = upper_word(words[0]);
      const std::size_t row = words.size() > 1 ? row_of(words[1]) : rules_rows;
      if (key == "OUTSIDE" && words[1].size() <= rules_prefix_capacity) {
        l.slot = slot_kind::outside;
        doc.values_.outside = std::string(words[1]);
      } else if (key == "USERFILE") {
        l.slot = slot_kind::user_file;
        doc.values_.refuse_user_file = upper_word(words[1]) == "REFUSE" ? 1 : 0;
      } else if (key == "DIAL" && row < rules_rows && !dial_kept[row]) {
        // The first DIAL line of a row decides what happens. If its template is too long, the row
        // is left alone; otherwise the template becomes the value, and later DIAL lines for that
        // row also become dial slots, which text then drops as repeats.
        if (!dial_seen[row] && words[2].size() > rules_template_capacity) {
          dial_kept[row] = true;
        } else {
          l.slot = slot_kind::dial;
          l.row = row;
          if (!dial_seen[row]) doc.values_.dial[row] = std::string(words[2]);
          dial_seen[row] = true;
        }
      } else if (key == "HOURS" && row < rules_rows) {
        // HOURS lines for one row add up. The words after the selector are joined with single
        // spaces onto what earlier lines gave, so lines giving 8-12 and 14-18 yield "8-12 14-18".
        // A line that would push the total past rules_hours_capacity stays kept.
        std::string joined = doc.values_.hours[row];
        for (std::size_t i = 2; i < words.size(); ++i) {
          if (!joined.empty()) joined += ' ';
          joined += words[i];
        }
        if (joined.size() <= rules_hours_capacity) {
          l.slot = slot_kind::hours;
          l.row = row;
          doc.values_.hours[row] = joined;
        }
      }
    }
    // Comments are split off only for slot lines. The semicolon's column is recorded so text can
    // put the comment back at the same place.
    if (l.slot != slot_kind::kept && semi != std::string::npos) {
      l.code_width = semi;
      l.comment = l.text.substr(semi);
    }
    doc.lines_.push_back(std::move(l));
  }
  return doc;
}

// Returns true when no earlier line has the same slot and row; text asks this only for slot lines.
bool rules_document::first_of(std::size_t index) const {
  const line& l = lines_[index];
  for (std::size_t i = 0; i < index; ++i) {
    if (lines_[i].slot == l.slot && lines_[i].row == l.row) return false;
  }
  return true;
}

// Builds a slot's line from v. An empty value gives an empty string, which text leaves out unless
// a comment keeps the line. USERFILE always gives ALLOW or REFUSE.
std::string rules_document::value_line(const line& l, const rules_values& v) const {
  switch (l.slot) {
    case slot_kind::outside:
      return v.outside.empty() ? std::string() : rule_line("OUTSIDE", "", v.outside);
    case slot_kind::user_file:
      return rule_line("USERFILE", "", v.refuse_user_file != 0 ? "REFUSE" : "ALLOW");
    case slot_kind::dial:
      return v.dial[l.row].empty() ? std::string()
                                   : rule_line("DIAL", rules_row_selectors[l.row], v.dial[l.row]);
    case slot_kind::hours:
      return v.hours[l.row].empty()
                 ? std::string()
                 : rule_line("HOURS", rules_row_selectors[l.row], v.hours[l.row]);
    case slot_kind::kept:
      break;
  }
  return l.text;
}

std::string rules_document::text(const rules_values& v) const {
  std::string out;
  auto add = [&out](const std::string& s) {
    out += s;
    out += dos_line_end;
  };
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const line& l = lines_[i];
    if (l.slot == slot_kind::kept) {
      add(l.text);
      continue;
    }
    // Only the first line of each slot carries the value; repeats shrink to their comment or
    // vanish. Code before a comment is padded to its old width, so a comment that was at column 20
    // stays there, while a longer line gets one space before it.
    std::string s = first_of(i) ? value_line(l, v) : std::string();
    if (!l.comment.empty()) {
      if (!s.empty()) s.resize(std::max(l.code_width, s.size() + 1), ' ');
      s += l.comment;
    }
    if (!s.empty()) add(s);
  }
  // Values that had no line of their own yet.
  auto has = [this](slot_kind k, std::size_t row) {
    for (const line& l : lines_) {
      if (l.slot == k && l.row == row) return true;
    }
    return false;
  };
  // Missing values are appended in a fixed order: OUTSIDE, each DIAL row, each HOURS row, and last
  // USERFILE, which is written only when it is REFUSE. OUTSIDE and USERFILE are looked up at row
  // 0.
  line fresh;
  fresh.slot = slot_kind::outside;
  if (!has(slot_kind::outside, 0) && !v.outside.empty()) add(value_line(fresh, v));
  for (slot_kind k : {slot_kind::dial, slot_kind::hours}) {
    for (std::size_t r = 0; r < rules_rows; ++r) {
      fresh.slot = k;
      fresh.row = r;
      const std::string s = value_line(fresh, v);
      if (!has(k, r) && !s.empty()) add(s);
    }
  }
  fresh.slot = slot_kind::user_file;
  fresh.row = 0;
  if (!has(slot_kind::user_file, 0) && v.refuse_user_file != 0) add(value_line(fresh, v));
  return out;
}

// The prefix is checked as an OUTSIDE line; the DIAL and HOURS checks below use the selector ALL
// the same way.
std::string check_outside(const std::string& prefix) {
  return check_field(prefix, "OUTSIDE " + prefix);
}

std::string check_dial_template(const std::string& number_template) {
  return check_field(number_template, "DIAL ALL " + number_template);
}

std::string check_hours(const std::string& hours) {
  return check_field(hours, "HOURS ALL " + hours);
}

// Replaces the extension of the last path component with .RUL, so NODE1.CFG becomes NODE1.RUL and
// dir.d/NODE becomes dir.d/NODE.RUL, because a dot before the last slash is ignored. When that
// name does not exist, the directory is scanned for entries equal to it ignoring case. Exactly one
// match is used; otherwise the .RUL name is returned.
std::string rules_file_name(const std::string& config_name) {
  namespace fs = std::filesystem;
  std::string name = config_name;
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  name += ".RUL";
  std::error_code ec;
  if (fs::exists(name, ec)) return name;
  const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string base = upper_word(slash == std::string::npos ? name : name.substr(slash + 1));
  std::string found;
  int matches = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (upper_word(entry) == base) {
      found = entry;
      ++matches;
    }
  }
  if (matches != 1) return name;
  return slash == std::string::npos ? found : name.substr(0, slash + 1) + found;
}

// Returns false with error 0 for a missing file, so callers can tell absence from failure. Any
// other open failure keeps errno, and a failing read gives EIO.
bool read_text_file(const std::string& path, std::string& text, int& error) {
  text.clear();
  error = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno != ENOENT) error = errno;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    error = EIO;
    return false;
  }
  text = s.str();
  return true;
}

}  // namespace dvconfig
