// The values that dvconfig's form edits and that the configuration file
// carries, with the defaults the form offers on its first pass.
//
// The door reads the same file (14 DOS text lines) with its own reader; the
// two programs share the format only, never code.
#pragma once

#include <cstdint>
#include <string>

namespace dvconfig {

// Capacities of the text values, in characters. The form's directory field is
// 50 columns wide, but the door accepts at most 49 characters there, so the
// field takes no more than the door can use.
inline constexpr std::size_t default_dir_capacity = 49;
inline constexpr std::size_t bbs_name_capacity = 59;
inline constexpr std::size_t area_code_capacity = 3;
inline constexpr std::size_t modem_string_capacity = 24;
inline constexpr std::size_t file_name_capacity = 12;

struct config_values {
  std::string default_dir = "C:\\KOV";
  std::string bbs_name = "Quorvane";
  std::int16_t max_lev = 20;
  std::int16_t new_lvl = 50;
  std::int16_t nocall_lev = 10;
  std::int16_t ld_lev = 45;
  std::int16_t stay_after = 1;  // yes/no: 1 = Yes, 0 = No
  std::int16_t do_ld = 1;
  std::int16_t do_zones = 1;
  std::int16_t connect_wait = 3;
  std::int16_t num_tries = 3;
  std::string area_code = "714";
  std::string modem_string = "ATDT~~~";
};

inline constexpr const char* default_file_name = "DIALVET.CNF";

}  // namespace dvconfig
