// libFuzzer target: the three screening lists. The input is cut at its
// first two NUL bytes into NOCALL.DAT, LOCAL.DAT and ZONE.DAT; each list is
// asked about a few numbers, and each of its words is matched directly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "door/phone_lists.h"
#include "tests/support/door_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static dialvet::testing::door_harness h;
  static const bool in_dir = ::chdir(h.bbs.path().c_str()) == 0;
  if (!in_dir) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string part[3];
  std::size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t cut = i < 2 ? input.find('\0', from) : std::string::npos;
    part[i] = from <= input.size() ? input.substr(from, cut == std::string::npos ? cut : cut - from)
                                   : std::string();
    from = cut == std::string::npos ? input.size() + 1 : cut + 1;
  }
  h.bbs.write(dialvet::nocall_list_name, part[0]);
  h.bbs.write(dialvet::local_list_name, part[1]);
  h.bbs.write(dialvet::zone_list_name, part[2]);
  dialvet::door_context& ctx = h.make_context();
  for (const char* number : {"(714)555-1212", "(000)976-0000", "(999)999-9999", "", "("}) {
    ctx.verify.dial_number.assign(number);
    (void)dialvet::on_nocall_list(ctx);
    (void)dialvet::on_local_list(ctx);
    (void)dialvet::on_zone_list(ctx);
  }
  std::istringstream words(input);
  std::string w;
  while (words >> w) {
    for (auto kind : {dialvet::list_kind::nocall, dialvet::list_kind::local, dialvet::list_kind::zone}) {
      (void)dialvet::list_entry_matches(kind, w, "(714)555-1212");
    }
  }
  return 0;
}
