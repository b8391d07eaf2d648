// The door's reader of its configuration file (14 DOS text lines, written by
// dvconfig). Lines 1-3 are read before start-up, lines 4-14 after it, as a
// sequence of words.
//
// Capacities: a BBS default directory longer than 49 characters is refused
// (a cut path is a wrong path); a board name longer than 59 characters, an
// area code longer than 3 and a dial string longer than 24 are cut to their
// capacities. A word that is not a number where a number is expected counts
// by its leading digits (none: 0); numbers are clamped to 16 bits.
#pragma once

#include <optional>
#include <string>

#include "runtime/dos_files.h"

namespace dialvet {

class door_context;

inline constexpr const char* default_config_name = "DIALVET.CNF";

// Opens the file and reads lines 1 to 3. When the file cannot be opened
// (or its directory value is too long) it writes the message on standard
// output and ends the run with code 1 (door_exit_request).
text_reader read_config_head(door_context& ctx, const std::string& path);
// Reads lines 4 to 14 as words: area code, max_lev, new_lvl (into
// upgrade_level), nocall_lev, ld_lev, modem string, do_ld, connect_wait,
// stay_after, num_tries, do_zones.
void read_config_rest(door_context& ctx, text_reader& in);

}  // namespace dialvet
