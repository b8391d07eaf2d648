// kfutil: maintenance program for keyed-file pairs. See kfutil_commands.h
// and kfutil.md.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "keyfile/posix_file_system.h"
#include "tools/kfutil_commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  keyfile::posix_file_system fs;
  return kfutil::run_kfutil(args, std::cin, std::cout, std::cerr, fs, ::isatty(2) == 1);
}
