/*
 * Runs the door's own start-up code against a node's files and port without a caller, and turns
 * each finding into one report line. run_setup_check builds a door_context on a platform whose
 * screen shows nothing and whose messages go to a string. It reads the configuration first, and a
 * failure there ends the run at once. It then reads DOOR.SYS, whose main directory and port decide
 * whether the keyed-file pairs are checked and which ports are tried. The list, display-file and
 * pair helpers only read; check_port opens a port, asks the modem through ask_modem and closes it
 * again, and report_lines remembers whether any line failed.
 */
#include "door/setup_check.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <sstream>

#include "door/config_file.h"
#include "door/door_files.h"
#include "door/phone_lists.h"
#include "runtime/door_exit.h"
#include "runtime/dos_files.h"
#include "runtime/drop_file.h"
#include "runtime/serial_links.h"
#include "tools/kfutil_check.h"

namespace dialvet {
namespace {

// A screen for the check: nothing is shown and no key ever comes.
class no_screen final : public local_terminal {
 public:
  // Every member does nothing, so door code that writes, sounds or waits for a key runs on without
  // a person; read_key returns 0 at once.
  void write(std::string_view) override {}
  std::optional<int> peek_key() override { return std::nullopt; }
  int read_key() override { return 0; }
  void sound(int) override {}
  void run_shell() override {}
  bool headless() const override { return true; }
};

constexpr std::size_t kRing = 1200;
constexpr unsigned kAnswerTicks = 36;  // about two seconds for "OK"

// The display files the door shows, by base name.
constexpr std::string_view kDisplayFiles[] = {"welcome", "INFO",   "precal", "pstcal",
                                              "CNGRAT",  "NOCALL", "NOLONG"};

// Formats each check as one tagged line; only fail() marks the run as failed, so warnings never
// change the exit status.
class report_lines {
 public:
  explicit report_lines(std::ostream& out) : out_(out) {}
  void ok(std::string_view what, std::string_view detail) { line("ok  ", what, detail); }
  void warn(std::string_view what, std::string_view detail) { line("warn", what, detail); }
  void fail(std::string_view what, std::string_view detail) {
    failed_ = true;
    line("FAIL", what, detail);
  }
  bool failed() const { return failed_; }

 private:
  void line(std::string_view tag, std::string_view what, std::string_view detail) {
    out_ << tag << "  " << what << ": " << detail << "\n";
  }
  std::ostream& out_;
  bool failed_ = false;
};

// Only tests that the file opens for reading; nothing is read from it.
bool readable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

std::string on_off(std::int16_t v, std::string_view yes, std::string_view no) {
  return std::string(v != 0 ? yes : no);
}

void describe_config(const door_context& ctx, report_lines& r) {
  const config_values& c = ctx.config;
  std::string board(1, '"');
  board.append(c.bbs_name.view()).append("\", said in \"Returning to ...\"");
  r.ok("board name", board);
  const std::string area = c.area_code.str();
  if (area.size() == 3 && std::isdigit(static_cast<unsigned char>(area[0])) &&
      std::isdigit(static_cast<unsigned char>(area[1])) &&
      std::isdigit(static_cast<unsigned char>(area[2]))) {
    r.ok("area code", area + ": numbers in other area codes are long distance");
  } else {
    r.fail("area code", "\"" + area + "\" is not three digits");
  }
  r.ok("security levels",
       "callers above " + std::to_string(c.max_lev) + " are turned away; verified callers get " +
           std::to_string(ctx.verify.upgrade_level) + ", numbers on NOCALL.DAT " +
           std::to_string(c.nocall_lev) + ", long-distance and zone upgrades " +
           std::to_string(c.ld_lev));
  const std::string dial = c.modem_string.str();
  // room is what the string field can still hold after the dial command; fewer than 9 is reported
  // as a failure.
  const std::size_t room = c.modem_string.capacity - dial.size();
  if (room < 9) {
    r.fail("dial command", "\"" + dial + "\" leaves " + std::to_string(room) +
                               " characters for the number; a local number needs 8");
  } else {
    r.ok("dial command", "\"" + dial + "\" followed by the number (" + std::to_string(room) +
                             " characters left; long distance needs 12)");
  }
  r.ok("long-distance numbers", on_off(c.do_ld, "called back", "upgraded without a call"));
  r.ok("zone numbers", on_off(c.do_zones, "called back", "upgraded without a call"));
  r.ok("connect wait", std::to_string(c.connect_wait) +
                           " s after carrier before the modem's reply is read");
  r.ok("call back at the end", on_off(c.stay_after,
                                      "every caller is told to call back and the line is dropped",
                                      "callers go back to the board"));
  if (c.num_tries <= 0) {
    r.fail("dial attempts", std::to_string(c.num_tries) + ": nobody is ever called back");
  } else {
    r.ok("dial attempts", std::to_string(c.num_tries));
  }
}

void check_lists(const door_context& ctx, report_lines& r) {
  // The three lists are read from the current directory; when the open fails, file_absent tells a
  // missing list from one that exists but cannot be read, and the next list is checked.
  for (std::string_view name : {nocall_list_name, local_list_name, zone_list_name}) {
    const std::string path = resolve_path("", name);
    auto in = text_reader::open(path);
    if (!in) {
      if (file_absent(path)) {
        r.fail(name, "missing (the door would make one holding only 9999)");
      } else {
        r.fail(name, "cannot be read");
      }
      continue;
    }
    int entries = 0;
    // Every word counts toward the entry total, including the over-long ones that the door skips.
    while (auto w = in->word()) {
      ++entries;
      if (w->size() > list_entry_limit) {
        r.warn(name, "entry \"" + w->substr(0, 20) + "...\" is longer than 39 characters: skipped");
        continue;
      }
      // "9999" is the placeholder of a list made empty (area code 999).
      if (name == zone_list_name && *w != "9999" && w->size() >= 4 &&
          w->substr(1, 3) != ctx.config.area_code.view()) {
        // With area code 714, the entry "(213)555" warns here; entries shorter than 4 characters
        // are never compared.
        r.warn(name, "entry " + *w + " is outside the board's area code " +
                         ctx.config.area_code.str());
      }
    }
    r.ok(name, std::to_string(entries) + (entries == 1 ? " entry" : " entries"));
  }
}

// Display files are looked up by base name, without an extension, in the current directory; an
// existing file that will not open is reported apart from a missing one.
void check_display_files(report_lines& r) {
  for (std::string_view base : kDisplayFiles) {
    const std::string path = resolve_path("", base);
    if (file_absent(path)) {
      r.fail("display file " + std::string(base), "missing");
    } else if (!readable(path)) {
      r.fail("display file " + std::string(base), "cannot be read");
    } else {
      r.ok("display file " + std::string(base), "found");
    }
  }
}

// The pairs are sought in the BBS main directory taken from DOOR.SYS, which is why run_setup_check
// calls this only after DOOR.SYS was read.
void check_pairs(const door_context& ctx, report_lines& r) {
  const std::string dir = ctx.call.main_directory.str();
  struct pair {
    const char* base;
    keyfile::file_def def;
    bool required;
  };
  pair pairs[] = {{"USERS", user_file_definition(), true},
                  {"DIALVET", door_file_definition(), false}};
  for (pair& p : pairs) {
    const std::string base = dir.empty() ? std::string(p.base) : dir + "/" + p.base;
    const std::string what = base + ".DAT/.IDX";
    // Only the presence of the .DAT file decides whether check_pair runs.
    if (file_absent(resolve_path(base + ".DAT"))) {
      if (p.required) {
        r.fail(what, "missing");
      } else {
        r.ok(what, "not there yet; made at the first call");
      }
      continue;
    }
    // def is a copy held in each pair, so setting its base name here touches no shared definition.
    p.def.base_name = base;
    const kfutil::check_report report = kfutil::check_pair(p.def);
    if (report.findings.empty()) {
      r.ok(what, "consistent, " + std::to_string(report.live_records) + " records");
    } else {
      // Only the first finding is shown; with three findings the line ends "(and 2 more)".
      r.fail(what, report.findings.front() +
                       (report.findings.size() > 1
                            ? " (and " + std::to_string(report.findings.size() - 1) + " more)"
                            : std::string()));
    }
  }
}

// Sends AT and waits for a reply line; "" when nothing came.
std::string ask_modem(door_context& ctx) {
  // Flushing first keeps bytes that arrived before the AT from being read as its reply.
  ctx.port.flush_receive();
  ctx.port.send_command("AT\r");
  std::string heard;
  for (unsigned t = 0; t < kAnswerTicks; ++t) {
    ctx.clk().wait_ticks(1);
    // Each tick drains every waiting byte, dropping zero bytes, then stops early once OK or ERROR
    // is heard; otherwise whatever came within 36 ticks is returned.
    for (int b = ctx.port.modem_get_char(); b >= 0; b = ctx.port.modem_get_char()) {
      if (b != 0) heard += static_cast<char>(b);
    }
    if (heard.find("OK") != std::string::npos || heard.find("ERROR") != std::string::npos) break;
  }
  return heard;
}

void check_port(door_context& ctx, int index, report_lines& r) {
  // The label joins "COM" and the index plus 1 with the port's variable name and the text
  // connection_from_env gives for it.
  const std::string what = "COM" + std::to_string(index + 1) + " (" +
                           std::string(port_variable(index)) + "=" + connection_from_env(index) +
                           ")";
  std::unique_ptr<serial_link> link;
  // Without a link opener in the platform, or when the opener returns none, the port is reported
  // as a failure.
  if (ctx.plat.open_link) link = ctx.plat.open_link(index);
  if (!link) {
    r.fail(what, "no link for this port");
    return;
  }
  // After a successful open, every path below ends with port_close.
  if (ctx.port.port_open(std::move(link), kRing) != 0) {
    const std::string& why = ctx.port.open_failure();
    r.fail(what, why.empty() ? "cannot be opened" : why);
    return;
  }
  // A rate of 0 from DOOR.SYS leaves the line settings as they were at opening; the result of
  // setting them is not checked.
  if (ctx.call.port_rate != 0) (void)ctx.port.port_set_line(ctx.call.port_rate, 0, 8);
  // A port that cannot report carrier is never refused here; one that shows carrier is closed
  // without sending AT, so a live call is not disturbed.
  if (ctx.port.reports_carrier() && ctx.port.carrier_present()) {
    r.fail(what, "carrier is up (a call on line?): the modem was not sent AT");
    ctx.port.port_close();
    return;
  }
  const std::string reply = ask_modem(ctx);
  // OK is looked for before ERROR, so a reply that holds both passes.
  if (reply.find("OK") != std::string::npos) {
    r.ok(what, std::string("the modem answers AT with OK") +
                   (ctx.port.reports_carrier() ? "" : " (line without carrier detect)"));
  } else if (reply.find("ERROR") != std::string::npos) {
    r.fail(what, "the modem answers AT with ERROR");
  } else if (reply.empty()) {
    r.fail(what, "no answer to AT within 2 seconds");
  } else {
    std::string shown;
    // Control and non-ASCII bytes are shown as dots, and at most 40 characters of the reply
    // appear.
    for (char c : reply) shown += (c >= ' ' && c < 127) ? c : '.';
    r.fail(what, "no OK to AT; the modem said \"" + shown.substr(0, 40) + "\"");
  }
  ctx.port.port_close();
}

}  // namespace

// The platform copy keeps the real clock and link opener but swaps in no_screen and a string
// stream, so the door's messages are captured for the report instead of shown.
int run_setup_check(platform& plat, const std::vector<std::string>& args, std::ostream& out) {
  report_lines r(out);
  no_screen screen;
  std::ostringstream messages;  // the door's own start-up messages
  platform p{plat.clock, screen, plat.open_link, messages, nullptr};
  door_context ctx(p);
  const std::string path = args.empty() ? std::string(default_config_name) : args.front();

  // The configuration file.
  try {
    // Any door_exit_request raised while reading the configuration ends the check with 1; the
    // captured messages, with line breaks trimmed from both ends, become the reason.
    text_reader in = read_config_head(ctx, path);
    read_config_rest(ctx, in);
  } catch (const door_exit_request&) {
    std::string why = messages.str();
    while (!why.empty() && (why.front() == '\n' || why.front() == '\r')) why.erase(0, 1);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    r.fail("configuration " + path, why.empty() ? "cannot be read" : why);
    return 1;
  }
  // Only the default directory's existence is checked; a missing one is a failure, but the checks
  // go on.
  const std::string dir = ctx.config.default_dir.str();
  if (file_absent(dir)) {
    r.fail("configuration " + path, "BBS default directory " + dir + " does not exist");
  } else {
    r.ok("configuration " + path, "BBS default directory " + dir);
  }
  describe_config(ctx, r);

  // DOOR.SYS and KOVDOS.DAT.
  bool have_drop = false;
  // have_drop gates both the keyed-file pair check and the choice of ports below.
  switch (read_door_sys(ctx)) {
    case drop_file_result::read:
      have_drop = true;
      // A local call shows "local call"; otherwise the port index plus 1 is shown, so index 0
      // reads COM1.
      r.ok("DOOR.SYS", std::string(ctx.call.local_mode ? "local call" : "COM" +
                                   std::to_string(ctx.call.port_index + 1)) +
                           ", caller \"" + ctx.call.caller_name.str() + "\" at level " +
                           std::to_string(ctx.call.security_level) + ", BBS main directory " +
                           ctx.call.main_directory.str());
      break;
    case drop_file_result::cannot_open:
      r.fail("DOOR.SYS", "missing or unreadable in " + dir);
      break;
    case drop_file_result::bad_directory:
      r.fail("DOOR.SYS", "the BBS main directory in it is longer than 49 characters");
      break;
  }
  // KOVDOS.DAT is looked for in the BBS default directory, not in the current one.
  const std::string kovdos = resolve_path(dir, "KOVDOS.DAT");
  if (file_absent(kovdos)) {
    r.fail("KOVDOS.DAT", "missing in " + dir);
  } else if (!readable(kovdos)) {
    r.fail("KOVDOS.DAT", "cannot be read");
  } else {
    r.ok("KOVDOS.DAT", "found");
  }

  check_lists(ctx, r);
  check_display_files(r);
  if (have_drop) {
    check_pairs(ctx, r);
  } else {
    r.fail("USERS.DAT/.IDX", "not checked: the BBS main directory comes from DOOR.SYS");
  }

  // The ports.
  std::vector<int> ports;
  // A remote call from DOOR.SYS tests only its own port; otherwise each of the first two ports
  // whose variable is set and non-empty is tried, and COM1 when neither is.
  if (have_drop && ctx.call.local_mode == 0) {
    ports.push_back(ctx.call.port_index);
  } else {
    for (int i = 0; i < 2; ++i) {
      const char* v = std::getenv(std::string(port_variable(i)).c_str());
      if (v != nullptr && *v != '\0') ports.push_back(i);
    }
    if (ports.empty()) ports.push_back(0);
  }
  for (int index : ports) {
    // An index whose port_variable is empty is reported and skipped without opening anything.
    if (port_variable(index).empty()) {
      r.fail("COM" + std::to_string(index + 1), "DOOR.SYS names a port the door does not drive");
      continue;
    }
    check_port(ctx, index, r);
  }
  return r.failed() ? 1 : 0;
}

}  // namespace dialvet
