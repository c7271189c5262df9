// Bounded folder listings: only a complete listing may say that a file is gone;
// a missing, refused or hung folder is unavailable, never empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/processing/fs_inventory.h"
#include "support/gate.h"
#include "support/temp_dir.h"

namespace qv::fs_inventory {
namespace {

namespace fs = std::filesystem;
using testsupport::Gate;
using testsupport::TempDir;

using Errors = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A drive described by a script: the names it lists, where the listing breaks
// off, and the errors single entries or the folder itself give.
struct ScriptedDrive {
  std::vector<std::string> names;
  std::optional<std::size_t> break_after;  // listing fails with EIO after this many names
  std::map<std::string, int> entry_errno;  // name -> errno of testing that entry
  std::optional<int> open_errno;
  std::shared_ptr<Gate> hang_on_open;

  ListingOps ops() const {
    auto self = std::make_shared<ScriptedDrive>(*this);
    struct Stream : DirectoryStream {
      std::shared_ptr<ScriptedDrive> d;
      std::size_t i = 0;
      std::optional<std::string> next() override {
        if (d->break_after && i == *d->break_after)
          throw std::system_error(EIO, std::generic_category());
        if (i == d->names.size()) return std::nullopt;
        return d->names[i++];
      }
    };
    return ListingOps{[self](const std::string&) -> std::unique_ptr<DirectoryStream> {
                        if (self->hang_on_open) self->hang_on_open->wait();
                        if (self->open_errno)
                          throw std::system_error(*self->open_errno, std::generic_category());
                        auto s = std::make_unique<Stream>();
                        s->d = self;
                        return s;
                      },
                      [self](const std::string& path) {
                        const std::string name = fs::path(path).filename().string();
                        if (auto it = self->entry_errno.find(name); it != self->entry_errno.end())
                          throw std::system_error(it->second, std::generic_category());
                        return name.find('.') == std::string::npos ? EntryKind::folder
                                                                   : EntryKind::file;
                      }};
  }
};

ListingOps refusing_to_open(int err) {
  ScriptedDrive d;
  d.open_errno = err;
  return d.ops();
}

TEST(FolderScan, ListsSegdFilesByNameAndKindOnARealFolder) {
  TempDir dir;
  const std::string folder = dir.path().string();
  for (const char* name : {"A.SEGD", "b.SegD", "c.segd.tmp", "._e.segd", "notes.txt"})
    std::ofstream(dir / name) << "x";
  fs::create_directory(dir / "d.segd");
  fs::create_symlink(dir / "A.SEGD", dir / "link.segd");
  fs::create_symlink(dir / "gone", dir / "dangling.segd");

  const ScanResult r = scan_segd_folder(folder);
  EXPECT_EQ(r.status, OK);
  EXPECT_TRUE(r.trustworthy());
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(sorted(r.files), sorted({folder + "/A.SEGD", folder + "/b.SegD", folder + "/._e.segd",
                                     folder + "/link.segd"}));
  // A trailing separator is not doubled.
  EXPECT_EQ(sorted(scan_segd_folder(folder + "/").files), sorted(r.files));

  TempDir empty;
  const ScanResult e = scan_segd_folder(empty.path().string());
  EXPECT_EQ(e.status, OK) << "an empty folder does prove that it holds no SEG-D file";
  EXPECT_TRUE(e.files.empty());
}

TEST(FolderScan, FoldersThatCannotBeListedAreUnavailableNeverEmpty) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  struct Case {
    const char* what;
    std::string folder;
    ListingOps ops;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"missing folder", (dir / "missing").string(), system_listing_ops(), "absent"},
      {"a file, not a folder", (dir / "file").string(), system_listing_ops(), "absent"},
      {"access refused", "/share", refusing_to_open(EACCES), "config"},
      {"share gone stale", "/share", refusing_to_open(ESTALE), "stall"},
  };
  for (const auto& c : cases) {
    const ScanResult r = scan_segd_folder(c.folder, 10.0, c.ops);
    EXPECT_EQ(r.status, UNAVAILABLE) << c.what;
    EXPECT_FALSE(r.trustworthy()) << c.what;
    EXPECT_TRUE(r.files.empty()) << c.what;
    EXPECT_EQ(r.errors, (Errors{{c.folder, c.verdict}})) << c.what;
  }
}

TEST(FolderScan, ErrorsPartWayGiveAPartialListing) {
  ScriptedDrive breaks;
  breaks.names = {"1.segd", "2.segd", "3.segd", "4.segd"};
  breaks.break_after = 3;
  const ScanResult r = scan_segd_folder("/share", 10.0, breaks.ops());
  EXPECT_EQ(r.status, PARTIAL);
  EXPECT_EQ(r.files, (std::vector<std::string>{"/share/1.segd", "/share/2.segd", "/share/3.segd"}));
  EXPECT_EQ(r.errors, (Errors{{"/share", "stall"}}));

  ScriptedDrive one_refused;
  one_refused.names = {"1.segd", "2.segd", "3.segd"};
  one_refused.entry_errno = {{"2.segd", EACCES}};
  const ScanResult p = scan_segd_folder("/share", 10.0, one_refused.ops());
  EXPECT_EQ(p.status, PARTIAL);
  EXPECT_EQ(p.files, (std::vector<std::string>{"/share/1.segd", "/share/3.segd"}));
  EXPECT_EQ(p.errors, (Errors{{"/share/2.segd", "config"}}));
}

TEST(FolderScan, AListingThatOutlastsItsTimeOutIsAStall) {
  auto gate = Gate::make();
  const long long before = leaked_probe_count();
  ScriptedDrive hung;
  hung.names = {"1.segd"};
  hung.hang_on_open = gate;
  const ScanResult r = scan_segd_folder("/share", 0.05, hung.ops());
  EXPECT_EQ(r.status, UNAVAILABLE);
  EXPECT_TRUE(r.files.empty()) << "a listing that finishes late is never used";
  EXPECT_EQ(r.errors, (Errors{{"/share", "stall"}}));
  EXPECT_EQ(leaked_probe_count(), before + 1);
  gate->open();
}

TEST(FolderScan, SubfoldersListsFoldersOnly) {
  TempDir dir;
  const std::string parent = dir.path().string();
  std::ofstream(dir / "a.segd") << "x";
  fs::create_directory(dir / "Line_001");
  fs::create_directory(dir / ".hidden");
  const ScanResult r = scan_subfolders(parent);
  EXPECT_EQ(r.status, OK);
  EXPECT_EQ(sorted(r.files), sorted({parent + "/Line_001", parent + "/.hidden"}));
  const ScanResult m = scan_subfolders(parent + "/missing");
  EXPECT_EQ(m.status, UNAVAILABLE);
  EXPECT_EQ(m.errors, (Errors{{parent + "/missing", "absent"}}));
}

}  // namespace
}  // namespace qv::fs_inventory
