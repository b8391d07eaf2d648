// kfutil: maintenance of keyed-file pairs (data file + index file) for
// sysops. The commands, as a function that tests run in-process; main() in
// kfutil_main.cpp only passes the command line and the standard streams.
//
//   kfutil check PATH [--def FILE]
//   kfutil info PATH [--def FILE]
//   kfutil dump PATH [--order key|data] [--index NAME] [--def FILE]
//   kfutil find PATH INDEX KEY [--def FILE]
//   kfutil delete PATH INDEX KEY [--def FILE]
//   kfutil load PATH [--def FILE] < DUMP
//   kfutil rebuild PATH [--def FILE]
//   kfutil recover PATH [--def FILE]
// check, info, dump and find read the pair through the read-only open path
// under its shared lock; delete, load, rebuild and recover change it through
// the manager and its journal.
//
// PATH is the pair's base path without extension (/bbs/main/USERS). The
// definitions of USERS and DIALVET are built in and chosen by the base name;
// other pairs need --def FILE (format in kfutil_text.h and tools/kfutil.md).
//
// Exit status: 0 success (check: no finding); 1 findings, a manager error or
// a record not found; 2 a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace keyfile {
class file_system;
}

namespace kfutil {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

[[nodiscard]] int run_kfutil(const std::vector<std::string>& args, std::istream& in,
                             std::ostream& out, std::ostream& err, keyfile::file_system& fs);
// The same; `err_is_terminal` allows the progress line of long commands.
[[nodiscard]] int run_kfutil(const std::vector<std::string>& args, std::istream& in,
                             std::ostream& out, std::ostream& err, keyfile::file_system& fs,
                             bool err_is_terminal);

[[nodiscard]] std::string usage_text();
[[nodiscard]] std::string version_text();

}  // namespace kfutil
