// The key sequences that terminfo lists for a terminal type.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialvet {

// (sequence, door key code) for the door's keys that the terminfo entry of
// `term` describes (F1-F10, Home, End, PgUp, PgDn, the arrows, Insert,
// Delete). Empty when the type is unknown or terminfo cannot be read.
std::vector<std::pair<std::string, int>> terminfo_key_sequences(std::string_view term);

}  // namespace dialvet
