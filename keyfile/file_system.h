// file_system: the only way the keyed-file manager reaches files.
//
// A small interface so that tests can put a fault-injecting wrapper or an
// in-memory fake under the manager. The POSIX implementation is
// posix_file_system.h. The manager owns the `file` objects it gets from
// `open`/`create` (std::unique_ptr) and closes them explicitly with close();
// a file destroyed without close() is closed quietly.
//
// Names: opening an existing file by name first tries the exact name; when no
// file has it, a unique case-insensitive match in the same directory is used
// (several matches, or none: the open fails). `create` uses the name exactly
// as given. `remove` follows the same lookup as `open`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace keyfile {

class file {
 public:
  virtual ~file() = default;
  // Moves the file position to `offset` bytes from the start. False on failure.
  [[nodiscard]] virtual bool seek(std::uint64_t offset) = 0;
  // Reads up to out.size() bytes at the file position; returns the count read
  // (fewer at the end of the file), or -1 on failure.
  [[nodiscard]] virtual long read(std::span<std::uint8_t> out) = 0;
  // Writes all of `in` at the file position; returns the count written, or -1.
  [[nodiscard]] virtual long write(std::span<const std::uint8_t> in) = 0;
  // Flushes the file's data to stable storage (fdatasync). False on failure.
  [[nodiscard]] virtual bool sync() = 0;
  // Closes the file. False when the system reports a failure; the file is
  // closed either way and must not be used again.
  [[nodiscard]] virtual bool close() = 0;
  // The file's present size in bytes; UINT64_MAX when it cannot be told.
  [[nodiscard]] virtual std::uint64_t size() { return UINT64_MAX; }
};

class file_system {
 public:
  virtual ~file_system() = default;
  // Opens an existing file for reading and writing, binary. nullptr on failure.
  [[nodiscard]] virtual std::unique_ptr<file> open(const std::string& path) = 0;
  // Creates (or truncates) a file for reading and writing. nullptr on failure.
  [[nodiscard]] virtual std::unique_ptr<file> create(const std::string& path) = 0;
  // Deletes a file from the disk. False on failure.
  [[nodiscard]] virtual bool remove(const std::string& path) = 0;
};

}  // namespace keyfile
