// The live missed-shot check's preplot: read from the project database on a
// thread of its own at Start (a large preplot on a network share can take
// long), installed when the read is done, used by the feed from then on. A
// newer load makes an older one's result go unused; the reader always sees
// either no lookup or a complete one. A read that fails leaves no lookup, so
// missed shots are counted as without a preplot.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/survey/survey_stats.h"

namespace qv {
class ProjectDatabase;
}

namespace qv::monitoring {

class PreplotLoader {
 public:
  using Lookup = survey_stats::PreplotLookup;
  // What a load reads; the default reads the project's stored preplot.
  using ReadFn = std::function<std::optional<Lookup>(ProjectDatabase& db)>;

  PreplotLoader();
  explicit PreplotLoader(ReadFn read);

  // Drops the lookup at once, then reads `db`'s preplot (none: nothing is
  // read). With `background` the read runs on a detached thread named
  // "preplot-lookup" and this returns at once.
  void load(std::shared_ptr<ProjectDatabase> db, bool background = true);
  // The installed lookup, or none. The feed reads it once per shot; only the
  // feed's thread uses the lookup itself (note() changes it).
  std::shared_ptr<Lookup> current() const;

 private:
  struct Slot {
    std::mutex mutex;
    long long token = 0;
    std::shared_ptr<Lookup> lookup;
  };
  static void work(const std::shared_ptr<Slot>& slot, long long token,
                   const std::shared_ptr<ProjectDatabase>& db, const ReadFn& read);
  ReadFn read_;
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace qv::monitoring
