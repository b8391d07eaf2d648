// door_context: every process-wide value of one door run, and the platform
// it runs on.
//
// The door keeps no global state: configuration values, call values,
// verification flags, the paging and console state and the time-limit state
// all live here, created by main() (or a test) and passed to every
// operation. The platform pieces (clock, local terminal, serial link
// factory) are borrowed; the context does not own them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/door_report.h"
#include "runtime/fixed_text.h"
#include "runtime/local_terminal.h"
#include "runtime/serial_link.h"
#include "runtime/serial_port.h"

namespace dialvet {

// Values of the configuration file (written by dvconfig, read at start).
struct config_values {
  fixed_text<49> default_dir;   // line 1: BBS default directory (DOOR.SYS, KOVDOS.DAT)
  fixed_text<59> bbs_name;      // line 2: board name for the farewell
  std::int16_t drop_file_kind = 0;  // line 3 nonzero: PCBOARD.SYS kind
  fixed_text<3> area_code;      // line 4
  std::int16_t max_lev = 0;     // line 5
  // line 6 (new_lvl) is read straight into verify_state::upgrade_level
  std::int16_t nocall_lev = 0;  // line 7
  std::int16_t ld_lev = 0;      // line 8
  fixed_text<24> modem_string;  // line 9: start of the dial command
  std::int16_t do_ld = 0;       // line 10
  std::int16_t connect_wait = 0;  // line 11, seconds
  std::int16_t stay_after = 0;  // line 12
  std::int16_t num_tries = 0;   // line 13
  std::int16_t do_zones = 0;    // line 14
};

// What the drop file and start-up tell about the call and the caller.
struct call_values {
  std::int16_t local_mode = 0;
  std::int16_t port_index = 0;
  std::uint16_t connect_rate = 0;
  std::int16_t node_number = 0;
  std::uint16_t port_rate = 0;
  std::int16_t page_bell = 0;
  fixed_text<32> caller_name;
  fixed_text<29> first_name;
  fixed_text<25> last_name;
  fixed_text<30> caller_city;
  fixed_text<14> home_phone;
  fixed_text<16> business_phone;
  fixed_text<20> caller_password;
  std::int16_t security_level = 0;
  std::int32_t times_on = 0;
  fixed_text<49> last_call_date;
  std::int16_t minutes_left = 0;
  std::int16_t ansi_graphics = 0;
  std::int16_t page_length = 0;
  fixed_text<9> expiration_date;
  std::int32_t uploads = 0;
  std::int32_t downloads = 0;
  fixed_text<49> main_directory;
  fixed_text<15> sysop_name;
  std::int16_t time_credit = 0;
  fixed_text<5> entry_time;
  std::int64_t door_start_time = 0;
  std::int64_t last_activity = 0;
};

// Verification flags (8-bit counters used as flags) and values.
struct verify_state {
  std::uint8_t dialback_in_progress = 0;
  std::uint8_t caller_verified = 0;
  std::uint8_t retry_mode = 0;
  std::uint8_t long_distance_call = 0;
  std::uint8_t zone_call = 0;
  std::uint8_t mask_echo = 0;
  std::int16_t upgrade_level = 0;
  fixed_text<13> dial_number;  // (AAA)EEE-NNNN
};

// Paging state of caller output.
struct paging_state {
  std::int16_t line_count = 0;
  std::uint8_t paging_on = 0;
  std::uint8_t more_kind = 0;  // 0 MORE, 1 MORE with [R]edisplay, 2 Press [Any Key]
  std::uint8_t nonstop = 0;
  std::uint8_t stop_display = 0;
  std::uint8_t rewind_display = 0;
};

// The sysop console's state: status line, clock and chat.
struct console_state {
  std::uint8_t status_busy = 0;
  std::uint8_t status_layout = 0;  // the layout the status rows show
  std::uint8_t clock_showing = 0;
  std::uint8_t clock_first_call = 1;
  std::int64_t clock_last_refresh = 0;
  std::uint8_t chat_active = 0;
  int chat_column = 0;
  fixed_text<76> chat_word;
  std::uint8_t chat_line_has_blank = 0;  // the current chat line has a blank
  std::uint8_t chat_saved_paging = 0;    // paging_on when the chat began
};

// Time and inactivity limits.
struct time_state {
  std::int16_t time_left = 0;
  std::uint8_t warning_state = 0;  // 0 not armed, 1 armed, 2 given
  std::int64_t chat_start = 0;
};

// The platform a run uses. All borrowed.
struct platform {
  dialvet::clock& clock;
  local_terminal& terminal;
  serial_link_factory open_link;
  std::ostream& out;  // standard output, for messages before the screen is set up
  door_report* report = nullptr;  // errors and outcomes for the sysop; none in some tests
};

class door_context {
 public:
  explicit door_context(platform p) : plat(std::move(p)), port(plat.clock) {}
  door_context(const door_context&) = delete;
  door_context& operator=(const door_context&) = delete;

  platform plat;
  config_values config;
  call_values call;
  verify_state verify;
  paging_state paging;
  console_state console;
  time_state time;
  std::array<std::uint8_t, 141> kovdos{};  // the KOVDOS.DAT record
  serial_port port;

  // Closes every keyed file; installed by the door logic once it opens any.
  // door_exit calls it; a second call must do nothing.
  std::function<void()> close_keyed_files;
  // The keyed-file manager's isam_error_file, for caller-log records of
  // keyed-file errors; installed by the door logic.
  std::function<int()> isam_error_file;
  // Told the code of every caller-log record as it is written; installed by
  // the door logic that keeps the verification history.
  std::function<void(int code)> event_logged;
  // Told of each dial attempt of a dial-back: when its command goes to the
  // modem, and how it ended ("carrier", "busy", "no-carrier", "no-answer",
  // "no-dialtone", "error", or "no-result" when the wait ran out).
  std::function<void()> dial_attempt_started;
  std::function<void(std::string_view result)> dial_attempt_ended;
  // door_exit has started: a second exit (from inside the farewell) says
  // nothing more.
  bool exiting = false;
  // The last event code written to the caller log (0: none yet).
  int last_event = 0;
  // start-up has taken the local screen over / opened the port.
  bool screen_taken = false;

  dialvet::clock& clk() { return plat.clock; }
  local_terminal& term() { return plat.terminal; }
};

}  // namespace dialvet
