#include "door/verify_caller.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "door/activity_log.h"
#include "door/call_history.h"
#include "door/dial_rules.h"
#include "door/dialer.h"
#include "door/dialogues.h"
#include "door/door_files.h"
#include "door/door_main.h"
#include "door/masked_input.h"
#include "door/phone_lists.h"
#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"

namespace dialvet {
namespace {

constexpr std::string_view kDataProblem = "Sorry, Problem With Data Files";
constexpr std::string_view kOpenLog = "do_callback";
constexpr std::string_view kReadUserLog = "Read_User";
constexpr std::string_view kLockLog = "Lock_Files";
constexpr std::string_view kStoreDoorLog = "Store_Door";
constexpr std::string_view kWriteUserLog = "Write_User";
constexpr std::string_view kFlagDoorLog = "Flag_Door";
constexpr std::string_view kAlreadyVerified = "You've Already Been Verified!\r\n";
constexpr std::string_view kPriorFailed = "A Prior Verification Failed. Trying Again.\r\n";
constexpr std::string_view kOtherCaller1 = "One of the Phone Numbers you registered with belongs to";
constexpr std::string_view kOtherCaller2 = "another caller!\r\n";
constexpr std::string_view kOtherCaller3 = "Please leave a [C]omment to the SYSOP explaining why,";
constexpr std::string_view kOtherCaller4 = "and requesting a manual upgrade.\r\n";
constexpr std::string_view kChangeQuestion = "\r\n Do you wish to change either phone number? (y/N) ";
constexpr std::string_view kWhichNumber1 = "\r\n Which Number Should Be Called To Verify";
constexpr std::string_view kWhichNumber2 = " Your Access? (C/R = 1): ";
constexpr std::string_view kCalledAt = " You will be called at ";
constexpr std::string_view kOutsideHours = "Call-backs to your number are made only at certain hours.";
constexpr std::string_view kCallAgainOn = "Please call again on ";
constexpr std::string_view kCallAgainAt = " at ";
constexpr std::string_view kNoHours = "No call-backs are made to your number at present.";
constexpr unsigned kOtherCallerWait = 90;
constexpr unsigned kOutsideHoursWait = 90;
constexpr unsigned kBeforeDialWait = 18;

void say(door_context& ctx, std::string_view text, bool bell, bool newline) {
  put_text(ctx, text, bell, newline);
}

// A number that holds nothing but blanks identifies nobody.
bool identifies_nobody(std::string_view number) {
  return number.find_first_not_of(' ') == std::string_view::npos;
}

// Whether `number` is recorded in another caller's door record.
bool held_by_another_caller(door_files& files, std::string_view number) {
  if (identifies_nobody(number)) return false;
  return files.find_phone_owner(number) == 0 && !files.found_record_is_callers();
}

void turn_away_other_callers_number(door_context& ctx, int code = event::other_users_phone) {
  log_event(ctx, code);
  send_ansi(ctx, ansi_red);
  say(ctx, kOtherCaller1, false, true);
  say(ctx, kOtherCaller2, true, true);
  send_ansi(ctx, ansi_yellow);
  say(ctx, kOtherCaller3, false, true);
  say(ctx, kOtherCaller4, false, true);
  ctx.clk().wait_ticks(kOtherCallerWait);
}

void clear_call_flags(door_context& ctx) {
  ctx.verify.long_distance_call = 0;
  ctx.verify.zone_call = 0;
  ctx.config.stay_after = 0;
}

// Step 3. False when the procedure ends here.
bool check_door_record(door_context& ctx, door_files& files) {
  if (files.find_door_record() == 0) {
    if (files.found_door_record()[door_flag_offset] != 0) {
      log_event(ctx, event::previously_verified);
      send_ansi(ctx, ansi_red);
      say(ctx, kAlreadyVerified, true, true);
      clear_call_flags(ctx);
      press_any_key(ctx);
      return false;
    }
    say(ctx, kPriorFailed, false, true);
    log_event(ctx, event::retry);
    press_any_key(ctx);
    ctx.verify.retry_mode = 1;
    return true;
  }
  if (held_by_another_caller(files, ctx.call.home_phone.view()) ||
      held_by_another_caller(files, ctx.call.business_phone.view())) {
    turn_away_other_callers_number(ctx);
    return false;
  }
  return true;
}

// Step 5: the review, with changes until the caller declines.
void review_numbers(door_context& ctx) {
  for (;;) {
    clear_screen(ctx);
    show_caller_info(ctx);
    std::string answer = fill_blanks(2);
    say(ctx, kChangeQuestion, false, false);
    input_line(ctx, answer);
    if (answer.empty() || answer[0] != 'Y') return;
    change_phone(ctx);
  }
}

// Step 6.
void choose_number(door_context& ctx) {
  send_ansi(ctx, ansi_yellow);
  say(ctx, kWhichNumber1, false, false);
  say(ctx, kWhichNumber2, false, false);
  std::string choice = " ";
  (void)masked_input(ctx, choice, "9");
  const bool business = choice[0] == '2';
  (void)ctx.verify.dial_number.assign(business ? ctx.call.business_phone.view()
                                               : ctx.call.home_phone.view());
}

enum class screening { save, dial };

// Steps 7 to 9.
screening screen_number(door_context& ctx) {
  if (on_nocall_list(ctx)) {
    log_event(ctx, event::trash_can_match);
    clear_screen(ctx);
    show_series(ctx, "NOCALL");
    ctx.verify.upgrade_level = ctx.config.nocall_lev;
    return screening::save;
  }
  if (!on_local_list(ctx)) {
    if (ctx.config.do_ld == 0) {
      clear_screen(ctx);
      show_series(ctx, "NOLONG");
      log_event(ctx, event::long_distance_upgrade);
      clear_call_flags(ctx);
      ctx.verify.upgrade_level = ctx.config.ld_lev;
      return screening::save;
    }
    ctx.verify.long_distance_call = 1;
  }
  if (on_zone_list(ctx)) {
    if (ctx.config.do_zones == 0) {
      clear_screen(ctx);
      show_series(ctx, "NOLONG");
      log_event(ctx, event::zone_upgrade);
      ctx.verify.zone_call = 0;
      ctx.config.stay_after = 0;
      ctx.verify.upgrade_level = ctx.config.ld_lev;
      return screening::save;
    }
    ctx.verify.zone_call = 1;
  }
  return screening::dial;
}

// Step 10. True when the caller answered and gave the password.
bool dial_and_check(door_context& ctx, const dial_rules& rules, history_recorder& history) {
  clear_screen(ctx);
  show_series(ctx, "precal");
  send_ansi(ctx, ansi_cyan);
  say(ctx, kCalledAt, false, false);
  say(ctx, ctx.verify.dial_number.view(), false, true);
  new_line(ctx, 1);
  press_any_key(ctx);
  ctx.clk().wait_ticks(kBeforeDialWait);
  ctx.verify.dialback_in_progress = 1;
  const bool connected = dial_back(ctx, rules) != 0;
  history.dial_ended(connected);
  if (!connected) return false;  // carrier loss stays ignored from here on
  ctx.verify.dialback_in_progress = 0;
  if (check_password(ctx) != 0) return false;
  ctx.verify.caller_verified = 1;
  return true;
}

// The sysop's call-back hours, before anything is dialled. False (the caller
// told when to call again, the record logged) when now is outside them.
// A local call dials nothing and is never held back.
bool within_call_back_hours(door_context& ctx, const dial_rules& rules) {
  if (ctx.call.local_mode != 0) return true;
  const phone_number number(ctx.verify.dial_number.view());
  const number_class cls = classify(number, ctx.verify.long_distance_call != 0,
                                    ctx.verify.zone_call != 0, ctx.config.area_code.view());
  const local_moment now = local_moment_at(ctx.clk().now());
  if (rules.allows(number, cls, now)) return true;
  log_event(ctx, event::outside_hours);
  send_ansi(ctx, ansi_red);
  say(ctx, kOutsideHours, true, true);
  send_ansi(ctx, ansi_yellow);
  if (const auto next = rules.next_allowed(number, cls, now)) {
    char hhmm[16];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", next->minute / 60, next->minute % 60);
    std::string text(kCallAgainOn);
    text += weekday_name(next->weekday);
    text += kCallAgainAt;
    text += hhmm;
    text += '.';
    say(ctx, text, false, true);
  } else {
    say(ctx, kNoHours, false, true);
  }
  ctx.clk().wait_ticks(kOutsideHoursWait);
  return false;
}

// Whether the rules turn the chosen number away because another user of the
// BBS registered it. A user file that cannot be searched turns nobody away.
bool another_users_number(door_files& files, const dial_rules& rules, std::string_view number) {
  if (!rules.refuse_user_file_numbers()) return false;
  bool found = false;
  return files.find_number_in_user_file(number, found) == 0 && found;
}

// Step 11: the save.
//
// Both keyed files are held (exclusive) from the check of the chosen number
// to the last write, so that two nodes can never both find a number free
// and both store it. Inside the hold the writes come in this order, each
// durable when it returns:
//   (a) the door record with the verified flag 0 (added, or the caller's
//       own record rewritten): this claims the number;
//   (b) the user record with the new level and numbers, set on a copy read
//       inside the hold (read before (a), so that a record that cannot be
//       read leaves the door file alone; read again if the BBS wrote it
//       since);
//   (c) for a caller who passed the dial-back, the door record's flag 1.
// A crash after (a) leaves a record with flag 0, and the next call says "A
// Prior Verification Failed. Trying Again." and verifies again; a crash
// after (b) leaves the caller upgraded with flag 0, which a retry or nothing
// completes. A flag 1 is thus never on disk before the level it stands for,
// and "You've Already Been Verified!" never meets a caller the door did not
// upgrade. Changing this order changes what a crash leaves on disk.
//
// Nothing inside the hold waits for the caller: it decides, and what the
// caller sees and the log gets comes after it is let go.
enum class save_step { done, number_taken, lock, read_user, store_door, write_user, flag_door };

struct save_result {
  save_step step = save_step::done;
  int error = 0;  // the ISAM error of a failed step
};

save_result store_under_hold(door_context& ctx, door_files& files) {
  const keyfile::isam_hold hold = files.hold_both();
  if (hold.status() != 0) return {save_step::lock, files.isam_error()};
  // Another node may have stored this number since the check before the dial.
  if (held_by_another_caller(files, ctx.verify.dial_number.view())) {
    return {save_step::number_taken, 0};
  }
  // Read first, so that a user record that cannot be read leaves the door
  // file as it was.
  if (files.read_user_record() != 0) return {save_step::read_user, files.isam_error()};
  if (files.store_door_record(0) != 0) return {save_step::store_door, files.isam_error()};
  if (files.update_user_record(ctx.verify.upgrade_level, ctx.call.business_phone.view(),
                               ctx.call.home_phone.view()) != 0) {
    return {save_step::write_user, files.isam_error()};
  }
  if (ctx.verify.caller_verified != 0 && files.store_door_record(1) != 0) {
    return {save_step::flag_door, files.isam_error()};
  }
  return {};
}

void save(door_context& ctx, door_files& files) {
  const save_result r = store_under_hold(ctx, files);
  switch (r.step) {
    case save_step::done:
      return;
    case save_step::number_taken:
      ctx.verify.caller_verified = 0;
      turn_away_other_callers_number(ctx);
      return;
    case save_step::flag_door:
      // The caller has the new level; the next call verifies again.
      log_event(ctx, r.error, kFlagDoorLog);
      return;
    case save_step::lock:
      log_event(ctx, r.error, kLockLog);
      break;
    case save_step::read_user:
      log_event(ctx, r.error, kReadUserLog);
      break;
    case save_step::store_door:
      log_event(ctx, r.error, kStoreDoorLog);
      break;
    case save_step::write_user:
      log_event(ctx, r.error, kWriteUserLog);
      break;
  }
  report_save_failure(ctx);
}

// Steps 3 to 11.
void run_procedure(door_context& ctx, door_files& files, const dial_rules& rules,
                   history_recorder& history) {
  if (!check_door_record(ctx, files)) return;
  show_series(ctx, "INFO");
  review_numbers(ctx);
  choose_number(ctx);
  history.chose(ctx.verify.dial_number.view());
  // The chosen number may have been typed in during the review: one number
  // verifies one caller, so a number already recorded for another caller
  // ends here, before any dial. The save checks again under its hold.
  if (held_by_another_caller(files, ctx.verify.dial_number.view())) {
    turn_away_other_callers_number(ctx);
    return;
  }
  if (another_users_number(files, rules, ctx.verify.dial_number.view())) {
    turn_away_other_callers_number(ctx, event::user_file_number);
    return;
  }
  if (screen_number(ctx) == screening::dial) {
    const phone_number number(ctx.verify.dial_number.view());
    history.screened("passed",
                     class_name(classify(number, ctx.verify.long_distance_call != 0,
                                         ctx.verify.zone_call != 0, ctx.config.area_code.view())));
    if (!within_call_back_hours(ctx, rules)) return;
    if (!dial_and_check(ctx, rules, history)) return;
  }
  save(ctx, files);
}

}  // namespace

void verify_caller(door_context& ctx, keyfile::file_system& keyed_files) {
  verify_caller(ctx, keyed_files, dial_rules{});
}

void verify_caller(door_context& ctx, keyfile::file_system& keyed_files, const dial_rules& rules) {
  history_recorder history(ctx);  // writes the run's history line at any end
  send_ansi(ctx, ansi_yellow);
  new_line(ctx, 1);
  door_files files(ctx, keyed_files);
  if (files.open_door_files() != 0) {
    log_event(ctx, files.isam_error(), kOpenLog);
    say(ctx, kDataProblem, true, true);
    door_exit(ctx, 0);
  }
  run_procedure(ctx, files, rules, history);
  (void)files.close_all();
}

}  // namespace dialvet
