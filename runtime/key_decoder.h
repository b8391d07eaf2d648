// key_decoder: turns the bytes a terminal sends for key presses into the
// door's key codes.
//
// A pure state machine: bytes in, key codes out; the caller reports "no
// further byte arrived in time" as a timeout event, which is how a lone Esc
// is told from the start of a sequence. Plain bytes come out as themselves
// (DEL, which most terminals send for Backspace, comes out as 8); a known
// escape sequence comes out as its code (256 + PC scan code, local_terminal.h);
// a complete CSI or SS3 sequence that is not known is swallowed, so that an
// unusual key never arrives as a burst of stray characters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialvet {

class key_decoder {
 public:
  // The longest sequence held while waiting for its end; longer ones are
  // dropped.
  static constexpr std::size_t max_sequence = 32;

  // Starts with the common xterm, VT220 and Linux-console sequences.
  key_decoder();

  // Adds (or replaces) a sequence. Sequences must start with Esc and be 2 to
  // max_sequence bytes long; others are ignored.
  void add(std::string_view sequence, int code);

  // Feeds one byte; completed key codes are appended to out.
  void feed(std::uint8_t byte, std::vector<int>& out);
  // No byte came within the timeout: whatever is held is delivered now (a
  // lone Esc as 27, a known sequence as its code, anything else byte by byte).
  void timeout(std::vector<int>& out);
  // True while bytes are held waiting for the rest of a sequence.
  bool pending() const { return !held_.empty(); }

 private:
  enum class match { none, prefix, exact, exact_and_prefix };
  match lookup(const std::string& s) const;
  void resolve(std::vector<int>& out);
  static int plain(std::uint8_t byte);

  std::map<std::string, int, std::less<>> table_;
  std::string held_;
};

// The common forms of the door's keys: (sequence, code) pairs.
const std::vector<std::pair<std::string_view, int>>& fallback_key_sequences();

}  // namespace dialvet
