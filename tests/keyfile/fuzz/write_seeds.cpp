// Writes the seed index files for the fuzzer into the directory named by
// the first argument.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/keyfile/fuzz/damaged_index.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  int n = 0;
  for (const auto& image : keyfile_test::seed_index_images()) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++) + ".idx",
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) return 1;
  }
  std::printf("%d seeds\n", n);
  return 0;
}
