/*
 * Builds the whole configuration text in memory first, one value per CR LF line in the fixed
 * order, and only then opens the file and writes it in one call. The result of the write is
 * checked after close, and a failed write removes the file.
 */
#include "config/config_writer.h"

#include <cstdio>
#include <fstream>

namespace dvconfig {
namespace {

constexpr const char* dos_line_end = "\r\n";
// The third line is always this fixed text; config_values has no member for it.
constexpr const char* drop_file_kind_text = "0";  // dvconfig always writes DOOR.SYS kind

void add_line(std::string& out, const std::string& text) {
  out += text;
  out += dos_line_end;
}

// std::to_string gives plain signed decimal, so -5 is written as "-5".
void add_number(std::string& out, std::int16_t value) { add_line(out, std::to_string(value)); }

}  // namespace

std::string config_file_text(const config_values& v) {
  std::string out;
  add_line(out, v.default_dir);
  add_line(out, v.bbs_name);
  add_line(out, drop_file_kind_text);
  add_line(out, v.area_code);
  add_number(out, v.max_lev);
  add_number(out, v.new_lvl);
  add_number(out, v.nocall_lev);
  add_number(out, v.ld_lev);
  add_line(out, v.modem_string);
  add_number(out, v.do_ld);
  add_number(out, v.connect_wait);
  add_number(out, v.stay_after);
  add_number(out, v.num_tries);
  add_number(out, v.do_zones);
  return out;
}

bool write_config(const config_values& values, const std::string& file_name) {
  // An empty name fails before any file is opened.
  if (file_name.empty()) return false;
  const std::string text = config_file_text(values);
  std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // The check comes after close, which flushes, so a failure in the final flush is caught too, and
  // the partly written file is removed.
  if (!out) {
    std::remove(file_name.c_str());
    return false;
  }
  return true;
}

}  // namespace dvconfig
