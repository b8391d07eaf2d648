// Text formats of kfutil: the definition file (--def), the hex form of keys
// and records, and the JSON-lines dump.
//
// Definition file, one statement per line, '#' starts a comment, numbers in
// decimal or 0x hex:
//   record_length N              (required)
//   data_extension N             (default 4096)
//   data_mode N                  (default 2)
//   index_extension N            (default 4096)
//   index_mode N                 (default 2)
//   first_field NAME / last_field NAME   (optional, for reference)
//   index NAME KEY_LENGTH KEY_TYPE DUPLICATES NULL_KEY_FLAG NULL_KEY_CHAR
//   segment OFFSET LENGTH MODE   (belongs to the index above it)
//
// Geometry line (the first line of a dump; a dump without it loads with the
// definition's key types and 512-byte nodes):
//   {"geometry": {"node_size": 512, "indexes": {"user_index": {"key_type": 0, "duplicates": 0}}}}
// Dump line (one per live record):
//   {"pos": 652, "record": "4a4f...", "keys": {"user_index": "...", "level_index": null}}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyfile/isam_defs.h"

namespace kfutil {

// Parses a definition file. On failure returns nothing and sets `error` to
// "line N: what is wrong".
[[nodiscard]] std::optional<keyfile::file_def> parse_definition(std::string_view text,
                                                                std::string& error);

[[nodiscard]] std::string to_hex(const std::uint8_t* data, std::size_t size);
[[nodiscard]] inline std::string to_hex(const std::vector<std::uint8_t>& v) {
  return to_hex(v.data(), v.size());
}
// Lower- or upper-case hex digits, even count; nothing on bad input.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);

// A KEY argument: "hex:..." gives those bytes; anything else is taken as
// text bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> parse_key_argument(std::string_view arg);

struct dump_line {
  std::uint32_t pos = 0;
  std::vector<std::uint8_t> record;
  // Index name -> key bytes, or nothing for a null key (JSON null).
  std::vector<std::pair<std::string, std::optional<std::vector<std::uint8_t>>>> keys;
};

[[nodiscard]] std::string format_dump_line(const dump_line& line);
// Parses one dump line; on failure returns nothing with `error` set.
[[nodiscard]] std::optional<dump_line> parse_dump_line(std::string_view text, std::string& error);

struct index_geometry {
  std::string name;
  std::uint8_t key_type = 0;
  std::uint8_t duplicates = 0;
};
struct pair_geometry {
  std::uint16_t node_size = 0;
  std::vector<index_geometry> indexes;
};

[[nodiscard]] std::string format_geometry(const pair_geometry& g);
// Whether a dump line is a geometry line (and not a record).
[[nodiscard]] bool is_geometry_line(std::string_view text);
// Parses a geometry line; on failure returns nothing with `error` set.
[[nodiscard]] std::optional<pair_geometry> parse_geometry(std::string_view text,
                                                          std::string& error);

}  // namespace kfutil
