// types: the small value types every layer of the keyed-file manager shares.
#pragma once

#include <cstdint>

namespace keyfile {

using file_no = int;             // slot of the manager's file table
using position = std::uint32_t;  // byte offset in a file; 0 names no record or node

}  // namespace keyfile
