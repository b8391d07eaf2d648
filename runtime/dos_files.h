// DOS file conventions on Linux: fixed names found case-insensitively, DOS
// text streams (CR LF read as LF, Ctrl-Z ends the file), and file_absent.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dialvet {

// dir + "/" + name (name alone when dir is empty). When no file has that exact name and exactly one entry
// of dir matches it case-insensitively, that entry's name is used instead.
std::string resolve_path(std::string_view dir, std::string_view name);
// The same for a path: its last component is looked up case-insensitively.
std::string resolve_path(std::string_view path);

// 1 when the file cannot be found, 0 when it exists (a file that exists but
// cannot be read counts as present).
int file_absent(std::string_view path);

// A file read in DOS text mode, with the word and line reads of the door's
// text files. Reads never fail: at the end of the file they yield nothing.
class text_reader {
 public:
  // nullopt when the file cannot be opened.
  static std::optional<text_reader> open(const std::string& path);
  explicit text_reader(std::string contents);

  // W: skips blanks, tabs and line ends, then takes the run of characters up
  // to the next blank, tab or line end (left unread). nullopt at the end.
  std::optional<std::string> word();
  // L: the characters up to and including the next line end ("\n"), at most
  // `limit` characters; nullopt at the end.
  std::optional<std::string> line(std::size_t limit);
  // The rest of the current line, whatever its length, line end included.
  std::optional<std::string> whole_line();
  bool at_end() const { return pos_ >= text_.size(); }

 private:
  std::string text_;  // already translated: CR LF -> LF, cut at Ctrl-Z
  std::size_t pos_ = 0;
};

// A numeric word as a signed 16-bit or 32-bit number: optional sign and
// leading digits; a word without leading digits gives 0; values outside the
// range are clamped to it.
std::int16_t word_to_int16(std::string_view word);
std::int32_t word_to_int32(std::string_view word);

}  // namespace dialvet
