/*
 * Implements key_decoder by holding the bytes that follow an Esc and matching them against a
 * sorted map of known sequences. feed passes any byte outside a sequence straight through; once an
 * Esc is held, each new byte is appended and resolve decides what happens. An exact match emits
 * its code, and a prefix of a longer sequence keeps waiting. No match either swallows an unknown
 * CSI or SS3 sequence, or releases the Esc as 27 and feeds the rest again. timeout flushes
 * whatever is still held, and the constructor seeds the map before add can replace entries.
 */
#include "runtime/key_decoder.h"

#include "runtime/local_terminal.h"

namespace dialvet {
namespace {

constexpr char kEsc = '\x1B';
// Codes of keys with no name in the key namespace, 256 + scan code; Left is 256 + 0x4B = 331.
constexpr int kLeft = 256 + 0x4B;
constexpr int kRight = 256 + 0x4D;
constexpr int kInsert = 256 + 0x52;
constexpr int kDelete = 256 + 0x53;

// Relies on F1-F10 being consecutive codes: fkey(10) = 315 + 9 = 324, which is key::f10.
int fkey(int n) { return key::f1 + n - 1; }  // F1-F10

bool csi_parameter(unsigned char c) { return c >= 0x20 && c <= 0x3F; }
bool csi_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

const std::vector<std::pair<std::string_view, int>>& fallback_key_sequences() {
  static const std::vector<std::pair<std::string_view, int>> table = {
      // F1-F4: xterm (SS3), VT220/rxvt (CSI n ~), Linux console (CSI [ x).
      {"\x1BOP", fkey(1)}, {"\x1BOQ", fkey(2)}, {"\x1BOR", fkey(3)}, {"\x1BOS", fkey(4)},
      {"\x1B[11~", fkey(1)}, {"\x1B[12~", fkey(2)}, {"\x1B[13~", fkey(3)}, {"\x1B[14~", fkey(4)},
      {"\x1B[[A", fkey(1)}, {"\x1B[[B", fkey(2)}, {"\x1B[[C", fkey(3)}, {"\x1B[[D", fkey(4)},
      {"\x1B[[E", fkey(5)}, {"\x1B[15~", fkey(5)},
      {"\x1B[17~", fkey(6)}, {"\x1B[18~", fkey(7)}, {"\x1B[19~", fkey(8)},
      {"\x1B[20~", fkey(9)}, {"\x1B[21~", fkey(10)},
      {"\x1B[21;5~", key::ctrl_f10},
      // Cursor keys, normal and application mode.
      {"\x1B[A", key::up}, {"\x1BOA", key::up}, {"\x1B[B", key::down}, {"\x1BOB", key::down},
      {"\x1B[C", kRight}, {"\x1BOC", kRight}, {"\x1B[D", kLeft}, {"\x1BOD", kLeft},
      // Editing keys.
      {"\x1B[H", key::home}, {"\x1BOH", key::home}, {"\x1B[1~", key::home}, {"\x1B[7~", key::home},
      {"\x1B[F", key::end}, {"\x1BOF", key::end}, {"\x1B[4~", key::end}, {"\x1B[8~", key::end},
      {"\x1B[5~", key::page_up}, {"\x1B[6~", key::page_down},
      {"\x1B[2~", kInsert}, {"\x1B[3~", kDelete},
  };
  return table;
}

key_decoder::key_decoder() {
  for (const auto& [seq, code] : fallback_key_sequences()) add(seq, code);
}

void key_decoder::add(std::string_view sequence, int code) {
  // Only sequences that start with Esc can ever match, because feed holds bytes only after an Esc.
  if (sequence.size() < 2 || sequence.size() > max_sequence || sequence[0] != kEsc) return;
  table_[std::string(sequence)] = code;
}

int key_decoder::plain(std::uint8_t byte) { return byte == 0x7F ? 8 : byte; }

key_decoder::match key_decoder::lookup(const std::string& s) const {
  // Any key that extends s sorts directly after s, so checking one entry is enough; "\x1B[2" lands
  // on "\x1B[20~" and gives prefix.
  auto it = table_.lower_bound(s);
  bool exact = false;
  if (it != table_.end() && it->first == s) {
    exact = true;
    ++it;
  }
  const bool prefix = it != table_.end() && it->first.size() > s.size() &&
                      it->first.compare(0, s.size(), s) == 0;
  if (exact) return prefix ? match::exact_and_prefix : match::exact;
  return prefix ? match::prefix : match::none;
}

void key_decoder::feed(std::uint8_t byte, std::vector<int>& out) {
  if (held_.empty()) {
    if (byte == kEsc) {
      held_.push_back(kEsc);
    } else {
      out.push_back(plain(byte));
    }
    return;
  }
  held_.push_back(static_cast<char>(byte));
  resolve(out);
}

void key_decoder::resolve(std::vector<int>& out) {
  switch (lookup(held_)) {
    case match::exact: {
      out.push_back(table_.find(held_)->second);
      held_.clear();
      return;
    }
    case match::prefix:
    case match::exact_and_prefix:
      // A sequence still open at max_sequence bytes is dropped.
      if (held_.size() >= max_sequence) held_.clear();
      return;
    case match::none:
      break;
  }
  // held_ has at least two bytes here, since feed appends one after the Esc.
  const auto second = static_cast<unsigned char>(held_[1]);
  const auto last = static_cast<unsigned char>(held_.back());
  if (second == '[' && held_.size() > 2) {
    // An unknown CSI sequence: wait for its final byte, then drop it whole.
    if (csi_final(last) || held_.size() >= max_sequence) {
      held_.clear();
      return;
    }
    // Parameter bytes keep an unknown CSI sequence held.
    if (csi_parameter(last)) return;
  } else if (second == 'O' && held_.size() == 3 && csi_final(last)) {
    held_.clear();  // an unknown SS3 key
    return;
  }
  // Not a sequence: the Esc stands alone and the bytes after it are keys of
  // their own (one of them may start a new sequence).
  const std::string rest = held_.substr(1);
  held_.clear();
  // "\x1Bx" matches nothing, so it yields 27 and then 'x'.
  out.push_back(27);
  for (char c : rest) feed(static_cast<std::uint8_t>(c), out);
}

void key_decoder::timeout(std::vector<int>& out) {
  if (held_.empty()) return;
  // A sequence that is both complete and the start of a longer one is delivered here when no more
  // bytes come.
  if (auto it = table_.find(held_); it != table_.end()) {
    out.push_back(it->second);
    held_.clear();
    return;
  }
  const std::string bytes = std::move(held_);
  held_.clear();
  for (char c : bytes) out.push_back(plain(static_cast<std::uint8_t>(c)));
}

}  // namespace dialvet
