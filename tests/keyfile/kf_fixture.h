// kf_fixture: a started manager over an in-memory file system, and small
// helpers for building expected bytes by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keyfile/error_codes.h"
#include "keyfile/manager.h"
#include "tests/support/keyfile_faults.h"

namespace keyfile_test {

using bytes = std::vector<std::uint8_t>;

// Little-endian, as the files store numbers; at() throws rather than writing past the end.
inline void put16(bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }
// Copies the n bytes that start at index `at`.
inline bytes slice(const bytes& b, std::size_t at, std::size_t n) {
  return bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// Runs `f`, expecting the fatal stop with `code`.
template <class F>
void expect_fatal(F&& f, int code) {
  // A normal return is a failure; a fatal_error with another code fails the comparison, and any
  // other exception propagates.
  try {
    f();
    ADD_FAILURE() << "expected fatal stop " << code;
  } catch (const keyfile::fatal_error& e) {
    EXPECT_EQ(e.code(), code);
  }
}

class kf_test : public ::testing::Test {
 protected:
  // The parameters are in the order sectors, buffers, slots, but start_files takes buffers, slots,
  // sectors. Output goes into `screen`, so tests can check what the manager printed.
  explicit kf_test(int sectors = 4, int buffers = 6, int slots = 10) {
    mgr.set_output([this](std::string_view s) { screen += s; });
    EXPECT_EQ(mgr.start_files(buffers, slots, sectors), 0);
  }
  // Returns the in-memory file itself, so tests can read it or damage it in place.
  bytes& file(const std::string& name) { return fs.contents(name); }

  memory_file_system fs;
  // Declared after fs, so the file system is built before the manager that is given it.
  keyfile::manager mgr{fs};
  std::string screen;
};

}  // namespace keyfile_test
