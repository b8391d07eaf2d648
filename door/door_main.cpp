/*
 * Runs one door session from start to sign-off. door_main reads the configuration in two parts
 * around door_startup, logs the entry, loads the dial rules, turns away callers whose security
 * level is above the configured maximum, then shows the welcome, runs the verification and, for a
 * verified caller, the congratulation screens. Every ending goes through sign_off or door_exit,
 * which leave by throwing; run_door catches that, reports one outcome line and returns the code.
 * The three run_door overloads stack: platform to context, context to POSIX keyed files, then the
 * run itself.
 */
#include "door/door_main.h"

#include <string>

#include "door/activity_log.h"
#include "door/config_file.h"
#include "door/dial_rules.h"
#include "door/verify_caller.h"
#include "keyfile/posix_file_system.h"
#include "runtime/console.h"
#include "runtime/display_file.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/door_startup.h"
#include "runtime/dos_files.h"
#include "runtime/report_lines.h"

namespace dialvet {
namespace {

constexpr std::string_view kTooHigh1 = "\r\n Your security level is too high to require";
constexpr std::string_view kTooHigh2 = " access to this door!\r\n";
constexpr std::string_view kBannerHead = "\r\nDialvet Door ";
constexpr std::string_view kBanner = "v1.2  \r\nCompile Date - 08/11/90";
constexpr std::string_view kCallback = "\r\nPlease callback for further access.";
constexpr std::string_view kNoCarrierAtStartLog = "No carrier at start";

}  // namespace

void door_main(door_context& ctx, const std::vector<std::string>& args,
               keyfile::file_system& keyed_files) {
  // Only the first argument is used; with none, the default configuration name is read.
  const std::string path = args.empty() ? std::string(default_config_name) : args.front();
  text_reader config = read_config_head(ctx, path);         // 1, 2
  // The lambda lets door_startup record a missing carrier in the caller log.
  door_startup(ctx, [&ctx] {                                // 3
    log_event(ctx, event::no_carrier_at_start, kNoCarrierAtStartLog);
  });
  read_config_rest(ctx, config);                            // 4
  log_event(ctx, event::entered);                           // 5
  const dial_rules rules = load_dial_rules(ctx, path);
  // The three call flags are cleared so that sign_off skips the callback message and leaves DTR
  // alone; sign_off never returns, so the welcome below is not reached.
  if (ctx.call.security_level > ctx.config.max_lev) {      // 6
    send_ansi(ctx, ansi_red);
    put_text(ctx, kTooHigh1, true, false);
    put_text(ctx, kTooHigh2, true, true);
    ctx.verify.long_distance_call = 0;
    ctx.verify.zone_call = 0;
    ctx.config.stay_after = 0;
    ctx.clk().wait_ticks(54);
    sign_off(ctx);
  }
  show_file(ctx, "welcome");                                // 7
  press_any_key(ctx);
  verify_caller(ctx, keyed_files, rules);                   // 8
  if (ctx.verify.caller_verified) {                         // 9
    log_event(ctx, event::verified);
    show_series(ctx, "CNGRAT");
  }
  sign_off(ctx);                                            // 10
}

void sign_off(door_context& ctx) {
  clear_screen(ctx);
  send_ansi(ctx, ansi_cyan);
  put_text(ctx, kBannerHead, false, false);
  put_text(ctx, kBanner, false, true);
  ctx.clk().wait_ticks(54);
  // Any one of the flags shows the callback request and drops DTR before exiting.
  if (ctx.verify.long_distance_call || ctx.config.stay_after || ctx.verify.zone_call) {
    send_ansi(ctx, ansi_white);
    put_text(ctx, kCallback, false, true);
    ctx.clk().wait_ticks(90);
    ctx.port.set_dtr(0);
  }
  door_exit(ctx, 0);
}

void show_series(door_context& ctx, std::string_view base) {
  // Stops at the first missing name, so a gap ends the series: with CNGRAT and CNGRAT1 present and
  // CNGRAT2 missing, two screens are shown.
  for (int n = 0; n <= 9; ++n) {
    std::string name(base);
    if (n > 0) name += std::to_string(n);
    if (file_absent(name)) return;
    clear_screen(ctx);
    show_file(ctx, name);
    press_any_key(ctx);
  }
}

std::string run_outcome_line(const door_context& ctx, int code) {
  std::string line = "node " + std::to_string(ctx.call.node_number) + ", caller ";
  if (ctx.call.caller_name.view().empty()) {
    line += "unknown";
  } else {
    line.append(1, '"').append(ctx.call.caller_name.view()).append(1, '"');
  }
  line += ": ";
  // Codes 1 and -99 name their own endings; any other code is described by the verified flag.
  if (code == 1) {
    line += "stopped by an error";
  } else if (code == -99) {
    line += "carrier lost";
  } else if (ctx.verify.caller_verified) {
    line += "verified, security level " + std::to_string(ctx.verify.upgrade_level);
  } else {
    line += "returned to the board unverified";
  }
  if (ctx.last_event != 0) line += ", last caller-log event " + std::to_string(ctx.last_event);
  // Masked to a byte as the process status is, so -99 appears as 157.
  line += " (exit " + std::to_string(code & 0xFF) + ")";
  return line;
}

int run_door(door_context& ctx, const std::vector<std::string>& args,
             keyfile::file_system& keyed_files) {
  int code = 0;
  // Every session end arrives here as door_exit_request; its code becomes the result after the
  // outcome line is reported.
  try {
    door_main(ctx, args, keyed_files);
  } catch (const door_exit_request& done) {
    code = done.code;
  }
  report_notice(ctx, run_outcome_line(ctx, code));
  return code;
}

int run_door(door_context& ctx, const std::vector<std::string>& args) {
  keyfile::posix_file_system keyed_files;
  return run_door(ctx, args, keyed_files);
}

int run_door(platform& plat, const std::vector<std::string>& args) {
  door_context ctx(plat);
  return run_door(ctx, args);
}

}  // namespace dialvet
