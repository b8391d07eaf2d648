// The BBS's drop file DOOR.SYS and its caller-state record KOVDOS.DAT.
//
// read_door_sys fills the call values of a door_context from
// "<default_dir>/DOOR.SYS" (found case-insensitively), read as a DOS text
// stream. Texts longer than their capacities are cut to them; words that are
// not numbers where a number is expected give 0 (leading digits count).
#pragma once

#include <string>

namespace dialvet {

class door_context;

enum class drop_file_result {
  read,           // 0: the call values are filled
  cannot_open,    // 1: the file cannot be opened; nothing changed
  bad_directory,  // main_directory longer than its capacity: refused, not cut
};

[[nodiscard]] drop_file_result read_door_sys(door_context& ctx);
// The same, from text already in memory (used by tests and fuzzing).
[[nodiscard]] drop_file_result read_door_sys_text(door_context& ctx, std::string contents);

// 0 read (a short file is not reported), 1 cannot open: reads up to 141
// bytes of "<default_dir>/KOVDOS.DAT" into ctx.kovdos.
[[nodiscard]] int read_kovdos_dat(door_context& ctx);

}  // namespace dialvet
