// libFuzzer target: the door's configuration file (DIALVET.CNF), head and
// rest, as the door reads it at start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/config_file.h"
#include "runtime/door_exit.h"
#include "tests/support/door_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static dialvet::testing::door_harness h;
  h.bbs.write("FUZZ.CNF", std::string_view(reinterpret_cast<const char*>(data), size));
  dialvet::door_context& ctx = h.make_context();
  try {
    dialvet::text_reader in = dialvet::read_config_head(ctx, h.bbs.file("FUZZ.CNF"));
    dialvet::read_config_rest(ctx, in);
  } catch (const dialvet::door_exit_request&) {
    // A refused file ends the run with a message: an answer, not a fault.
  }
  return 0;
}
