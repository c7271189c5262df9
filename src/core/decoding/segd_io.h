// Read-only access to a SEG-D file for the decoder, the file geometry and the
// trace readers: positioned reads that never go past the end of the file and
// an opener that can be swapped, so that tests and benchmarks can count the
// opens, reads and bytes each reader costs.
//
// A RandomAccessFile belongs to the one thread that opened it. Opening refuses
// directories and never blocks on a FIFO. Failures throw IoError whose text
// reads like the system's own file errors ("[Errno 2] No such file or
// directory: 'x.segd'").
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::segd_io {

class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Size in bytes at the moment of the call.
  virtual std::uint64_t size() = 0;
  // Reads up to dst.size() bytes at `offset`; fewer only at the end of the
  // file (0 past it). Throws IoError on a read error.
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) = 0;

  // Reads up to `n` bytes at `offset` into a new buffer, never allocating more
  // than the file still holds there.
  std::vector<std::uint8_t> read_vector(std::uint64_t offset, std::uint64_t n);
};

// Opens `path` for reading; throws IoError when it cannot.
using FileOpener = std::function<std::unique_ptr<RandomAccessFile>(const std::string& path)>;

// The opener of the real file system (POSIX open/pread).
const FileOpener& system_opener();

// A file over bytes held in memory (fuzzing, in-memory decoding).
std::unique_ptr<RandomAccessFile> memory_file(std::vector<std::uint8_t> bytes);

// Counts what the files it opens cost. Thread-safe; wraps another opener.
struct IoCounters {
  std::atomic<std::uint64_t> opens{0};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> bytes{0};
  void reset() {
    opens = 0;
    reads = 0;
    bytes = 0;
  }
};
FileOpener counting_opener(IoCounters& counters, FileOpener inner = system_opener());

// The text of an OS error as the system words it: "[Errno N] <strerror>: '<path>'".
std::string os_error_text(int err, const std::string& path);

}  // namespace qv::segd_io
