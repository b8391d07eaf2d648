#include "door/verify_caller.h"

#include <string>
#include <string_view>

#include "door/activity_log.h"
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
constexpr unsigned kOtherCallerWait = 90;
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

void turn_away_other_callers_number(door_context& ctx) {
  log_event(ctx, event::other_users_phone);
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
bool dial_and_check(door_context& ctx) {
  clear_screen(ctx);
  show_series(ctx, "precal");
  send_ansi(ctx, ansi_cyan);
  say(ctx, kCalledAt, false, false);
  say(ctx, ctx.verify.dial_number.view(), false, true);
  new_line(ctx, 1);
  press_any_key(ctx);
  ctx.clk().wait_ticks(kBeforeDialWait);
  ctx.verify.dialback_in_progress = 1;
  if (!dial_back(ctx)) return false;  // carrier loss stays ignored from here on
  ctx.verify.dialback_in_progress = 0;
  if (check_password(ctx) != 0) return false;
  ctx.verify.caller_verified = 1;
  return true;
}

// Step 11.
void save(door_context& ctx, door_files& files) {
  if (files.read_user_record() != 0) {
    log_event(ctx, files.isam_error(), kReadUserLog);
    report_save_failure(ctx);
  }
  (void)files.store_door_record();
  set_user_fields(files.user_copy(), ctx.verify.upgrade_level, ctx.call.business_phone.view(),
                  ctx.call.home_phone.view());
  files.write_user_record();
}

// Steps 3 to 11.
void run_procedure(door_context& ctx, door_files& files) {
  if (!check_door_record(ctx, files)) return;
  show_series(ctx, "INFO");
  review_numbers(ctx);
  choose_number(ctx);
  // The chosen number may have been typed in during the review: one number
  // verifies one caller, so a number already recorded for another caller
  // ends here (the number index would refuse it at the save anyway).
  if (held_by_another_caller(files, ctx.verify.dial_number.view())) {
    turn_away_other_callers_number(ctx);
    return;
  }
  if (screen_number(ctx) == screening::dial && !dial_and_check(ctx)) return;
  save(ctx, files);
}

}  // namespace

void verify_caller(door_context& ctx) {
  send_ansi(ctx, ansi_yellow);
  new_line(ctx, 1);
  door_files files(ctx);
  if (files.open_door_files() != 0) {
    log_event(ctx, files.isam_error(), kOpenLog);
    say(ctx, kDataProblem, true, true);
    door_exit(ctx, 0);
  }
  run_procedure(ctx, files);
  (void)files.close_all();
}

}  // namespace dialvet
