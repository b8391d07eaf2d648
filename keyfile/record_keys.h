// record_keys: a record's keys in every index of its data file.
//
// Key building through the ISAM tables (the segments registered for each
// index member at open/create), and the four routines that add, replace or
// remove one record's keys in all indexes of its data file, taking back what
// was already done when an index refuses.
//
// Results: add_record_keys 0 or isam_error; replace_record_keys and
// remove_record_keys minus the number of indexes on success (0 or less), or
// isam_error (positive). On failure the pair is (error_code of add_key /
// delete_key, the index's file number), or isam_error 105 when a step of
// taking back failed (the indexes may then disagree with the data file).
//
// Requires: the data file is open through the ISAM layer; record spans hold
// at least the data file's record length.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/isam.h"

namespace keyfile {

// Key of `record` for index member `index`: the key length, or 0 for a null
// key. Fatal 226 for a segment that cannot be built.
[[nodiscard]] int build_key(isam_context& c, file_no index, std::span<const std::uint8_t> record,
                            position pos, std::array<std::uint8_t, max_key_length>& out);
// Writes last_serial into the record's serial field (when the data file has
// one), most significant byte first.
void store_serial(isam_context& c, file_no data_file, std::span<std::uint8_t> record);
// Turns search values laid out back to back in segment order into key form,
// in place; returns `buffer`. Requires: buffer holds the index's key length.
// Fatal 226 for a segment that cannot be built or a buffer too short.
std::span<std::uint8_t> make_target_key(isam_context& c, file_no index,
                                        std::span<std::uint8_t> buffer);

// Drops every node buffer that holds a change whose write failed, so that
// the next search reads the node as the disk holds it and no later write
// stores the failed change. Called after every failed index operation.
void discard_unwritten_nodes(isam_context& c);

enum class undo_kind : int { add = 1, remove = 2, rewrite = 3 };

[[nodiscard]] int add_record_keys(isam_context& c, file_no d, std::span<const std::uint8_t> record,
                                  position pos);
[[nodiscard]] int replace_record_keys(isam_context& c, file_no d,
                                      std::span<const std::uint8_t> new_image, position new_pos,
                                      position old_pos);
[[nodiscard]] int remove_record_keys(isam_context& c, file_no d,
                                     std::span<const std::uint8_t> image, position pos);
// Takes back the first `count` indexes of an add, delete or rewrite (in
// reverse order) and, for an add or a moved rewrite, gives the record at
// `new_pos` back. Leaves the error pair (105 when a step failed) and flushes.
void undo_record_keys(isam_context& c, undo_kind kind, file_no d, int count,
                      std::span<const std::uint8_t> record, position new_pos, position old_pos);

}  // namespace keyfile
