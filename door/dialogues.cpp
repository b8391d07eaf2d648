/*
 * Carries out the door's verification dialogues with the caller: it shows what the BBS holds for
 * them, replaces one telephone number, checks the password, and reports a save that failed before
 * signing off. Every screen text goes through say to put_text, and each call sets the bell and
 * newline flags itself. Rows are drawn by show_row as a cyan label followed by a white value.
 * check_password turns on ctx.verify.mask_echo only while each password entry is being typed.
 */
#include "door/dialogues.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "door/activity_log.h"
#include "door/door_main.h"
#include "door/masked_input.h"
#include "door/phone_number.h"
#include "runtime/console.h"
#include "runtime/door_context.h"

namespace dialvet {
namespace {

constexpr std::string_view kKnownHead = " Here is what we know about you so far:";
constexpr std::string_view kFirstName = "\r\n First name       : ";
constexpr std::string_view kLastName = " Last name        : ";
constexpr std::string_view kCity = " City and State   : ";
constexpr std::string_view kHomePhone = "\r\n 1. Home Phone     : ";
constexpr std::string_view kBusinessPhone = " 2. Business Phone : ";

constexpr std::string_view kWhichNumber = "\r\n Which number would you like to change? (1-2) ";
constexpr std::string_view kNewHome = " Enter new home phone: ";
constexpr std::string_view kNewBusiness = " Enter new business phone: ";
constexpr std::string_view kPhoneMask = phone_number::entry_mask;
constexpr std::size_t kPhoneField = phone_number::length;

constexpr std::string_view kEnterPassword = " Please enter Password: ";
constexpr std::string_view kWrongPassword = "\r\n Wrong Password! ";
// A printf format filled with password_attempts - 1 - attempt. With five attempts, the first wrong
// entry shows 4 and the fifth shows 0.
constexpr const char* kTriesLeft = " Only %d tries left.\r\n";
constexpr std::string_view kFailed1 =
    " Sorry, you have failed verification.  You will not be granted";
constexpr std::string_view kFailed2 = " full access to the board at this time.\r\n";

constexpr std::string_view kCannotSave = "\r\n Unable to save caller information!";
constexpr std::string_view kNotifySysop = " Please notify sysop, for manual upgrade.\r\n";

void say(door_context& ctx, std::string_view text, bool bell, bool newline) {
  put_text(ctx, text, bell, newline);
}

void show_row(door_context& ctx, std::string_view label, std::string_view value) {
  send_ansi(ctx, ansi_cyan);
  say(ctx, label, false, false);
  send_ansi(ctx, ansi_white);
  say(ctx, value, false, true);
}

// Folds only ASCII a to z and leaves every other byte as it is. This puts the stored password in
// the same case as the entries it is compared with.
std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

void show_caller_info(door_context& ctx) {
  send_ansi(ctx, ansi_white);
  say(ctx, kKnownHead, false, true);
  show_row(ctx, kFirstName, ctx.call.first_name.view());
  show_row(ctx, kLastName, ctx.call.last_name.view());
  show_row(ctx, kCity, ctx.call.caller_city.view());
  show_row(ctx, kHomePhone, ctx.call.home_phone.view());
  show_row(ctx, kBusinessPhone, ctx.call.business_phone.view());
}

void change_phone(door_context& ctx) {
  std::string answer = fill_blanks(2);
  say(ctx, kWhichNumber, false, false);
  input_line(ctx, answer);
  new_line(ctx, 1);
  // Only the first character counts, so "12" picks the home number. An empty answer becomes '\0'
  // and, like any character other than '1' or '2', changes neither number.
  const char choice = answer.empty() ? '\0' : answer[0];
  if (choice != '1' && choice != '2') return;
  const bool home = choice == '1';
  // The entry field starts as phone_number::length spaces, which masked_input edits under the
  // phone mask.
  std::string number(kPhoneField, ' ');
  say(ctx, home ? kNewHome : kNewBusiness, false, false);
  // The result is not examined: after five rejections the field as it then
  // stands becomes the number.
  (void)masked_input(ctx, number, kPhoneMask, check_phone_entry);
  if (home) {
    (void)ctx.call.home_phone.assign(number);
    log_event(ctx, event::changed_home_phone);
  } else {
    (void)ctx.call.business_phone.assign(number);
    log_event(ctx, event::changed_business_phone);
  }
}

int check_password(door_context& ctx) {
  const std::string stored = upper_case(ctx.call.caller_password.view());
  const std::size_t length = stored.size();
  // The template is never shorter than password_template_length. For example, a 6-character
  // password gives 12 X's and a 15-character one gives 15.
  const std::string mask(length > password_template_length ? length : password_template_length,
                         'X');
  clear_screen(ctx);
  show_series(ctx, "pstcal");
  for (int attempt = 0; attempt < password_attempts; ++attempt) {
    send_ansi(ctx, ansi_green);
    // The entry starts as blanks of the stored password's length, so only an entry equal to it
    // byte for byte passes the test below.
    std::string entry(length, ' ');
    ctx.verify.mask_echo = 1;
    say(ctx, kEnterPassword, false, false);
    (void)masked_input(ctx, entry, mask);
    ctx.verify.mask_echo = 0;
    // Returns 0 on the first matching entry, so no further attempts follow.
    if (entry == stored) return 0;
    // The caller log never receives what was typed.
    log_event(ctx, event::wrong_password);
    send_ansi(ctx, ansi_red);
    say(ctx, kWrongPassword, true, false);
    char left[40];
    std::snprintf(left, sizeof left, kTriesLeft, password_attempts - 1 - attempt);
    send_ansi(ctx, ansi_yellow);
    say(ctx, left, true, true);
  }
  // Reached only after all password_attempts entries have failed.
  send_ansi(ctx, ansi_white);
  say(ctx, kFailed1, true, true);
  say(ctx, kFailed2, true, true);
  press_any_key(ctx);
  return 1;
}

void report_save_failure(door_context& ctx) {
  log_event(ctx, event::unable_to_update);
  send_ansi(ctx, ansi_red);
  say(ctx, kCannotSave, true, true);
  say(ctx, kNotifySysop, false, true);
  press_any_key(ctx);
  // Comes after press_any_key, so the caller has seen both lines and pressed a key before the
  // sign-off.
  sign_off(ctx);
}

}  // namespace dialvet
