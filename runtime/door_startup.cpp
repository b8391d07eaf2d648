#include "runtime/door_startup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/dos_files.h"
#include "runtime/drop_file.h"
#include "runtime/report_lines.h"
#include "runtime/serial_links.h"
#include "runtime/sysop_console.h"

namespace dialvet {
namespace {

constexpr std::string_view kCannotOpenPort = "Cannot Open Communications Port!\r\n";
constexpr std::string_view kMainDirTooLong =
    "\n\nThe BBS main directory in DOOR.SYS is longer than 49 characters.\n";
constexpr std::string_view kNoCarrierAtStart = "No Carrier on the Communications Port!\r\n";
constexpr std::size_t kReceiveRing = 1200;

std::string port_name(const door_context& ctx) {
  return "COM" + std::to_string(ctx.call.port_index + 1);
}

// "COM1 (DIALVET_COM1=/dev/ttyS0)", or just "COM3" for a port the door
// does not drive.
std::string port_description(const door_context& ctx) {
  const std::string_view variable = port_variable(ctx.call.port_index);
  if (variable.empty()) return port_name(ctx);
  return port_name(ctx) + " (" + std::string(variable) + "=" +
         connection_from_env(ctx.call.port_index) + ")";
}

std::string open_failure_line(const door_context& ctx, bool had_link) {
  if (!had_link) {
    return "Cannot open " + port_name(ctx) + ": DOOR.SYS names a port the door does not " +
           "drive (only COM0: for a local call, COM1: and COM2:)";
  }
  const std::string& why = ctx.port.open_failure();
  return "Cannot open " + port_description(ctx) + ": " +
         (why.empty() ? std::string("the port does not answer") : why);
}

// A message that must reach the sysop even without a terminal.
void report(door_context& ctx, std::string_view text) {
  if (ctx.term().headless()) {
    ctx.plat.out << text;
    ctx.plat.out.flush();
  } else {
    local_write(ctx, text);
  }
}

std::string two_digits(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

// What the sysop needs to know about a drop file that cannot be read.
void report_drop_file(door_context& ctx, const std::string& name) {
  const std::string path = absolute_path(resolve_path(ctx.config.default_dir.view(), name));
  report_error(ctx, "cannot read the drop file " + path + " (line 1 of the configuration "
                    "file names its directory): " + open_failure_reason(path));
}

// The standard-error and system-log line of a port that cannot be opened:
// the port, the connection tried and where it came from, and the reason the
// link gave (else what the device's path tells).
void report_port_failure(door_context& ctx, bool had_link, const std::string& reason) {
  const int index = ctx.call.port_index;
  const std::string_view variable = port_variable(index);
  if (variable.empty() || !had_link) {
    report_error(ctx, "cannot open the serial port: line 1 of DOOR.SYS names COM" +
                          std::to_string(index + 1) +
                          ":, but the door drives only COM1: and COM2: (COM0: is a local call)");
    return;
  }
  const std::string var(variable);
  const char* value = std::getenv(var.c_str());
  const bool set = value != nullptr && *value != '\0';
  const std::string connection = set ? value : std::string(default_device(index));
  std::string line = "cannot open COM" + std::to_string(index + 1) + ": through " + connection +
                     (set ? " (" + var + ")" : " (the default; " + var + " is not set)") + ": ";
  if (!reason.empty()) {
    // The link's reason starts with the path or address it tried; the line
    // has already named it.
    const std::size_t colon = reason.find(": ");
    const bool named = colon != std::string::npos && colon > 0 &&
                       connection.find(reason.substr(0, colon)) != std::string::npos;
    line += named ? reason.substr(colon + 2) : reason;
  } else if (connection.rfind("rfc2217://", 0) == 0) {
    line += "the RFC 2217 server did not answer or the address is not HOST:PORT";
  } else {
    line += device_failure_reason(connection);
  }
  report_error(ctx, line);
}

// A port taken from the built-in default is worth a line in the log: a
// node whose environment lost its DIALVET_COMn otherwise waits on the wrong
// device without a word.
void note_default_port(door_context& ctx) {
  const std::string var(port_variable(ctx.call.port_index));
  if (var.empty()) return;
  const char* value = std::getenv(var.c_str());
  if (value != nullptr && *value != '\0') return;
  report_notice(ctx, "COM" + std::to_string(ctx.call.port_index + 1) + ": is " +
                         std::string(default_device(ctx.call.port_index)) + ", the default (" +
                         var + " is not set)");
}

}  // namespace

void door_startup(door_context& ctx, const std::function<void()>& on_no_carrier) {
  clear_local_area(ctx);                                    // 1
  ctx.call.door_start_time = ctx.clk().now();               // 2
  const wall_time t = ctx.clk().time_of_day();
  ctx.call.entry_time.assign(two_digits(t.hour) + ":" + two_digits(t.minute));
  switch (read_door_sys(ctx)) {                             // 3
    case drop_file_result::read:
      break;
    case drop_file_result::cannot_open: {
      const std::string name = ctx.config.drop_file_kind ? "PCBOARD.SYS" : "DOOR.SYS";
      ctx.plat.out << "\n\nCould Not Read " << name << "\n";
      ctx.plat.out.flush();
      report_drop_file(ctx, name);
      throw door_exit_request{1};
    }
    case drop_file_result::bad_directory:
      ctx.plat.out << kMainDirTooLong;
      ctx.plat.out.flush();
      report_error(ctx, "the BBS main directory on line 33 of " +
                            absolute_path(resolve_path(ctx.config.default_dir.view(), "DOOR.SYS")) +
                            " is longer than 49 characters");
      throw door_exit_request{1};
  }
  ctx.term().enter_door_mode();                             // 4
  ctx.screen_taken = true;
  if (ctx.call.local_mode == 0) {                           // 5
    ctx.port.set_carrier_lost_handler([&ctx] { lost_carrier(ctx); });
    std::unique_ptr<serial_link> link;
    if (ctx.plat.open_link) link = ctx.plat.open_link(ctx.call.port_index);
    const bool had_link = link != nullptr;
    if (ctx.port.port_open(std::move(link), kReceiveRing) != 0) {
      const std::string why = open_failure_line(ctx, had_link);
      report(ctx, kCannotOpenPort);
      report(ctx, why + "\r\n");
      const std::string reason = ctx.port.open_failure();
      try {
        door_exit(ctx, 1);
      } catch (const door_exit_request&) {
        report_port_failure(ctx, had_link, reason);  // once the sysop's screen is given back
        throw;
      }
    }
    note_default_port(ctx);
    // A rate outside the table leaves the line as the BBS set it.
    (void)ctx.port.port_set_line(ctx.call.port_rate, 0, 8);
    if (!ctx.port.carrier_present()) {
      // The caller is gone before the door began, or the line cannot show
      // carrier at all: say which setting tells the door so.
      const std::string why = "No carrier on " + port_description(ctx) +
                              " at start: the caller has hung up, or the line has no carrier " +
                              "detect (then add ?nocarrier to " +
                              std::string(port_variable(ctx.call.port_index)) + ")";
      report(ctx, kNoCarrierAtStart);
      report(ctx, why + "\r\n");
      if (ctx.plat.report != nullptr) ctx.plat.report->error(why);
      if (on_no_carrier) on_no_carrier();
      door_exit(ctx, -99);
    }
  }
  // 6: Ctrl-C and Ctrl-Break are ignored by the terminal layer.
  if (ctx.call.local_mode == 0) {                           // 7
    ctx.port.modem_put_string(ctx.call.ansi_graphics ? "\x1B[2J" : "\x0C");
  }
  draw_status_line(ctx, 0);                                 // 8
}

void door_exit(door_context& ctx, int code) {
  const bool first = !ctx.exiting;
  ctx.exiting = true;
  if (ctx.close_keyed_files) {                              // 1
    auto close = std::move(ctx.close_keyed_files);
    ctx.close_keyed_files = nullptr;
    close();
  }
  if (code != -99 && first) {                               // 2
    send_ansi(ctx, ansi_yellow);
    new_line(ctx, 2);
    put_text(ctx, "Returning to " + ctx.config.bbs_name.str() + ".", false, true);
    if (ctx.call.local_mode == 0) ctx.clk().wait_ticks(36);
  }
  if (ctx.screen_taken) {                                   // 3
    ctx.screen_taken = false;
    ctx.term().leave_door_mode();
  }
  if (ctx.call.local_mode == 0) ctx.port.port_close();      // 4
  throw door_exit_request{code};                            // 5
}

}  // namespace dialvet
