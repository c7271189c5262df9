#include "core/decoding/segd_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/common/pyfmt.h"

namespace qv::segd_io {

std::vector<std::uint8_t> RandomAccessFile::read_vector(std::uint64_t offset, std::uint64_t n) {
  const std::uint64_t total = size();
  const std::uint64_t avail = offset < total ? total - offset : 0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min(n, avail)));
  if (!out.empty()) {
    out.resize(read_at(offset, out));
  }
  return out;
}

std::string os_error_text(int err, const std::string& path) {
  return fmt::format("[Errno {}] {}: {}", err, std::strerror(err),
                     pyfmt::repr_str(pyfmt::utf8_replace_invalid(path)));
}

namespace {

class PosixFile final : public RandomAccessFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::uint64_t size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      throw IoError(os_error_text(errno, path_));
    }
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    std::size_t done = 0;
    while (done < dst.size()) {
      const std::uint64_t pos = offset + done;
      if (pos > static_cast<std::uint64_t>(INT64_MAX)) {
        break;
      }
      const ssize_t got =
          ::pread(fd_, dst.data() + done, dst.size() - done, static_cast<off_t>(pos));
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw IoError(os_error_text(errno, path_));
      }
      if (got == 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
  std::string path_;
};

class MemoryFile final : public RandomAccessFile {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    if (offset >= bytes_.size()) {
      return 0;
    }
    const std::size_t n = std::min<std::uint64_t>(dst.size(), bytes_.size() - offset);
    std::memcpy(dst.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

class CountingFile final : public RandomAccessFile {
 public:
  CountingFile(std::unique_ptr<RandomAccessFile> inner, IoCounters& counters)
      : inner_(std::move(inner)), counters_(counters) {}
  std::uint64_t size() override { return inner_->size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    const std::size_t n = inner_->read_at(offset, dst);
    counters_.reads += 1;
    counters_.bytes += n;
    return n;
  }

 private:
  std::unique_ptr<RandomAccessFile> inner_;
  IoCounters& counters_;
};

std::unique_ptr<RandomAccessFile> open_posix(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; no effect on files.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw IoError(os_error_text(errno, path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw IoError(os_error_text(err, path));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw IoError(os_error_text(EISDIR, path));
  }
  return std::make_unique<PosixFile>(fd, path);
}

}  // namespace

const FileOpener& system_opener() {
  static const FileOpener opener = open_posix;
  return opener;
}

std::unique_ptr<RandomAccessFile> memory_file(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemoryFile>(std::move(bytes));
}

FileOpener counting_opener(IoCounters& counters, FileOpener inner) {
  return [&counters,
          inner = std::move(inner)](const std::string& path) -> std::unique_ptr<RandomAccessFile> {
    auto file = inner(path);
    counters.opens += 1;
    return std::make_unique<CountingFile>(std::move(file), counters);
  };
}

}  // namespace qv::segd_io
