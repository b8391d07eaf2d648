// The caller log: 73-byte records appended to the BBS's file CALLER in
// main_directory. Failures to log are silent.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/clock.h"

namespace dialvet {

class door_context;

inline constexpr std::size_t log_record_size = 73;
using log_record = std::array<std::uint8_t, log_record_size>;

// Event codes of the door.
namespace event {
inline constexpr int entered = 700;
inline constexpr int long_distance_upgrade = 701;
inline constexpr int trash_can_match = 702;
inline constexpr int verified = 703;
inline constexpr int previously_verified = 704;
inline constexpr int retry = 705;
inline constexpr int drop_to_callback = 706;
inline constexpr int connected = 707;
inline constexpr int other_users_phone = 708;
inline constexpr int changed_home_phone = 710;
inline constexpr int changed_business_phone = 711;
inline constexpr int wrong_password = 712;
inline constexpr int unable_to_update = 713;
inline constexpr int busy = 714;
inline constexpr int voice = 715;
// The dial-back ended without a connection and without a busy or voice
// reply: no carrier on any try, or carrier without a result word.
inline constexpr int no_answer = 716;
inline constexpr int zone_upgrade = 717;
// The sysop's rules: no call-back at this hour; the number is another BBS
// user's (both fixed texts, kind "DR"); a line of the rules file that
// cannot be used (kind "ER", text "Rules_File").
inline constexpr int outside_hours = 725;
inline constexpr int user_file_number = 726;
inline constexpr int rules_error = 727;
// The port shows no carrier when the door starts (kind "ER", text
// "No carrier at start"); the line may lack carrier detect.
inline constexpr int no_carrier_at_start = 728;
}  // namespace event

// Builds the record for event `code` with `text` at the time `when`;
// `error_file` is the keyed file number written for keyed-file errors.
log_record make_log_record(int code, std::string_view text, wall_time when, int error_file);

// Appends the record for `code` to <main_directory>/CALLER with one write.
void log_event(door_context& ctx, int code, std::string_view text = {});

}  // namespace dialvet
