// file_model: the pieces that the in-memory file systems of the tests share
// (memory_file_system in keyfile_faults.h, crash_file_system in
// crash_file_system.h), so that both behave like posix_file_system in the
// same way.
//
//   find_name   the name lookup of keyfile::file_system: the exact name, else
//               a unique case-insensitive match in the same directory.
//   lock_table  the advisory lock of one file, shared by every `file` object
//               open on it. Shared locks coexist; an exclusive lock excludes
//               every other holder; a holder that locks again converts its
//               own lock (keeping the old one when the new kind conflicts).
//               Tests run on one thread, so a conflict is answered at once
//               with lock_result::timed_out instead of waiting.
//
// Header-only, so that targets compiling keyfile_faults.cpp on their own
// (the benchmark, the fuzz target) need nothing more.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "keyfile/file_system.h"

namespace keyfile_test {

// The directory part of `path` with its trailing '/', or "" for a bare name.
[[nodiscard]] inline std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

[[nodiscard]] inline bool same_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The entry of `names` that `path` leads to, or names.end().
template <class Map>
[[nodiscard]] typename Map::const_iterator find_name(const Map& names, const std::string& path) {
  if (auto exact = names.find(path); exact != names.end()) return exact;
  auto found = names.end();
  int matches = 0;
  const std::string dir = directory_of(path);
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (directory_of(it->first) == dir && same_ignoring_case(it->first, path)) {
      found = it;
      ++matches;
    }
  }
  return matches == 1 ? found : names.end();
}

class lock_table {
 public:
  // Takes or converts the lock of `holder` (any address that stays unique
  // while the holder lives, normally its `file` object).
  [[nodiscard]] keyfile::lock_result take(const void* holder, keyfile::lock_kind kind) {
    for (const auto& [other, other_kind] : holders_) {
      if (other == holder) continue;
      if (kind == keyfile::lock_kind::exclusive || other_kind == keyfile::lock_kind::exclusive) {
        return keyfile::lock_result::timed_out;
      }
    }
    holders_[holder] = kind;
    return keyfile::lock_result::taken;
  }
  void release(const void* holder) { holders_.erase(holder); }
  void clear() { holders_.clear(); }

 private:
  std::map<const void*, keyfile::lock_kind> holders_;
};

}  // namespace keyfile_test
