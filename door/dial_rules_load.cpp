// The door's reading of its rules file: where it lies, and what becomes of
// a line that cannot be used (dial_rules.h). The rules themselves are parsed
// without the door's runtime, so that dvconfig can check them too.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "door/activity_log.h"
#include "door/dial_rules.h"
#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/dos_files.h"

namespace dialvet {
namespace {

constexpr std::string_view kRulesLog = "Rules_File";

void report_rules_problem(door_context& ctx, const std::string& line) {
  local_write(ctx, "\r\n" + line + "\r\n");
  if (ctx.plat.report != nullptr) ctx.plat.report->error(line);
  log_event(ctx, event::rules_error, kRulesLog);
}

}  // namespace

std::string rules_path_for(std::string_view config_path) {
  std::string p(config_path);
  const std::size_t slash = p.rfind('/');
  const std::size_t dot = p.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  p += ".RUL";
  return resolve_path(p);
}

dial_rules load_dial_rules(door_context& ctx, std::string_view config_path) {
  const std::string path = rules_path_for(config_path);
  if (file_absent(path)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    report_rules_problem(ctx, "The rules file " + path + " cannot be read (" +
                                  std::strerror(errno) + "); numbers are dialled without it.");
    return {};
  }
  std::vector<rules_error> errors;
  dial_rules rules = dial_rules::parse(text.str(), errors);
  for (const auto& e : errors) {
    report_rules_problem(ctx, "The rules file " + path + ", line " + std::to_string(e.line) +
                                  ": " + e.reason + "; the line is left out.");
  }
  return rules;
}

}  // namespace dialvet
