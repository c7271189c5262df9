#include "qt/app/data_version_fanout.h"

#include <exception>

#include "core/app/uncaught.h"

namespace qv {

DataVersionFanOut::DataVersionFanOut(std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), log_(std::move(log)) {
  timer.setSingleShot(true);
  timer.setInterval(1000);
  connect(&timer, &QTimer::timeout, this, &DataVersionFanOut::fan_out);
}

void DataVersionFanOut::add_slot(const std::string& name) { slots_.push_back({name, {}, false}); }

void DataVersionFanOut::set_viewer(const std::string& name, QObject* viewer) {
  for (auto& s : slots_)
    if (s.name == name) {
      s.viewer = viewer;
      s.had_viewer = viewer != nullptr;
    }
}

QObject* DataVersionFanOut::viewer(const std::string& name) const {
  for (const auto& s : slots_)
    if (s.name == name) return s.viewer.data();
  return nullptr;
}

void DataVersionFanOut::on_db_data_committed(long long version) {
  pending_version = version;
  if (!timer.isActive()) timer.start();
}

void DataVersionFanOut::fan_out() {
  const long long version = pending_version;
  for (auto& s : slots_) {
    if (!s.viewer) {
      s.had_viewer = false;  // destroyed or never set: the slot is cleared silently
      continue;
    }
    auto* receiver = dynamic_cast<DataVersionReceiver*>(s.viewer.data());
    if (!receiver) continue;
    try {
      receiver->on_data_version(version);
    } catch (const std::exception& e) {
      if (faulted_.insert(s.name).second && log_)
        log_(QString::fromStdString("Refresh notification failed for " + s.name + ": " +
                                    uncaught::type_name(std::current_exception()) + ": " +
                                    e.what() + " (reported once)"));
    }
  }
}

}  // namespace qv
