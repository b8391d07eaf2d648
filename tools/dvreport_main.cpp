// dvreport: the sysop's report of the door's verification history.
#include <iostream>
#include <string>
#include <vector>

#include "tools/dvreport.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string out;
  std::string err;
  const int code = dvreport::run(args, out, err);
  std::cout << out;
  std::cout.flush();
  std::cerr << err;
  return code;
}
