// A file system for SQLite that fails writes on demand: it wraps the default
// VFS and, while a fault is set, answers every write, truncate and sync with
// a full disk or an I/O error, as a disk that has filled up or a drive that
// has gone bad would, or opens every file read-only, as SQLite does with a
// file it may not write (root may write any file, so a test cannot just take
// the write permission away). Registered as the default VFS for as long as
// the object lives, so every connection the database layer opens goes through
// it; reads always pass. It can also kill the process just before the commit
// after a given number of commits, as a power cut or a kill would.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace qv::dbtest {

class FaultyVfs {
 public:
  enum class Fault { none, full, io_error, read_only };

  FaultyVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    if (real_ == nullptr) throw std::runtime_error("no default VFS");
    std::memset(&vfs_, 0, sizeof vfs_);
    vfs_.iVersion = 1;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.mxPathname = real_->mxPathname;
    vfs_.zName = "qv_faulty";
    vfs_.pAppData = this;
    vfs_.xOpen = &FaultyVfs::open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
      return self(v)->real_->xDelete(self(v)->real_, name, sync);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return self(v)->real_->xAccess(self(v)->real_, name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return self(v)->real_->xFullPathname(self(v)->real_, name, n, out);
    };
    vfs_.xDlOpen = [](sqlite3_vfs* v, const char* name) {
      return self(v)->real_->xDlOpen(self(v)->real_, name);
    };
    vfs_.xDlError = [](sqlite3_vfs* v, int n, char* out) {
      self(v)->real_->xDlError(self(v)->real_, n, out);
    };
    vfs_.xDlSym = [](sqlite3_vfs* v, void* h, const char* sym) {
      return self(v)->real_->xDlSym(self(v)->real_, h, sym);
    };
    vfs_.xDlClose = [](sqlite3_vfs* v, void* h) { self(v)->real_->xDlClose(self(v)->real_, h); };
    vfs_.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
      return self(v)->real_->xRandomness(self(v)->real_, n, out);
    };
    vfs_.xSleep = [](sqlite3_vfs* v, int us) { return self(v)->real_->xSleep(self(v)->real_, us); };
    vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) {
      return self(v)->real_->xCurrentTime(self(v)->real_, out);
    };
    vfs_.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
      return self(v)->real_->xGetLastError(self(v)->real_, n, out);
    };
    if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK)
      throw std::runtime_error("cannot register the VFS");
  }

  // Every connection opened through it must be closed first.
  ~FaultyVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }

  FaultyVfs(const FaultyVfs&) = delete;
  FaultyVfs& operator=(const FaultyVfs&) = delete;

  void set(Fault f) { fault_ = f; }
  // From now on, `commits` more transactions commit (in a write-ahead log);
  // the process is killed as the next one is about to.
  void kill_after_commits(int commits) { commits_left_ = commits; }
  // Writes refused so far.
  long long refused() const { return refused_; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    FaultyVfs* owner;
    bool wal;
  };

  // A frame header of a write-ahead log whose "database size" field is set
  // ends a transaction: it is written when that transaction commits.
  void before_wal_write(const void* buf, int n) {
    if (commits_left_ < 0 || n != 24) return;
    const auto* b = static_cast<const unsigned char*>(buf);
    if ((b[4] | b[5] | b[6] | b[7]) == 0) return;
    if (commits_left_ == 0) std::raise(SIGKILL);
    --commits_left_;
  }

  static FaultyVfs* self(sqlite3_vfs* v) { return static_cast<FaultyVfs*>(v->pAppData); }
  static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return file(f)->real; }
  static const sqlite3_io_methods* methods(sqlite3_file* f) { return real(f)->pMethods; }

  // The failure to give instead of a write, or SQLITE_OK to let it through.
  int refusal(int io_code) {
    switch (fault_.load()) {
      case Fault::full:
        ++refused_;
        return SQLITE_FULL;
      case Fault::io_error:
        ++refused_;
        return io_code;
      case Fault::none:
      case Fault::read_only:
        break;
    }
    return SQLITE_OK;
  }

  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    FaultyVfs* me = self(v);
    File* ff = file(f);
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    ff->owner = me;
    ff->wal = (flags & SQLITE_OPEN_WAL) != 0;
    // Only the database file is write-protected; its folder still takes the log files.
    if (me->fault_ == Fault::read_only && (flags & SQLITE_OPEN_MAIN_DB) != 0)
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    const int rc = me->real_->xOpen(me->real_, name, ff->real, flags, out_flags);
    f->pMethods = ff->real->pMethods != nullptr ? &io_methods() : nullptr;
    return rc;
  }

  static const sqlite3_io_methods& io_methods() {
    static const sqlite3_io_methods m = [] {
      sqlite3_io_methods x{};
      x.iVersion = 3;
      x.xClose = [](sqlite3_file* f) { return methods(f)->xClose(real(f)); };
      x.xRead = [](sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
        return methods(f)->xRead(real(f), buf, n, off);
      };
      x.xWrite = [](sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
        if (const int rc = file(f)->owner->refusal(SQLITE_IOERR_WRITE)) return rc;
        if (file(f)->wal) file(f)->owner->before_wal_write(buf, n);
        return methods(f)->xWrite(real(f), buf, n, off);
      };
      x.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        if (const int rc = file(f)->owner->refusal(SQLITE_IOERR_TRUNCATE)) return rc;
        return methods(f)->xTruncate(real(f), size);
      };
      x.xSync = [](sqlite3_file* f, int flags) {
        if (const int rc = file(f)->owner->refusal(SQLITE_IOERR_FSYNC)) return rc;
        return methods(f)->xSync(real(f), flags);
      };
      x.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return methods(f)->xFileSize(real(f), size);
      };
      x.xLock = [](sqlite3_file* f, int lock) { return methods(f)->xLock(real(f), lock); };
      x.xUnlock = [](sqlite3_file* f, int lock) { return methods(f)->xUnlock(real(f), lock); };
      x.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return methods(f)->xCheckReservedLock(real(f), out);
      };
      x.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return methods(f)->xFileControl(real(f), op, arg);
      };
      x.xSectorSize = [](sqlite3_file* f) { return methods(f)->xSectorSize(real(f)); };
      x.xDeviceCharacteristics = [](sqlite3_file* f) {
        return methods(f)->xDeviceCharacteristics(real(f));
      };
      x.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return methods(f)->xShmMap(real(f), page, size, extend, out);
      };
      x.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return methods(f)->xShmLock(real(f), offset, n, flags);
      };
      x.xShmBarrier = [](sqlite3_file* f) { methods(f)->xShmBarrier(real(f)); };
      x.xShmUnmap = [](sqlite3_file* f, int del) { return methods(f)->xShmUnmap(real(f), del); };
      x.xFetch = [](sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
        return methods(f)->xFetch(real(f), off, n, out);
      };
      x.xUnfetch = [](sqlite3_file* f, sqlite3_int64 off, void* p) {
        return methods(f)->xUnfetch(real(f), off, p);
      };
      return x;
    }();
    return m;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::atomic<Fault> fault_{Fault::none};
  std::atomic<long long> refused_{0};
  std::atomic<int> commits_left_{-1};
};

}  // namespace qv::dbtest
