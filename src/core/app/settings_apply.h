// The write step of a settings dialog: settings keys written one group after
// another, each group on its own, so that a failure costs only the rest of
// its group and is reported with the key it cost, never passed over.
//
// The store is reached through two callables (the project database's
// get_setting and set_setting in the program, fakes in tests). One object
// serves one press of OK on one thread; it takes no lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"

namespace qv {

// Where settings values are read and written.
struct SettingsAccess {
  std::function<Json(const std::string& key, const Json& default_value)> get;
  std::function<void(const std::string& key, const Json& value)> set;
};

// A group that stopped: the key it was composing or writing, the keys of the
// group left unwritten from there on (that key first), and the failure's text.
struct WriteFailure {
  std::string key;
  std::vector<std::string> unwritten;
  std::string error;
  bool operator==(const WriteFailure&) const = default;
};

class SettingsApply {
 public:
  explicit SettingsApply(SettingsAccess access);

  // Runs `body`, which composes and writes `keys` in that order through set().
  // An exception from the body, a read or a write stops the group there: the
  // keys not yet written are recorded as one failure and the next group runs.
  void group(std::vector<std::string> keys, const std::function<void()>& body);

  // Reads through the store; a failure stops the current group.
  Json get(const std::string& key, const Json& default_value) const;
  // Writes the current group's next key; a key out of its group's order is a
  // programming error and stops the group.
  void set(const std::string& key, const Json& value);

  // Keys written, in order.
  const std::vector<std::string>& written() const { return written_; }
  const std::vector<WriteFailure>& failures() const { return failures_; }

 private:
  SettingsAccess access_;
  std::vector<std::string> keys_;  // the running group's keys
  std::size_t next_ = 0;           // the running group's next key
  std::vector<std::string> written_;
  std::vector<WriteFailure> failures_;
};

inline constexpr std::string_view NOT_SAVED_TITLE = "Settings Not Saved";
// The report of the failures: every key left unwritten with its group's error.
std::string not_saved_text(const std::vector<WriteFailure>& failures);

}  // namespace qv
