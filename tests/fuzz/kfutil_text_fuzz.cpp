// libFuzzer target: kfutil's definition files, dump lines, geometry lines
// and typed keys. The input is split at the first NUL byte: before it a
// definition file, after it dump lines (each also tried as a KEY argument).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tools/kfutil_pair.h"
#include "tools/kfutil_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string def_text = input.substr(0, cut);
  const std::string lines = cut == std::string::npos ? def_text : input.substr(cut + 1);
  std::string error;
  auto def = kfutil::parse_definition(def_text, error);
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    if (kfutil::is_geometry_line(line)) {
      (void)kfutil::parse_geometry(line, error);
    } else if (auto d = kfutil::parse_dump_line(line, error)) {
      (void)kfutil::format_dump_line(*d);
    }
    if (def) {
      for (const keyfile::index_def& x : def->index_defs) {
        (void)kfutil::search_keys(x, def->record_length, line, error);
      }
    }
  }
  return 0;
}
