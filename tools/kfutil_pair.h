// kfutil_pair: a keyed-file pair read whole into memory through the
// read-only open path, and what the read-only commands (dump, find, info)
// and the checker take from it: the live records, an index's entries in key
// order (decoded with the manager's own node decoder, node_decode.h), and
// search keys typed by a person.
//
// Nothing here writes. The caller holds the pair's shared lock
// (pair_journal::inspect) while the files are read, so that no other
// process is half way through a change; the image is then a consistent
// snapshot, used after the lock is let go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keyfile/file_header.h"
#include "keyfile/file_system.h"
#include "keyfile/isam_defs.h"

namespace kfutil {

using byte_vector = std::vector<std::uint8_t>;

struct file_image {
  std::string name;  // the name found on disk (case may differ from the one asked)
  byte_vector bytes;
};

// Reads a whole file (found as the manager finds it, whatever its case)
// through fs.open_read_only. Nothing when it cannot be opened or read.
[[nodiscard]] std::optional<file_image> read_file_image(keyfile::file_system& fs,
                                                        const std::string& path);

struct pair_image {
  std::optional<file_image> data;   // BASE.DAT
  std::optional<file_image> index;  // BASE.IDX
};

[[nodiscard]] pair_image read_pair_image(keyfile::file_system& fs, const keyfile::file_def& def);

// Member k's header of an index image; nothing when the image is too short.
[[nodiscard]] std::optional<keyfile::file_header> member_header(const byte_vector& index, int k);

// The live records of a sound fixed-length data image, in file order
// (positions); nothing with `error` set when the header does not allow
// reading records (wrong kind or record length, logical end past the file).
[[nodiscard]] std::optional<std::vector<std::uint32_t>> live_records(
    const byte_vector& data, std::uint16_t record_length, std::string& error);

struct index_entry {
  byte_vector key;
  std::uint32_t record = 0;
};

// Entries of index member k in key order: down the first children to the
// leftmost leaf, then along the leaves' right links. Nothing with `error`
// set when a node cannot be decoded, the walk loops or leaves the file.
[[nodiscard]] std::optional<std::vector<index_entry>> index_entries(const byte_vector& index,
                                                                     int k, std::string& error);

// Facts about one index for `kfutil info`: tree depth, node counts and the
// key-area bytes its nodes use out of their capacity.
struct index_shape {
  int depth = 0;  // 0: empty
  std::uint32_t leaves = 0, interior = 0, entries = 0;
  std::uint64_t used = 0, capacity = 0;
};
[[nodiscard]] std::optional<index_shape> index_shape_of(const byte_vector& index, int k,
                                                        std::string& error);

// Turns a KEY argument into search keys (key_length bytes, in the form the
// index holds; with duplicates the suffix is 0):
//   hex:BYTES      the key bytes as given (filled with zero bytes);
//   A|B|...        one value per segment in the index's order, each in its
//                  segment's record form: text, filled with zero bytes (a
//                  second candidate filled with blanks is added, for files
//                  whose names are blank-filled), blanks for string
//                  segments, a decimal number for signed integer segments
//                  of 1, 2, 4 or 8 bytes; then transformed as the index
//                  transforms (upper case, descending...);
//   other text     laid over the segments in order in record form, filled
//                  with zero bytes, then transformed.
// Nothing with `error` set (a usage error) when the argument cannot be a key.
[[nodiscard]] std::optional<std::vector<byte_vector>> search_keys(const keyfile::index_def& d,
                                                                  std::uint16_t record_length,
                                                                  const std::string& arg,
                                                                  std::string& error);

}  // namespace kfutil
