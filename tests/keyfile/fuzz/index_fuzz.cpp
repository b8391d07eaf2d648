// libFuzzer target: open and search a damaged index file.
#include <cstddef>
#include <cstdint>

#include "tests/keyfile/fuzz/damaged_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)keyfile_test::open_and_search_damaged({data, size});
  return 0;
}
