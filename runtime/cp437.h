// Code page 437 on a UTF-8 terminal.
//
// The door writes code page 437 bytes mixed with ANSI escape sequences. On a
// terminal whose locale is UTF-8 each byte that is a character becomes the
// matching Unicode character (box drawing, accented letters, the arrows
// 0x18 and 0x19 of the status line); the controls that the PC's console acts
// on (BEL, BS, TAB, LF, CR) and every byte of an escape sequence pass
// through untouched. NUL shows nothing. On any other terminal the bytes pass
// unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dialvet {

// The Unicode code point shown for a code page 437 byte.
char32_t cp437_code_point(std::uint8_t byte);

// Appends the UTF-8 form of a code point to out.
void append_utf8(char32_t cp, std::string& out);

// True when a locale name (the value of LC_ALL, LC_CTYPE or LANG) names the
// UTF-8 character set ("C.UTF-8", "en_US.utf8").
bool locale_is_utf8(std::string_view locale_name);

// Stateful: an escape sequence split across writes is still recognised.
class cp437_translator {
 public:
  explicit cp437_translator(bool utf8) : utf8_(utf8) {}
  // The bytes to send to the terminal for `bytes`.
  std::string translate(std::string_view bytes);
  bool utf8() const { return utf8_; }

 private:
  enum class state { text, escape, csi };
  bool utf8_;
  state state_ = state::text;
};

}  // namespace dialvet
