#include "core/session/preplot_loader.h"

#include <thread>

#include "core/common/thread_name.h"
#include "core/reports/preplot_lookup.h"

namespace qv::monitoring {

PreplotLoader::PreplotLoader()
    : PreplotLoader([](ProjectDatabase& db) { return line_report_data::preplot_lookup(db); }) {}

PreplotLoader::PreplotLoader(ReadFn read) : read_(std::move(read)) {}

void PreplotLoader::load(std::shared_ptr<ProjectDatabase> db, bool background) {
  long long token = 0;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->lookup.reset();
    if (!db) return;
    token = ++slot_->token;
  }
  if (!background) return work(slot_, token, db, read_);
  // The thread owns what it uses: a window that goes first leaves it nothing dangling.
  std::thread([slot = slot_, token, db = std::move(db), read = read_] {
    name_this_thread("preplot-lookup");
    work(slot, token, db, read);
  }).detach();
}

void PreplotLoader::work(const std::shared_ptr<Slot>& slot, long long token,
                         const std::shared_ptr<ProjectDatabase>& db, const ReadFn& read) {
  std::optional<Lookup> result;
  try {
    result = read(*db);
  } catch (...) {
    return;
  }
  if (!result) return;
  auto lookup = std::make_shared<Lookup>(std::move(*result));
  // The token test and the install are one step against a newer load.
  std::lock_guard lock(slot->mutex);
  if (slot->token == token) slot->lookup = std::move(lookup);
}

std::shared_ptr<PreplotLoader::Lookup> PreplotLoader::current() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->lookup;
}

}  // namespace qv::monitoring
