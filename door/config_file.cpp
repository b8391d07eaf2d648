#include "door/config_file.h"

#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/dos_files.h"
#include "runtime/report_lines.h"

namespace dialvet {
namespace {

constexpr std::string_view kDirTooLong =
    "\n\nThe BBS directory on line 1 of %s is longer than 49 characters.\n";

// Writes the format with the path in place of its %s, flushing so the text is out before the exit
// request unwinds the run.
void fail(door_context& ctx, std::string_view format, const std::string& path) {
  const auto at = format.find("%s");
  ctx.plat.out << format.substr(0, at) << path << format.substr(at + 2);
  ctx.plat.out.flush();
  throw door_exit_request{1};
}

// When no word is left, v keeps the value it had, so the field's default stands.
void number(text_reader& in, std::int16_t& v) {
  if (auto w = in.word()) v = word_to_int16(*w);
}

}  // namespace

text_reader read_config_head(door_context& ctx, const std::string& path) {
  auto opened = text_reader::open(path);
  if (!opened) {
    const std::string whole = absolute_path(resolve_path(path));
    report_error(ctx, "cannot read the configuration file " + whole + ": " +
                          open_failure_reason(whole));
    fail(ctx, "\n\nCould Not Read %s\n", path);
  }
  text_reader in = std::move(*opened);
  config_values& cv = ctx.config;
  if (auto w = in.word()) {                        // line 1
    if (!cv.default_dir.assign(*w)) {
      report_error(ctx, "the BBS directory on line 1 of the configuration file " +
                            absolute_path(path) + " is longer than 49 characters");
      fail(ctx, kDirTooLong, path);
    }
  }
  (void)in.whole_line();
  if (auto l = in.whole_line()) {                  // line 2
    std::string name = *l;
    if (!name.empty() && name.back() == '\n') name.pop_back();  // only a line end
    (void)cv.bbs_name.assign(name);
  }
  std::int16_t kind = 0;                           // line 3
  number(in, kind);
  if (kind != 0) cv.drop_file_kind = 1;
  (void)in.whole_line();
  return in;
}

void read_config_rest(door_context& ctx, text_reader& in) {
  config_values& cv = ctx.config;
  if (auto w = in.word()) (void)cv.area_code.assign(*w);
  number(in, cv.max_lev);
  number(in, ctx.verify.upgrade_level);
  number(in, cv.nocall_lev);
  number(in, cv.ld_lev);
  if (auto w = in.word()) (void)cv.modem_string.assign(*w);
  number(in, cv.do_ld);
  number(in, cv.connect_wait);
  number(in, cv.stay_after);
  number(in, cv.num_tries);
  number(in, cv.do_zones);
}

}  // namespace dialvet
