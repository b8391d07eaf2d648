// Kept apart from everything else: <term.h> defines macros with common names.
#include "runtime/terminfo_keys.h"

#include <curses.h>
#include <term.h>

namespace dialvet {

// Each code is 256 plus a value below 256, so it lies above every single byte value. The pairs
// come out in this table's order, with absent keys skipped.
std::vector<std::pair<std::string, int>> terminfo_key_sequences(std::string_view term_name) {
  struct cap {
    const char* name;
    int code;
  };
  static constexpr cap caps[] = {
      {"kf1", 256 + 0x3B}, {"kf2", 256 + 0x3C}, {"kf3", 256 + 0x3D}, {"kf4", 256 + 0x3E},
      {"kf5", 256 + 0x3F}, {"kf6", 256 + 0x40}, {"kf7", 256 + 0x41}, {"kf8", 256 + 0x42},
      {"kf9", 256 + 0x43}, {"kf10", 256 + 0x44}, {"khome", 256 + 0x47}, {"kcuu1", 256 + 0x48},
      {"kpp", 256 + 0x49},  {"kcub1", 256 + 0x4B}, {"kcuf1", 256 + 0x4D}, {"kend", 256 + 0x4F},
      {"kcud1", 256 + 0x50}, {"knp", 256 + 0x51}, {"kich1", 256 + 0x52}, {"kdch1", 256 + 0x53},
  };
  std::vector<std::pair<std::string, int>> out;
  if (term_name.empty()) return out;
  const std::string name(term_name);
  // setupterm makes a new terminal current, so the caller's cur_term is kept here and set back on
  // both return paths.
  TERMINAL* saved = cur_term;
  int err = 0;
  // Reads the entry only; fd -1 keeps terminfo away from the real terminal.
  if (setupterm(name.c_str(), -1, &err) != OK) {
    set_curterm(saved);
    return out;
  }
  TERMINAL* mine = cur_term;
  for (const cap& c : caps) {
    const char* s = tigetstr(const_cast<char*>(c.name));
    // tigetstr gives null for an absent capability and (char*)-1 for a name that is not a string
    // capability. Empty sequences are dropped as well.
    if (s == nullptr || s == reinterpret_cast<const char*>(-1) || *s == '\0') continue;
    out.emplace_back(s, c.code);
  }
  set_curterm(saved);
  // Deleted only after the saved terminal is current again, so cur_term is not left pointing at
  // the freed entry.
  del_curterm(mine);
  return out;
}

}  // namespace dialvet
