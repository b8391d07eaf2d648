// The sysop's three screening lists: numbers never to call (NOCALL.DAT),
// local exchanges (LOCAL.DAT) and zone exchanges (ZONE.DAT), DOS text files
// in the door's current directory.
//
// Each list is a run of entries separated by white space. An entry is
// compared with `dial_number` ((AAA)EEE-NNNN) by character position:
//   short entry (4 or 5 characters): its characters 1-3 against the area
//     code (characters 1-3 of the number), e.g. "(714)";
//   long entry (6 or more) in LOCAL.DAT / ZONE.DAT: the whole entry against
//     the number's first 8 characters, e.g. "(714)555";
//   long entry in NOCALL.DAT with "000" as characters 1-3: its characters
//     5-7 against the exchange (characters 5-7), e.g. "(000)976";
//   other long entry in NOCALL.DAT: the whole entry against the whole number.
// In every form an "X" (or "x") in the entry stands for any one digit:
// "(9XX)" is a range of area codes, "(714)555-12XX" a block of numbers.
// Entries shorter than 4 characters never match. Entries longer than 39
// characters are not valid list entries and are skipped.
//
// A missing list is created holding "9999" (a short entry for area code 999
// only), whole or not at all and never over a list another node made
// meanwhile (that list is then read). File errors are logged with 200 + the DOS error number and the
// list's log text, and answered with a fixed result (see each operation).
// The caller sees nothing of them.
#pragma once

#include <string_view>

namespace dialvet {

class door_context;

inline constexpr std::string_view nocall_list_name = "NOCALL.DAT";
inline constexpr std::string_view local_list_name = "LOCAL.DAT";
inline constexpr std::string_view zone_list_name = "ZONE.DAT";
inline constexpr std::size_t list_entry_limit = 39;

enum class list_kind { nocall, local, zone };

// Whether one entry of the list `kind` matches `number`. Characters past the
// end of either text compare as zero bytes.
[[nodiscard]] bool list_entry_matches(list_kind kind, std::string_view entry,
                                      std::string_view number);

// 1 = dial_number is on NOCALL.DAT (must not be called), 0 = not.
// Missing and cannot be created: 1. Cannot be opened: 0.
[[nodiscard]] int on_nocall_list(door_context& ctx);
// 1 = dial_number is a local call, 0 = long distance.
// Missing and cannot be created: 1. Cannot be opened: 1.
[[nodiscard]] int on_local_list(door_context& ctx);
// 1 = dial_number is a zone call, 0 = not. Any file error: 0.
[[nodiscard]] int on_zone_list(door_context& ctx);

// The DOS error number (2, 12, 13, 24, 36 ...) for a Linux errno value.
[[nodiscard]] int dos_error_number(int linux_errno);

}  // namespace dialvet
