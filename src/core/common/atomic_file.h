// Whole-file replacement that a reader or a crash never sees half done: the
// bytes go to a temporary file in the same folder, are flushed to the disk
// (unless the caller opts out, see Sync) and then renamed over the target. Failures throw
// std::system_error and leave neither a temporary file nor a changed target behind. Thread-safe (no
// shared state); two writers of the same path race only on which rename wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::atomic_file {

// `flush`: the data reaches the disk before the rename, so even a power cut
// leaves the old file or the new one. `no_flush`: for files rewritten every
// few seconds, where a few milliseconds of flushing per write matter more; a
// crash of the program still leaves the old file or the new one.
enum class Sync { flush, no_flush };

// Replaces (or creates) `path` with exactly `bytes`.
void write(const std::filesystem::path& path, std::string_view bytes, Sync sync = Sync::flush);

// The same for content too large to hold at once: append pieces, then commit.
// Destroying an uncommitted writer removes the temporary file and leaves the
// target as it was.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path, Sync sync = Sync::flush);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void append(std::string_view bytes);
  // Flushes and renames over the target; the writer is then done.
  void commit();

 private:
  std::filesystem::path path_;
  Sync sync_;
  std::string tmp_;
  int fd_ = -1;
};

// Flushes the folder entry of `folder` to the disk (after a rename); errors are
// ignored, since not every file system supports it.
void sync_folder(const std::filesystem::path& folder) noexcept;

}  // namespace qv::atomic_file
