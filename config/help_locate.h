// Finding dvconfig's help file: first in the current directory (the exact
// name, else the one file whose name matches it in any case), then beside
// the program (../share/dialvet/ from its directory, so that any prefix and
// any DESTDIR work), then at the path the build was configured to install it.
#pragma once

#include <string>
#include <vector>

namespace dvconfig {

inline constexpr const char* help_file_name = "dvconfig.hlp";

// The path to open, or an empty string when no help file is found.
// `installed_path` may be empty (no installed copy to look for).
std::string locate_help_file(const std::string& directory, const std::string& installed_path);
// The same with several installed places, tried in order.
std::string locate_help_file(const std::string& directory,
                             const std::vector<std::string>& installed_paths);

// The installed places to try for a program at `program_path` (empty: the
// program's path is unknown): ../share/dialvet/dvconfig.hlp from the
// program's directory, then `configured_path` when it is not empty.
std::vector<std::string> installed_help_paths(const std::string& program_path,
                                              const std::string& configured_path);

// The path of the running program (/proc/self/exe); empty when unknown.
std::string running_program_path();

}  // namespace dvconfig
