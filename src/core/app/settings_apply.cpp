#include "core/app/settings_apply.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace qv {

SettingsApply::SettingsApply(SettingsAccess access) : access_(std::move(access)) {}

void SettingsApply::group(std::vector<std::string> keys, const std::function<void()>& body) {
  keys_ = std::move(keys);
  next_ = 0;
  std::string error;
  try {
    body();
    if (next_ < keys_.size()) error = "the value was not composed";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  if (next_ < keys_.size()) {
    WriteFailure f;
    f.key = keys_[next_];
    f.unwritten.assign(keys_.begin() + static_cast<std::ptrdiff_t>(next_), keys_.end());
    f.error = error.empty() ? std::string("unknown error") : error;
    failures_.push_back(std::move(f));
  }
  keys_.clear();
  next_ = 0;
}

Json SettingsApply::get(const std::string& key, const Json& default_value) const {
  return access_.get(key, default_value);
}

void SettingsApply::set(const std::string& key, const Json& value) {
  if (next_ >= keys_.size() || keys_[next_] != key)
    throw std::logic_error("\"" + key + "\" is not the next key of its group");
  access_.set(key, value);
  ++next_;
  written_.push_back(key);
}

std::string not_saved_text(const std::vector<WriteFailure>& failures) {
  std::string text = "These settings were not saved; the others were:\n";
  for (const auto& f : failures) {
    text += "\n";
    for (std::size_t i = 0; i < f.unwritten.size(); ++i) text += (i ? ", " : "") + f.unwritten[i];
    text += ": " + f.error;
  }
  return text;
}

}  // namespace qv
