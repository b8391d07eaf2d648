// libFuzzer target: the BBS's drop file DOOR.SYS, read into a door context.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/drop_file.h"
#include "tests/support/door_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static dialvet::testing::door_harness h;
  dialvet::door_context& ctx = h.make_context();
  (void)dialvet::read_door_sys_text(ctx, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
