/*
 * Builds the fixed definitions of the USERS and DIALVET keyed files and picks one of them by the
 * last component of a path. Each call returns a new file_def, whose base_name builtin_definition
 * then replaces with the path as given.
 */
#include "keyfile/builtin_defs.h"

#include <cctype>
#include <string>

namespace keyfile {

namespace {

constexpr std::uint16_t door_extension = 4096;
constexpr std::uint16_t door_mode = 2;  // MODE_PERMANENT
constexpr std::uint16_t blank = 0x20;

std::string upper_last_component(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string out;
  for (char c : last) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

file_def users_definition() {
  file_def d;
  d.base_name = "USERS";
  d.record_length = users_record_length;
  d.data_extension = door_extension;
  d.data_mode = door_mode;
  d.index_extension = door_extension;
  d.index_mode = door_mode;
  d.first_field = "first";
  d.last_field = "fmes";
  // user_index's key is record bytes 16 to 31 followed by bytes 0 to 15. level_index puts the
  // signed two-byte field at offset 128 first, in descending order, then bytes 16 to 31.
  d.index_defs = {
      index_def{32, 0, 0, 1, blank, {{16, 16, SEG_BYTES}, {0, 16, SEG_BYTES}}, "user_index"},
      index_def{22, 0, 1, 1, blank,
                {{128, 2, SEG_SIGNED | SEG_DESCENDING}, {16, 16, SEG_BYTES}}, "level_index"},
  };
  return d;
}

file_def dialvet_definition() {
  file_def d;
  d.base_name = "DIALVET";
  d.record_length = dialvet_record_length;
  d.data_extension = door_extension;
  d.data_mode = door_mode;
  d.index_extension = door_extension;
  d.index_mode = door_mode;
  d.first_field = "useridx";
  d.last_field = "phone";
  // Both keys lie end to end in the 47-byte record: bytes 0 to 31 and 32 to 45.
  d.index_defs = {
      index_def{32, 0, 0, 1, blank, {{0, 32, SEG_BYTES}}, "user_idx"},
      index_def{14, 0, 0, 1, blank, {{32, 14, SEG_BYTES}}, "phone_idx"},
  };
  return d;
}

std::optional<file_def> builtin_definition(std::string_view base_name) {
  const std::string name = upper_last_component(base_name);
  std::optional<file_def> d;
  if (name == "USERS") d = users_definition();
  if (name == "DIALVET") d = dialvet_definition();
  // This is the path as given, not the upper-cased name, so the caller opens exactly what it asked
  // for.
  if (d) d->base_name = std::string(base_name);
  return d;
}

}  // namespace keyfile
