// libFuzzer target: dvconfig's help file: its index, its headers and every
// screen the index names.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "config/help_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto help = dvconfig::help_file::open(std::make_unique<std::istringstream>(text));
  if (help) {
    // Loops run one past each reported maximum so out-of-range chapters and paragraphs are probed
    // too, and stop at 40 so a huge claimed index stays cheap.
    for (int c = 0; c <= help->max_chapter() + 1 && c < 40; ++c) {
      for (int p = 0; p <= help->max_paragraph() + 1 && p < 40; ++p) {
        (void)help->screen_for(c, p);
      }
    }
    // Screens likewise go one past max_screen, capped at 200.
    for (int s = 0; s <= help->max_screen() + 1 && s < 200; ++s) (void)help->read_screen(s);
  }
  // A second pass feeds each line to the header and index parsers directly, even when open failed.
  std::istringstream in(text);
  dvconfig::help_line line;
  while (dvconfig::read_help_line(in, line)) {
    (void)dvconfig::help_header_number(line.text);
    (void)dvconfig::parse_index_line(line.text);
  }
  return 0;
}
