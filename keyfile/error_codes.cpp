/*
 * Maps each numeric result code of the keyed-file manager to a short meaning, held in one
 * compile-time table of code_info entries grouped by family. all_codes hands out the whole table
 * as a read-only span. code_meaning looks up one code by scanning the table from the start. Only
 * 46 and 48 occur twice, once among the error_code entries and once among the ISAM-only ones, so
 * the lookup takes a flag that chooses between those two readings. Nothing in the table changes
 * after start-up, so the two functions need no particular call order.
 */
#include "keyfile/error_codes.h"

#include <array>

namespace keyfile {
namespace {

using f = code_family;

// The element type and count are deduced from the initializers. Within each family the codes run
// in ascending order. No code repeats within a family, so a lookup by code and family has at most
// one answer. The only codes shared between families are 46 and 48, and code_meaning tells their
// two entries apart by the isam flag rather than by their position in the table.
constexpr std::array codes{
    code_info{2, f::error_code, "the key is already in the index"},
    code_info{3, f::error_code, "the key is in the index with another record position"},
    code_info{4, f::error_code, "the key is not in the index, or the index is empty"},
    code_info{5, f::error_code, "deleting by key alone is refused on an index with duplicates"},
    code_info{10, f::error_code, "not enough memory for the file table or the node buffers"},
    code_info{11, f::error_code, "start parameters out of range"},
    code_info{12, f::error_code, "the file could not be opened"},
    code_info{13, f::error_code, "the header's file kind is not 0, 1 or 2"},
    code_info{14, f::error_code,
              "the header's update flag is set, or a file that is not an index declares members"},
    code_info{15, f::error_code, "the header's update flag is 0x63"},
    code_info{16, f::error_code, "the index file could not be created"},
    code_info{17, f::error_code, "the data file could not be created"},
    code_info{18, f::error_code, "the index file to be created already exists"},
    code_info{19, f::error_code, "the data file to be created already exists"},
    code_info{20, f::error_code, "nodes too small: fewer than 3 entries fit an interior node"},
    code_info{21, f::error_code, "record length below 5"},
    code_info{22, f::error_code, "file number outside the file table"},
    code_info{23, f::error_code,
              "member count above 31, member number out of range, or a member closed on its own"},
    code_info{24, f::error_code, "the file could not be closed"},
    code_info{26, f::error_code, "the file number is not open"},
    code_info{27, f::error_code, "a backward step went before the first record"},
    code_info{28, f::error_code, "a key was to be added with record position 0"},
    code_info{29, f::error_code, "record position 0"},
    code_info{30, f::error_code, "record position beyond the logical end of the file"},
    code_info{31, f::error_code,
              "the deleted-record chain leads to a record that is not marked deleted"},
    code_info{32, f::error_code, "the record is already the most recently deleted one"},
    code_info{33, f::error_code, "the buffer is missing"},
    code_info{34, f::error_code,
              "walking to the previous key, the left neighbour's right link does not lead back"},
    code_info{35, f::error_code, "the seek failed"},
    code_info{36, f::error_code, "a read returned fewer bytes than asked"},
    code_info{37, f::error_code, "a write wrote fewer bytes than asked"},
    code_info{38, f::error_code, "a parked file could not be opened again"},
    code_info{39, f::error_code, "the file would grow past 4 gigabytes"},
    code_info{40, f::error_code, "the header's node size is larger than the node buffers"},
    code_info{43, f::error_code, "the header's format id is not 97"},
    code_info{44, f::error_code, "serial numbers are exhausted"},
    code_info{45, f::error_code, "key length above 64"},
    code_info{46, f::error_code, "the file number, or the number of one of its members, is in use"},
    code_info{47, f::error_code, "the manager is not started"},
    code_info{48, f::error_code, "the operation does not apply to this kind of file"},
    code_info{49, f::error_code, "closing and opening the file again after growing failed"},
    code_info{52, f::error_code, "key type 2 or 3"},
    code_info{54, f::error_code, "the file is read-only"},
    code_info{60, f::error_code,
              "another process held the file pair locked for longer than the lock wait"},
    code_info{61, f::error_code,
              "the pair's journal file (.JNL beside it) cannot be opened, created or read"},
    code_info{62, f::error_code,
              "writing or syncing the pair's journal failed; the change was not made"},
    code_info{63, f::error_code, "a file is shorter than its header says (cut off or damaged)"},
    code_info{64, f::error_code,
              "the current record was changed or deleted by another process since it was read"},
    code_info{123, f::error_code, "a block header's mark is none of the three marks"},
    code_info{125, f::error_code, "the manager is already started"},
    code_info{140, f::error_code, "a record length plus 6 does not fit 16 bits"},
    code_info{146, f::error_code, "updating the space index failed"},
    code_info{147, f::error_code, "the space index leads to a block that is not marked free"},
    code_info{148, f::error_code, "the record is longer than its block"},
    code_info{153, f::error_code, "the caller's buffer is shorter than the record"},
    code_info{154, f::error_code, "record length 0"},
    code_info{158, f::error_code, "the block is not a record in use"},
    code_info{159, f::error_code, "block position 0"},

    code_info{46, f::isam_only, "no free block of file numbers for the keyed file"},
    code_info{48, f::isam_only,
              "the operation needs a fixed-length data file, or previous or last was asked of a "
              "variable-length one"},
    code_info{100, f::isam_only, "the data file has no current record"},
    code_info{101, f::isam_only,
              "no record: the key was not found, or a step ran past the first or last record"},
    code_info{104, f::isam_only, "more than 20 files asked at start"},
    code_info{105, f::isam_only, "taking back a failed add, rewrite or delete failed in an index"},
    code_info{107, f::isam_only, "the definition has more than 10 indexes"},
    code_info{109, f::isam_only, "an index definition has more than 5 segments"},
    code_info{114, f::isam_only, "the record read is marked deleted"},
    code_info{115, f::isam_only, "the segment lengths do not add up to the key length"},
    code_info{124, f::isam_only,
              "the index file holds a different number of indexes than the definition"},
    code_info{182, f::isam_only, "more than 17 files asked at start"},

    code_info{206, f::fatal, "closing a file found a node change that was never written"},
    code_info{207, f::fatal, "the bounds crossed while narrowing a search inside a node"},
    code_info{209, f::fatal, "a child pointer was asked of a leaf of an index with duplicates"},
    code_info{210, f::fatal, "the key type is none of 0, 1, 4, 8, 12"},
    code_info{211, f::fatal, "walking to the previous key met a negative entry count"},
    code_info{212, f::fatal, "first key met a child position 0"},
    code_info{213, f::fatal, "last key met a child position 0"},
    code_info{214, f::fatal, "a search descent found an interior node without an entry for the key"},
    code_info{215, f::fatal, "a search descent reached node position 0"},
    code_info{216, f::fatal, "a node was to be written with a negative entry count"},
    code_info{218, f::fatal, "adding a key found an interior node without an entry for the key"},
    code_info{219, f::fatal, "adding a key reached node position 0"},
    code_info{220, f::fatal, "deleting a key found an interior node without an entry for the key"},
    code_info{221, f::fatal, "deleting a key reached node position 0"},
    code_info{222, f::fatal, "a file-table entry is reserved or in no known state"},
    code_info{226, f::fatal, "a key segment of an unknown kind"},
    code_info{230, f::fatal, "a node buffer was to be written for a member other than its own"},
    code_info{231, f::fatal, "a node was read for another member than it belongs to"},
    code_info{232, f::fatal, "an entry number out of range"},
    code_info{233, f::fatal, "the counts of a compressed entry exceed its length"},
    code_info{235, f::fatal, "an insertion with an inconsistent search state"},
    code_info{236, f::fatal, "a shared-prefix increase longer than the new entry"},
    code_info{237, f::fatal, "node position 0 was to be read"},
    code_info{238, f::fatal, "an entry removal that would not shorten the node"},
    code_info{240, f::fatal, "more than 9 interior levels on the path of an insertion"},
};

}  // namespace

// The array has static storage duration, so the returned span stays valid for the whole run. It
// covers all three families, with 46 and 48 each listed twice.
std::span<const code_info> all_codes() { return codes; }

// A linear scan that returns the first entry whose code matches and that the two filters below do
// not skip, so each lookup is at most one pass over the table. For codes other than 46 and 48 the
// isam flag makes no difference: code_meaning(100) with isam false still returns the ISAM-only
// meaning of 100, and code_meaning(210) returns the fatal meaning.
std::string_view code_meaning(int code, bool isam) {
  std::string_view found = "unknown code";
  for (const auto& c : codes) {
    if (c.code != code) continue;
    // This filter makes the result independent of table order: with isam false, the ISAM-only
    // readings of 46 and 48 are passed over even if they were listed before the error_code ones.
    if (c.family == f::isam_only && !isam && (code == 46 || code == 48)) continue;
    // With isam true the error_code entries of 46 and 48 are skipped. For example,
    // code_meaning(48, true) moves past "the operation does not apply to this kind of file" and
    // returns the ISAM-only entry about fixed-length data files.
    if (c.family == f::error_code && isam && (code == 46 || code == 48)) continue;
    return c.meaning;
  }
  // Reached when no entry matched, for example for 0, 1 or any negative number.
  return found;
}

}  // namespace keyfile
