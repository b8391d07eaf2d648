// The two keyed-file definitions the door works with: the BBS user file
// (base name USERS) and the door's own file (base name DIALVET).
//
// `builtin_definition` returns a fresh copy; the caller fills `base_name`
// with the full path (for example "/bbs/main/USERS") before opening it.
#pragma once

#include <optional>
#include <string_view>

#include "keyfile/isam_defs.h"

namespace keyfile {

inline constexpr std::uint16_t users_record_length = 652;
inline constexpr std::uint16_t dialvet_record_length = 47;

[[nodiscard]] file_def users_definition();
[[nodiscard]] file_def dialvet_definition();

// The definition for a pair chosen by its base name: the last path
// component, compared without regard to case ("USERS", "/bbs/main/users").
// The result's `base_name` is `base_name` as given. None for other names.
[[nodiscard]] std::optional<file_def> builtin_definition(std::string_view base_name);

}  // namespace keyfile
