// damaged_index: the "open and search a damaged index file" entry point
// shared by the libFuzzer target and the regular corpus test.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace keyfile_test {

// What one run ended in.
struct damage_outcome {
  int open_code = 0;   // open_file's result
  int fatal_code = 0;  // the fatal stop's code, 0 when none
  int operations = 0;  // searches and walks that ran
};

// Takes `image` as an index file, opens it and runs searches, walks in both
// directions, an insertion and a deletion on every member. Any outcome is
// acceptable except reading outside a buffer, crashing or hanging.
damage_outcome open_and_search_damaged(std::span<const std::uint8_t> image);

// Valid index files of several kinds (plain, compressed, duplicates, two
// members, several levels), made with the manager, as seeds.
std::vector<std::vector<std::uint8_t>> seed_index_images();

}  // namespace keyfile_test
