// Writer of the door's configuration file.
//
// The file is DOS text: 14 lines, each ending in CR LF, in this order:
//   1 default_dir      2 bbs_name       3 "0" (drop-file kind)
//   4 area_code        5 max_lev        6 new_lvl        7 nocall_lev
//   8 ld_lev           9 modem_string  10 do_ld         11 connect_wait
//  12 stay_after      13 num_tries     14 do_zones
// Numbers are plain signed decimal. Changing this order or the line ends
// changes the file format the door reads.
#pragma once

#include <string>

#include "config/config_values.h"

namespace dvconfig {

// The file's contents for `values`, exactly as written to disk.
std::string config_file_text(const config_values& values);

// Creates or truncates `file_name` (relative names are taken from the current
// directory) and writes the configuration into it. Returns false when the file
// cannot be created or the write fails; a file left incomplete by a failed
// write is removed so that the door never reads half a configuration.
[[nodiscard]] bool write_config(const config_values& values, const std::string& file_name);

}  // namespace dvconfig
