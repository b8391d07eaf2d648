// whole_file: creating a small text file that several door processes (one
// per BBS node) may try to create at the same moment.
//
// create_whole_file writes the bytes to a temporary file beside the target
// ("NAME.new-PID-N"), syncs it, and links it to the target name, which
// fails when the name exists. So another process sees either no file or
// the whole file, a file another process made first is never truncated or
// written over, and a crash leaves at most a stray temporary file, never a
// short list. On a file system without hard links the target is created
// with O_EXCL and written in place instead (still never over another file;
// a reader may then see it short for a moment).
//
// Results are errno values: 0 created, EEXIST when the name is taken (by
// any directory entry, a dangling link included), else the error that
// stopped the creation (nothing is left behind then).
#pragma once

#include <string>
#include <string_view>

namespace dialvet {

[[nodiscard]] int create_whole_file(const std::string& path, std::string_view bytes);

// replace_whole_file writes `bytes` to a temporary file beside `path` in the
// same way, syncs it and renames it over `path`, then syncs the directory:
// a reader (a door starting on another node) sees the old file or the new
// one, never a part. A crash before the rename leaves the old file and at
// most a stray temporary file. Two programs replacing the same file at once
// each put a whole file in place: the last rename wins. An existing target
// keeps its permission bits; a new one gets 0666 under the umask.
// 0, or the errno that stopped it (the target is unchanged then and no
// temporary file is left).
[[nodiscard]] int replace_whole_file(const std::string& path, std::string_view bytes);

// Makes the creation of names in the directory holding `path` durable
// (fsync of the directory; "." for a name without one). False on failure.
[[nodiscard]] bool sync_directory_of(const std::string& path);

}  // namespace dialvet
