// Internal to kfutil: what its commands share (the parsed command line, the
// manager's settings, the definition of the pair named, typed keys) and the
// read-only commands of kfutil_readers.cpp. run_kfutil (kfutil_commands.h)
// is the one entry point.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "keyfile/file_system.h"
#include "keyfile/isam_defs.h"
#include "tools/kfutil_pair.h"

namespace keyfile {
class isam_context;
class fatal_error;
}  // namespace keyfile

namespace kfutil::cli {

// The door's manager settings: 6 node buffers, 7 files, 512-byte nodes.
inline constexpr int node_buffers = 6;
inline constexpr int table_files = 7;
inline constexpr int sectors_per_node = 4;
// Longest wait for a node that holds the pair (milliseconds).
inline constexpr int check_lock_wait_ms = 10000;

struct options {
  std::string command;
  std::vector<std::string> positional;
  std::string def_file;
  std::string order = "key";
  std::string index_name;
  bool quiet = false;
  bool terminal = false;  // standard error is a terminal
};

[[nodiscard]] bool parse_options(const std::vector<std::string>& args, options& o,
                                 std::string& error);
// The definition of the pair PATH names (built in, or --def FILE); nothing,
// with the message given, on a usage error.
[[nodiscard]] std::optional<keyfile::file_def> definition_for(const options& o, std::ostream& err);
// Number of the index called `name`; -1 when none.
[[nodiscard]] int index_number(const keyfile::file_def& def, const std::string& name);
void report_isam(std::ostream& err, const keyfile::isam_context& c, const std::string& what);
void report_fatal(std::ostream& err, const keyfile::fatal_error& f);

// The search keys of a KEY argument for index `index`; a usage error
// (message given) when the argument cannot be one.
[[nodiscard]] std::optional<std::vector<byte_vector>> keys_for(const keyfile::file_def& def,
                                                               int index, const std::string& arg,
                                                               std::ostream& err);
// Whether an index entry's key is the search key (apart from the position
// suffix in an index with duplicates).
[[nodiscard]] bool same_key(const keyfile::index_def& d, const byte_vector& entry,
                            const byte_vector& key);

// The read-only commands (kfutil_readers.cpp).
[[nodiscard]] int cmd_check(const options& o, keyfile::file_system& fs, std::ostream& out,
                            std::ostream& err);
[[nodiscard]] int cmd_info(const options& o, keyfile::file_system& fs, std::ostream& out,
                           std::ostream& err);
[[nodiscard]] int cmd_dump(const options& o, keyfile::file_system& fs, std::ostream& out,
                           std::ostream& err);
[[nodiscard]] int cmd_find(const options& o, keyfile::file_system& fs, std::ostream& out,
                           std::ostream& err);

}  // namespace kfutil::cli
