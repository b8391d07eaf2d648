// dial_rules: the sysop's optional rules file, read at start beside the
// configuration file (its name with the extension .RUL, e.g. DIALVET.RUL).
//
// It says how each number is dialled, at which hours call-backs are made,
// and whether a number already in the BBS user file turns the caller away.
// Without a rules file every number is dialled in the door's fixed form,
// at any hour, and the user file is not searched (dial_rules{} is that).
//
// The file is DOS text, one rule per line; ";" starts a comment; words are
// separated by blanks or tabs; keywords and class names in any case:
//
//   OUTSIDE  9,                       prefix for an outside line, before
//                                     every number dialled
//   DIAL     SELECTOR  TEMPLATE       how numbers of SELECTOR are dialled
//   HOURS    SELECTOR  DAYS HH:MM-HH:MM [HH:MM-HH:MM ...] [DAYS ...]
//                                     when numbers of SELECTOR are called back
//   USERFILE REFUSE | ALLOW           REFUSE: a number another user of the
//                                     BBS registered turns the caller away
//
// SELECTOR: a class, LOCAL (on LOCAL.DAT), SAME-AREA (long distance in the
// board's area code), OTHER-AREA (long distance to another area code), ZONE
// (on ZONE.DAT and called back), or ALL; or a pattern in the number's form:
// (AAA) an area code, (AAA)EEE an exchange, (AAA)EEE-NNNN one number, where
// X stands for any digit, e.g. (9XX) or (714)555-12XX.
//
// TEMPLATE: the digits to dial, with {AAA}, {EEE} and {NNNN} standing for
// the area code, exchange and line number; besides these only the dial
// characters 0-9 , * # W P T @ ! are allowed (so that nothing in a rule can
// be a modem command). The command sent is modem_string, the OUTSIDE prefix,
// the template filled in, and a carriage return, at most 40 characters
// before the carriage return.
//
// Which rule applies: the first DIAL pattern matching the number, else the
// first DIAL rule of the number's class, else DIAL ALL, else the door's
// fixed form ("1" and the area code for other areas, "1" for zone calls,
// then the seven digits). HOURS: the lines of the most specific selector
// that has any for the number (patterns, then its class, then ALL) are
// the allowed windows; without any, every hour is allowed. DAYS: SUN MON
// TUE WED THU FRI SAT, ranges (MON-FRI, FRI-MON) and lists (SAT,SUN), or
// DAILY. A window whose end is earlier than its start runs past midnight
// into the next day (22:00-06:00 on FRI covers Friday night and Saturday
// morning); equal start and end mean the whole day. Times are the board's
// local time.
//
// A line that cannot be understood is reported (line number and reason)
// and left out; the other lines apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/phone_number.h"

namespace dialvet {

enum class number_class { local, same_area, other_area, zone };

// "local", "same-area", "other-area", "zone".
[[nodiscard]] std::string_view class_name(number_class c);

// The class of a number the screening let through to the dial-back: zone
// when zone_call, local when not long distance, else by area code.
[[nodiscard]] number_class classify(const phone_number& number, bool long_distance, bool zone,
                                    std::string_view board_area);

// A moment in the board's local week.
struct local_moment {
  int weekday = 0;  // 0 Sunday .. 6 Saturday
  int minute = 0;   // 0 .. 1439 since midnight
};
// The local moment of calendar second `seconds` (localtime_r).
[[nodiscard]] local_moment local_moment_at(std::int64_t seconds);
// The words of a rules line, split at blanks and tabs (views into `line`).
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view line);
// "Sunday" .. "Saturday".
[[nodiscard]] std::string_view weekday_name(int weekday);

struct rule_selector {
  enum class kind { all, number_class, pattern };
  kind what = kind::all;
  number_class cls = number_class::local;
  std::string pattern;

  [[nodiscard]] bool matches(const phone_number& number, number_class c) const;
};

struct dial_rule {
  rule_selector selector;
  std::string number_template;
};

struct hours_rule {
  rule_selector selector;
  std::uint8_t days = 0;  // bit d set: weekday d (0 Sunday)
  int from = 0;           // minutes since midnight, 0 .. 1439
  int to = 0;             // 1 .. 1440
};

struct rules_error {
  int line = 0;
  std::string reason;
};

class dial_rules {
 public:
  // Longest dial command before its carriage return.
  static constexpr std::size_t command_limit = 40;

  // Reads rules from DOS text (CR LF or LF lines; a Ctrl-Z ends the text).
  // Lines in error are left out and listed in `errors`.
  [[nodiscard]] static dial_rules parse(std::string_view text, std::vector<rules_error>& errors);

  // Whether a rules file was read (an empty one included).
  [[nodiscard]] bool present() const { return present_; }
  [[nodiscard]] std::string_view outside_prefix() const { return outside_; }
  [[nodiscard]] bool refuse_user_file_numbers() const { return refuse_user_file_; }

  // What follows modem_string in the dial command, without the carriage
  // return. Requires: number.dialable().
  [[nodiscard]] std::string dial_digits(const phone_number& number, number_class c,
                                        bool zone_call, std::string_view board_area) const;
  // Whether a call-back to `number` may be made at `when`.
  [[nodiscard]] bool allows(const phone_number& number, number_class c, local_moment when) const;
  // The first minute after `when` at which it may, within a week; nullopt
  // when no hour of the week is allowed.
  [[nodiscard]] std::optional<local_moment> next_allowed(const phone_number& number,
                                                         number_class c,
                                                         local_moment when) const;

  [[nodiscard]] const std::vector<dial_rule>& dial() const { return dial_; }
  [[nodiscard]] const std::vector<hours_rule>& hours() const { return hours_; }

 private:
  bool present_ = false;
  bool refuse_user_file_ = false;
  std::string outside_;
  std::vector<dial_rule> dial_;
  std::vector<hours_rule> hours_;
};

// The door's fixed form: "1" and the area code for another area code, "1"
// alone for a zone call, then the seven digits.
[[nodiscard]] std::string fixed_dial_digits(const phone_number& number, bool zone_call,
                                            std::string_view board_area);

class door_context;

// Reads the rules file beside the configuration file `config_path`: none
// there gives dial_rules{} (the door as without rules). A line that cannot
// be used is shown on the local screen, reported to the sysop and logged
// (727, "Rules_File"), and left out; a file that cannot be read counts as
// absent, reported the same way.
[[nodiscard]] dial_rules load_dial_rules(door_context& ctx, std::string_view config_path);

// The rules file for configuration file `config_path`: the same name with
// the extension .RUL (found whatever its case).
[[nodiscard]] std::string rules_path_for(std::string_view config_path);

}  // namespace dialvet
