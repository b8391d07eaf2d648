// Interim: shows a display file's bytes without paging modes.
#include "runtime/display_file.h"

#include <fstream>
#include <iterator>
#include <string>

#include "runtime/console.h"
#include "runtime/door_context.h"

namespace dialvet {

void show_file(door_context& ctx, std::string_view name) {
  std::ifstream in{std::string(name), std::ios::binary};
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char c : bytes) {
    if (c == 0x1A) break;
    put_char(ctx, static_cast<unsigned char>(c));
  }
}

}  // namespace dialvet
