// replace_file: writes a whole text file so that a reader (a door starting on
// another node) sees either the old file or the new one, never a part.
//
// The bytes go to a temporary file beside the target ("NAME.new-PID-N",
// created exclusively), which is synced and then renamed over the target;
// the directory is synced after. A crash or power cut before the rename
// leaves the old file and at most a stray temporary file; after it, the new
// file. Two programs replacing the same file at once each rename a whole
// file: the last rename wins. An existing target keeps its permission bits;
// a new one is created with 0666 under the umask.
#pragma once

#include <string>
#include <string_view>

namespace dvconfig {

// 0 when `path` holds `bytes`, else the errno that stopped it (the target
// is unchanged then and no temporary file is left).
[[nodiscard]] int replace_file(const std::string& path, std::string_view bytes);

}  // namespace dvconfig
