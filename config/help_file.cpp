/*
 * Parses the help file at open time in one forward read, up to the first screen header: the index
 * goes into a map, along with the highest chapter, paragraph and screen numbers. Later screens are
 * found on demand. header_pos_ holds each known header's stream offset by screen number, and
 * furthest_ the largest offset seen, so find_header resumes scanning from there rather than from
 * the start. read_screen also records the next header it meets, so reading screens in order needs
 * no extra scan. All reads share the one owned stream, so find_header and read_screen clear its
 * state and seek before reading.
 */
#include "config/help_file.h"

#include <cctype>

namespace dvconfig {
namespace {

constexpr const char* section_mark = "%%";
constexpr const char* comment_mark = ".!";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Like scanf's %d: blanks, an optional sign, at least one digit. Values are
// capped well above any limit so that they never overflow.
bool scan_number(const std::string& s, std::size_t& at, long& value) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])) != 0) ++at;
  bool negative = false;
  // The sign is consumed even when no digit follows it, but the function then returns false.
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) negative = s[at++] == '-';
  if (at >= s.size() || !is_digit(s[at])) return false;
  value = 0;
  while (at < s.size() && is_digit(s[at])) {
    // Digits after the value reaches 1000000 are consumed but not added, so "12345678" reads as
    // 1234567; that is above index_number_limit, so the entry is rejected.
    if (value < 1000000) value = value * 10 + (s[at] - '0');
    ++at;
  }
  if (negative) value = -value;
  return true;
}

bool scan_char(const std::string& s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

bool read_help_line(std::istream& in, help_line& line) {
  line.text.clear();
  line.ended = false;
  bool any = false;
  for (;;) {
    const int c = in.get();
    // A last line without a line end still returns true, with ended false; false comes only when
    // nothing at all was read.
    if (c == std::char_traits<char>::eof()) return any;
    any = true;
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (c == '\r' && in.peek() == '\n') continue;
    if (c == '\n') {
      line.ended = true;
      return true;
    }
    line.text.push_back(static_cast<char>(c));
    // A line end right after the 99th character is consumed here, so a line of exactly 99
    // characters does not produce an extra empty line.
    if (line.text.size() == help_line_capacity) {
      // The line may still end right here.
      if (in.peek() == '\r') {
        in.get();
        // A CR not followed by LF is put back, and it begins the next piece.
        if (in.peek() != '\n') {
          in.unget();
          return true;
        }
      }
      if (in.peek() == '\n') {
        in.get();
        line.ended = true;
      }
      return true;
    }
  }
}

// Digits are read up to the first non-digit and the rest of the line is ignored, so ".12a" gives
// 12; ".0" gives 0 and so is not a header.
int help_header_number(const std::string& line) {
  if (line.size() < 2 || line[0] != '.' || !is_digit(line[1])) return 0;
  long n = 0;
  for (std::size_t i = 1; i < line.size() && is_digit(line[i]); ++i) {
    if (n < 1000000) n = n * 10 + (line[i] - '0');
  }
  return static_cast<int>(n);
}

// Blanks may come before each number but not before ',' or ':', and anything after the screen
// number is ignored: "1, 10:25x" gives (1, 10, 25), while "1 ,10:25" is rejected.
std::optional<index_entry> parse_index_line(const std::string& line) {
  std::size_t at = 0;
  long chapter = 0, paragraph = 0, screen = 0;
  if (!scan_number(line, at, chapter) || !scan_char(line, at, ',') ||
      !scan_number(line, at, paragraph) || !scan_char(line, at, ':') ||
      !scan_number(line, at, screen))
    return std::nullopt;
  for (long v : {chapter, paragraph, screen}) {
    if (v < 0 || v > index_number_limit) return std::nullopt;
  }
  return index_entry{static_cast<int>(chapter), static_cast<int>(paragraph),
                     static_cast<int>(screen)};
}

help_file::help_file(std::unique_ptr<std::istream> in) : in_(std::move(in)) {}

// A file that ends in the preamble or in the index gives nullptr.
std::unique_ptr<help_file> help_file::open(std::unique_ptr<std::istream> in) {
  if (!in || !*in) return nullptr;
  std::unique_ptr<help_file> file(new help_file(std::move(in)));
  std::istream& s = *file->in_;
  help_line line;
  do {
    if (!read_help_line(s, line)) return nullptr;
  } while (!starts_with(line.text, section_mark));
  for (;;) {
    if (!read_help_line(s, line)) return nullptr;
    if (starts_with(line.text, section_mark)) break;
    const std::optional<index_entry> e = parse_index_line(line.text);
    if (!e) continue;
    // The maxima count every accepted entry, including those with paragraph 0 or screen 0.
    file->max_chapter_ = std::max(file->max_chapter_, e->chapter);
    file->max_paragraph_ = std::max(file->max_paragraph_, e->paragraph);
    file->max_screen_ = std::max(file->max_screen_, e->screen);
    // When a (chapter, paragraph) pair repeats, the last entry's screen is kept.
    file->index_[{e->chapter, e->paragraph}] = e->screen;
  }
  // The vector has max_screen_ + 1 slots, so a screen number indexes it directly; slot 0 is never
  // set.
  file->header_pos_.assign(static_cast<std::size_t>(file->max_screen_) + 1, -1);
  for (;;) {
    const std::streamoff pos = s.tellg();
    if (!read_help_line(s, line)) return nullptr;
    const int n = help_header_number(line.text);
    // Headers above max_screen_ are passed over; open stops at the first header in range, which
    // need not be screen 1.
    if (n >= 1 && n <= file->max_screen_) {
      file->note_header(n, pos);
      return file;
    }
  }
}

// An entry whose screen is 0 also falls back to paragraph 0: with "1,0:1" and "1,10:0",
// screen_for(1, 10) gives 1.
int help_file::screen_for(int chapter, int paragraph) const {
  if (chapter < 1 || chapter > max_chapter_) return 0;
  if (paragraph >= 1 && paragraph <= max_paragraph_) {
    auto it = index_.find({chapter, paragraph});
    if (it != index_.end() && it->second != 0) return it->second;
  }
  auto general = index_.find({chapter, 0});
  return general != index_.end() ? general->second : 0;
}

// Only the first offset seen for a number is kept, so a repeated header further on is ignored;
// furthest_ grows with every header, in range or not.
void help_file::note_header(int number, std::streamoff pos) {
  if (number >= 1 && number <= max_screen_ && header_pos_[static_cast<std::size_t>(number)] < 0)
    header_pos_[static_cast<std::size_t>(number)] = pos;
  if (pos > furthest_) furthest_ = pos;
}

// The number must be between 1 and max_screen_, which read_screen checks before calling. Headers
// passed on the way are recorded too.
bool help_file::find_header(int number) {
  if (header_pos_[static_cast<std::size_t>(number)] >= 0) return true;
  std::istream& s = *in_;
  s.clear();
  s.seekg(furthest_);
  help_line line;
  if (!read_help_line(s, line)) return false;  // the furthest header itself
  for (;;) {
    const std::streamoff pos = s.tellg();
    if (!read_help_line(s, line)) return false;
    const int n = help_header_number(line.text);
    if (n == 0) continue;
    note_header(n, pos);
    if (n == number) return true;
  }
}

std::optional<help_screen> help_file::read_screen(int number) {
  if (number < 1 || number > max_screen_ || !find_header(number)) return std::nullopt;
  std::istream& s = *in_;
  // An earlier read may have reached the end and set the stream's failure state, which makes seekg
  // fail until it is cleared.
  s.clear();
  s.seekg(header_pos_[static_cast<std::size_t>(number)]);
  help_line line;
  if (!read_help_line(s, line)) return std::nullopt;
  help_screen screen;
  screen.number = number;
  bool have_title = false;
  for (;;) {
    const std::streamoff pos = s.tellg();
    if (!read_help_line(s, line)) break;
    // Comment lines are skipped even before the title, so they never become the title.
    if (starts_with(line.text, comment_mark)) continue;
    const int n = help_header_number(line.text);
    if (n != 0) {
      // Recording the next header's offset lets a later read of that screen seek straight to it.
      note_header(n, pos);
      break;
    }
    if (!have_title) {
      screen.title = line.text;
      have_title = true;
      continue;
    }
    const std::size_t added = line.text.size() + (line.ended ? 1 : 0);
    // For example, 5995 characters of text plus a 4-character line with its end gives 6000, which
    // reaches the cap, so that line and the rest of the screen are dropped.
    if (screen.text.size() + added >= help_text_capacity) break;
    screen.text += line.text;
    if (line.ended) screen.text += '\n';
  }
  return screen;
}

}  // namespace dvconfig
