// Finding dvconfig's help file: first in the current directory (the exact
// name, else the one file whose name matches it in any case), then at the
// path where the installation put it.
#pragma once

#include <string>

namespace dvconfig {

inline constexpr const char* help_file_name = "dvconfig.hlp";

// The path to open, or an empty string when no help file is found.
// `installed_path` may be empty (no installed copy to look for).
std::string locate_help_file(const std::string& directory, const std::string& installed_path);

}  // namespace dvconfig
