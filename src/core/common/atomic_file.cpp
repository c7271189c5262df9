#include "core/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace qv::atomic_file {

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

Writer::Writer(const std::filesystem::path& path, Sync sync) : path_(path), sync_(sync) {
  // A hidden name that never ends like the target, so a folder listing that
  // picks files by suffix never meets the temporary.
  std::string leaf = ".";
  leaf += path.filename().string();
  leaf += ".XXXXXX";
  const std::string templ = (folder_of(path) / leaf).string();
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) throw_errno(errno, "cannot create a temporary file beside " + path.string());
  tmp_ = name.data();
  // mkstemp makes the file private; give it the usual permissions.
  ::fchmod(fd_, 0644);
}

Writer::~Writer() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
  }
}

void Writer::append(std::string_view bytes) {
  if (fd_ < 0) throw std::logic_error("atomic_file::Writer used after commit");
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "cannot write " + tmp_);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Writer::commit() {
  if (fd_ < 0) throw std::logic_error("atomic_file::Writer used after commit");
  if (sync_ == Sync::flush && ::fsync(fd_) != 0) throw_errno(errno, "cannot flush " + tmp_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp_.c_str());
    throw_errno(err, "cannot close " + tmp_);
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp_.c_str());
    throw_errno(err, "cannot rename " + tmp_ + " to " + path_.string());
  }
  if (sync_ == Sync::flush) sync_folder(folder_of(path_));
}

void write(const std::filesystem::path& path, std::string_view bytes, Sync sync) {
  Writer w(path, sync);
  w.append(bytes);
  w.commit();
}

void sync_folder(const std::filesystem::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace qv::atomic_file
