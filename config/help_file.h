// Reader of the help file (dvconfig.hlp).
//
// The file is read in binary, line by line: a line ends with LF or CR LF (the
// CR is dropped), and a line longer than 99 characters is taken as several
// lines of at most 99 (only the last of them has a line end). Sections:
//
//   preamble   every line before the first line beginning with "%%"; ignored
//   index      lines up to the next line beginning with "%%"; each holds
//              "chapter,paragraph:screen" in decimal (e.g. "1,10:25").
//              Other lines, and numbers below 0 or above index_number_limit,
//              add nothing.
//   screens    the rest. A line "." followed by a number n >= 1 is the header
//              of screen n (".0" and a lone "." are ordinary text). Lines
//              beginning ".!" are comments wherever they stand. The first
//              non-comment line after a header is the title; the lines after
//              it, up to the next header, are the text (line ends kept as
//              '\n'). A line that would make the text reach 6000 characters
//              is dropped with the rest of its screen.
//
// Example:
//   Any preamble
//   %%
//   1,0:1
//   1,10:5
//   %%
//   .1
//   Main form
//   General text, with a link to @5[Wait for connect].
//   .5
//   .! a comment
//   Wait for connect
//   Seconds to wait...
//
// Only screen headers up to the index's highest screen number are known;
// screens are found lazily by reading forward from the furthest header seen.
// The help_file owns its stream.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dvconfig {

inline constexpr std::size_t help_line_capacity = 99;
inline constexpr std::size_t help_text_capacity = 6000;
inline constexpr int index_number_limit = 9999;

struct help_screen {
  int number = 0;
  std::string title;
  std::string text;
};

// One line of the file as the reader sees it.
struct help_line {
  std::string text;
  bool ended = false;  // it had a line end (false for a cut piece and the file's last line)
};

// Reads the next line; false at the end of the file.
[[nodiscard]] bool read_help_line(std::istream& in, help_line& line);
// The screen number of a header line, 0 when the line is not a header.
int help_header_number(const std::string& line);
// The (chapter, paragraph, screen) of an index line, nullopt when it has
// another form.
struct index_entry {
  int chapter = 0;
  int paragraph = 0;
  int screen = 0;
};
std::optional<index_entry> parse_index_line(const std::string& line);

class help_file {
 public:
  // Reads the index and finds the first screen. nullptr when either "%%"
  // line is missing or no header of a screen named by the index follows.
  [[nodiscard]] static std::unique_ptr<help_file> open(std::unique_ptr<std::istream> in);

  // The screen for (chapter, paragraph): the chapter must be between 1 and
  // the highest chapter; a paragraph outside 1 to the highest paragraph, or
  // without an entry, falls back to paragraph 0. 0 when there is none.
  int screen_for(int chapter, int paragraph) const;
  // Reads screen `number`; nullopt when it is outside the index's screens or
  // the file ends before its header.
  [[nodiscard]] std::optional<help_screen> read_screen(int number);

  int max_chapter() const { return max_chapter_; }
  int max_paragraph() const { return max_paragraph_; }
  int max_screen() const { return max_screen_; }

 private:
  explicit help_file(std::unique_ptr<std::istream> in);
  void note_header(int number, std::streamoff pos);
  bool find_header(int number);

  std::unique_ptr<std::istream> in_;
  std::map<std::pair<int, int>, int> index_;
  int max_chapter_ = 0;
  int max_paragraph_ = 0;
  int max_screen_ = 0;
  std::vector<std::streamoff> header_pos_;  // by screen number, -1 unknown
  std::streamoff furthest_ = -1;            // the furthest header seen
};

}  // namespace dvconfig
