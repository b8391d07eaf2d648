// Costs of find_key and add_key on indexes of 1,000, 10,000 and 100,000
// keys (unique 20-byte keys, 512-byte nodes, the door's pool of 6 node
// buffers, files held in memory so that the figures are the manager's own
// work). Counters: node reads per operation (transfers of a whole node from
// the file) and the depth of the tree.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "keyfile/key_delete.h"
#include "keyfile/key_insert.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"
#include "keyfile/node_pool.h"
#include "tests/support/keyfile_faults.h"

namespace {

using namespace keyfile;
using keyfile_test::fault_op;

constexpr int key_length = 20;
using key = std::array<std::uint8_t, key_length>;

key make_key(std::uint32_t n) {
  key k{};
  char buf[32];
  std::snprintf(buf, sizeof buf, "USER %010u ", n);
  for (int i = 0; i < key_length; ++i) k[i] = static_cast<std::uint8_t>(buf[i]);
  return k;
}

struct loaded_index {
  keyfile_test::memory_file_system memory;
  keyfile_test::faulty_file_system counting{memory};  // no faults armed: counts only
  manager m{counting};
  std::vector<std::uint32_t> numbers;
  int depth = 0;

  explicit loaded_index(int count) {
    if (m.start_files(6, 10, 4) != 0) throw std::runtime_error("start");
    if (m.create_index_file(0, "B.IDX", key_length, 0, 0, 0, 4096, 2) != 0) {
      throw std::runtime_error("create");
    }
    std::mt19937 rng(12345);
    for (int i = 0; i < count; ++i) {
      const std::uint32_t n = rng();
      if (add_key(m, 0, make_key(n), 1000u + static_cast<std::uint32_t>(i)) == 0) numbers.push_back(n);
    }
    // Depth: from the root down the first children to a leaf.
    position pos = m.peek(0)->header.root_position;
    while (pos != 0) {
      ++depth;
      node_buffer* b = get_node(m, pos, 0);
      if (b == nullptr || b->leaf_flag == 1) break;
      pos = child_pointer(m, *b, 1);
    }
  }
  int reads() const { return counting.calls(fault_op::read); }
};

loaded_index& index_of(int count) {
  static std::map<int, std::unique_ptr<loaded_index>> cache;
  auto& slot = cache[count];
  if (!slot) slot = std::make_unique<loaded_index>(count);
  return *slot;
}

void BM_find_key(benchmark::State& state) {
  loaded_index& ix = index_of(static_cast<int>(state.range(0)));
  std::mt19937 rng(99);
  const int reads_before = ix.reads();
  std::int64_t ops = 0;
  for (auto _ : state) {
    const key k = make_key(ix.numbers[rng() % ix.numbers.size()]);
    benchmark::DoNotOptimize(find_key(ix.m, 0, k));
    ++ops;
  }
  state.counters["node_reads_per_op"] =
      static_cast<double>(ix.reads() - reads_before) / static_cast<double>(ops);
  state.counters["depth"] = ix.depth;
}

void BM_add_key(benchmark::State& state) {
  loaded_index& ix = index_of(static_cast<int>(state.range(0)));
  std::mt19937 rng(7);
  std::int64_t ops = 0;
  int add_reads = 0;
  for (auto _ : state) {
    const key k = make_key(rng() | 1u);  // new keys among the existing ones
    const int before = ix.reads();
    const int rc = add_key(ix.m, 0, k, 77);
    add_reads += ix.reads() - before;
    ++ops;
    state.PauseTiming();
    // Take the key out again so that the index keeps its size.
    if (rc == 0 && delete_key(ix.m, 0, k, 77) != 0) state.SkipWithError("delete failed");
    state.ResumeTiming();
  }
  state.counters["node_reads_per_op"] = static_cast<double>(add_reads) / static_cast<double>(ops);
  state.counters["depth"] = ix.depth;
}

BENCHMARK(BM_find_key)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_add_key)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
