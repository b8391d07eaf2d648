/*
 * Loads a byte image into an in-memory file system as an index file, opens it through the manager
 * and drives each of its members through walks, probes and an add-delete-add, counting what ran. A
 * fatal_error thrown anywhere in a run is caught and its code recorded, so a fatal stop ends a run
 * as an ordinary outcome. The seeds are made the opposite way: the manager builds index files of
 * several shapes, and each file's bytes are taken after it is closed.
 */
#include "tests/keyfile/fuzz/damaged_index.h"

#include <array>
#include <cstring>
#include <string>

#include "keyfile/key_delete.h"
#include "keyfile/key_insert.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"
#include "tests/support/keyfile_faults.h"

namespace keyfile_test {
namespace {

using namespace keyfile;

constexpr const char* name = "DAMAGED.IDX";
// The forward walk stops at 3000 steps; the backward walk shares the same counter up to twice
// that, so a looping chain in a damaged file cannot keep either loop running.
constexpr int walk_limit = 3000;

void exercise_member(manager& m, file_no n, damage_outcome& out) {
  const file_entry* e = m.peek(n);
  // The key length comes from the header of the image as read, and it sizes every key span below
  // over the 64-byte buffers.
  const std::size_t len = e->header.key_length;
  std::array<std::uint8_t, 64> key{};
  std::array<std::uint8_t, 64> found{};
  std::span<std::uint8_t> out_key(found.data(), len);
  int steps = 0;
  for (position p = first_key(m, n, out_key); p != 0 && steps < walk_limit;
       p = next_key(m, n, out_key)) {
    ++steps;
  }
  // steps is not reset here, so the backward walk only gets what is left: 3000 forward steps leave
  // 3000 for the walk back.
  for (position p = last_key(m, n, out_key); p != 0 && steps < 2 * walk_limit;
       p = previous_key(m, n, out_key)) {
    ++steps;
  }
  out.operations += steps;
  // Each fill byte makes one probe key, and each probe runs all five searches, adding 20
  // operations in all.
  for (std::uint8_t fill : {0x00, 0x41, 0x7F, 0xFF}) {
    key.fill(fill);
    std::span<const std::uint8_t> probe(key.data(), len);
    (void)find_key(m, n, probe);
    (void)find_at_least(m, n, probe, out_key);
    (void)find_greater(m, n, probe, out_key);
    (void)find_less(m, n, probe, out_key);
    (void)find_at_most(m, n, probe, out_key);
    out.operations += 5;
  }
  // Return codes are ignored because any result is acceptable; the same key and position are
  // inserted, removed and inserted again.
  key.fill(0x4D);
  std::span<const std::uint8_t> probe(key.data(), len);
  (void)add_key(m, n, probe, 0x1234);
  (void)delete_key(m, n, probe, 0x1234);
  (void)add_key(m, n, probe, 0x1234);
  out.operations += 3;
}

}  // namespace

damage_outcome open_and_search_damaged(std::span<const std::uint8_t> image) {
  damage_outcome out;
  memory_file_system fs;
  // The limit leaves 1 MiB beyond the image for whatever the add on each member grows the file by.
  fs.set_size_limit(image.size() + (std::size_t{1} << 20));
  fs.contents(name).assign(image.begin(), image.end());
  manager m(fs);
  m.set_output([](std::string_view) {});
  // If the manager does not start, the outcome is returned with every field still zero.
  if (m.start_files(6, 10, 4) != 0) return out;
  try {
    out.open_code = m.open_file(0, name, MODE_PERMANENT);
    if (out.open_code != 0) return out;
    const file_entry* e = m.peek(0);
    // Only an index file's header member count is used, and `<=` also visits member 0. A file of
    // any other kind has only member 0 exercised.
    const int members = e->header.file_kind == kind_index ? e->header.member_count : 0;
    for (int k = 0; k <= members; ++k) exercise_member(m, k, out);
    (void)m.close_file(0);
  } catch (const fatal_error& f) {
    out.fatal_code = f.code();
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> seed_index_images() {
  struct kind {
    std::uint16_t key_length;
    std::uint8_t key_type;
    std::uint8_t dup;
    int keys;
    int sectors;
  };
  // Each entry gives key length, key type, duplicates flag, keys to add and the value passed to
  // start_files; a value of 4 also gives the file a second member.
  const kind kinds[] = {{8, 0, 0, 60, 1},  {10, 4, 0, 80, 1}, {12, 12, 1, 80, 1},
                        {8, 8, 0, 40, 1},  {10, 1, 0, 50, 1}, {20, 12, 0, 120, 4}};
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const kind& k : kinds) {
    memory_file_system fs;
    manager m(fs);
    if (m.start_files(6, 10, k.sectors) != 0) continue;
    const int members = k.sectors == 4 ? 1 : 0;
    if (m.create_index_file(0, name, k.key_length, k.key_type, k.dup, members, 4096, 2) != 0) {
      continue;
    }
    if (members == 1 && m.define_member(0, 6, 4, 1, 1) != 0) continue;
    for (int member = 0; member <= members; ++member) {
      const std::size_t len = m.peek(member)->header.key_length;
      for (int i = 0; i < k.keys; ++i) {
        std::array<std::uint8_t, 64> key{};
        key.fill(' ');
        // Keys are spread out of order: i = 1 gives "37x" and i = 3 gives "10", since 111 % 101 =
        // 10 and 3 % 3 = 0 adds no "x". Text is space-padded or cut to the key length.
        const std::string t = std::to_string((i * 37) % 101) + (i % 3 ? "x" : "");
        std::memcpy(key.data(), t.data(), std::min(t.size(), len));
        (void)add_key(m, member, std::span<const std::uint8_t>(key.data(), len), 1000u + i);
        // Every fifth key (i = 4, 9, ...) is deleted straight after it is added, so each seed also
        // holds deletions.
        if (i % 5 == 4) {
          (void)delete_key(m, member, std::span<const std::uint8_t>(key.data(), len), 1000u + i);
        }
      }
    }
    (void)m.close_file(0);
    seeds.push_back(fs.contents(name));
  }
  return seeds;
}

}  // namespace keyfile_test
