#include "runtime/time_limits.h"

#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"

namespace dialvet {
namespace {
constexpr std::string_view kNoResponse = "\r\n\r\nNo Response In 4 Minutes!";
constexpr std::string_view kExpired = "\r\n\r\nYour Time Has Expired!\r\n";
constexpr std::string_view kWarning = "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";

void say_direct(door_context& ctx, std::string_view text) {
  local_write(ctx, text);
  if (ctx.call.local_mode == 0) ctx.port.modem_put_string(text);
}
}  // namespace

void check_inactivity(door_context& ctx) {
  if (ctx.clk().now() - ctx.call.last_activity > inactivity_limit_seconds) {
    // The call is over: no page boundary of the message may prompt again
    // (with a page length of 1 that would start the same check over).
    ctx.paging.paging_on = 0;
    send_ansi(ctx, ansi_red);
    put_text(ctx, kNoResponse, true, true);
    send_ansi(ctx, ansi_yellow);
    ctx.clk().wait_ticks(18);
    door_exit(ctx, 0);
  }
  check_time_left(ctx);
}

void check_time_left(door_context& ctx) {
  if (ctx.console.chat_active) return;
  time_state& ts = ctx.time;
  if (ctx.call.local_mode == 0 && ts.warning_state == 0) ts.warning_state = 1;
  // Whole minutes since start-up, the division truncating toward zero.
  const std::int64_t elapsed = (ctx.call.door_start_time - ctx.clk().now()) / 60;
  const std::int64_t left = elapsed + ctx.call.minutes_left + ctx.call.time_credit;
  ts.time_left = static_cast<std::int16_t>(left < -32768 ? -32768 : (left > 32767 ? 32767 : left));
  if (left <= 0) {
    ctx.paging.paging_on = 0;  // the farewell must not stop at a MORE prompt
    send_ansi(ctx, ansi_red);
    say_direct(ctx, kExpired);
    send_ansi(ctx, ansi_yellow);
    door_exit(ctx, 0);
  } else if (left <= 5 && ts.warning_state == 1) {
    ts.warning_state = 2;
    say_direct(ctx, kWarning);
  }
}

void chat_pause(door_context& ctx, bool start) {
  if (start) {
    ctx.time.chat_start = ctx.clk().now();
    return;
  }
  ctx.call.time_credit = static_cast<std::int16_t>(ctx.call.time_credit +
                                                   (ctx.clk().now() - ctx.time.chat_start) / 60);
  check_time_left(ctx);
}

}  // namespace dialvet
