// libFuzzer target: fixed-length and variable-length data files as they are
// found on disk. The input is the file: the manager opens it (its header
// checks), reads every record or block it claims, and kfutil reads and checks
// it as a data file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "keyfile/builtin_defs.h"
#include "keyfile/data_records.h"
#include "keyfile/manager.h"
#include "keyfile/var_records.h"
#include "tests/support/keyfile_faults.h"
#include "tools/kfutil_check.h"
#include "tools/kfutil_pair.h"

namespace {

void through_manager(const std::uint8_t* data, std::size_t size) {
  keyfile_test::memory_file_system fs;
  fs.contents("F.DAT").assign(data, data + size);
  keyfile::manager m(fs);
  m.set_fatal_handler([](int code) { throw keyfile::fatal_error(code); });
  if (m.start_files(6, 4, 4) != 0) return;
  try {
    if (m.open_file(0, "F.DAT", keyfile::MODE_READ_ONLY) == 0 && m.check_size(0) == 0) {
      const keyfile::file_entry* e = m.peek(0);
      const keyfile::file_header h = e->header;
      if (h.file_kind == keyfile::kind_fixed && h.record_length >= 5) {
        std::vector<std::uint8_t> rec(h.record_length);
        const std::uint32_t area = keyfile::data_header_area(h.record_length);
        int n = 0;
        for (std::uint64_t p = area; p + h.record_length <= std::uint64_t{h.logical_end} + 1 &&
                                     n < 64;
             p += h.record_length, ++n) {
          (void)keyfile::read_record(m, 0, static_cast<keyfile::position>(p), rec);
        }
      } else if (h.file_kind == keyfile::kind_variable) {
        std::vector<std::uint8_t> rec(65536);
        for (std::uint32_t p = h.node_size; p < size && p < 8192; p += 2) {
          keyfile::block_header b;
          if (keyfile::read_block_header(m, 0, p, b) == 0 && b.data_length <= rec.size()) {
            (void)keyfile::read_var_record(m, 0, p + 6, std::span(rec.data(), b.data_length));
          }
        }
      }
      (void)m.close_file(0);
    }
  } catch (const keyfile::fatal_error&) {
    // A damaged file may stop the manager; it must never crash it.
  }
  m.stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  through_manager(data, size);
  kfutil::pair_image image;
  image.data = kfutil::file_image{"F.DAT", std::vector<std::uint8_t>(data, data + size)};
  for (keyfile::file_def def : {keyfile::users_definition(), keyfile::dialvet_definition()}) {
    (void)kfutil::check_image(def, image, true);
    std::string error;
    (void)kfutil::live_records(image.data->bytes, def.record_length, error);
  }
  return 0;
}
