// The per-project UI state (setting `ui_state`): the watched SEG-D folder,
// the reference of each processing direction, the autocorrelation window and
// the direction, as one record written at Start and at close and read back
// when a project is opened.
//
// Pure functions; the window reads its fields into UiFields and applies a
// UiRestore in the order of its members.
#pragma once

#include <optional>
#include <string>

#include "core/common/pyjson.h"

namespace qv::ui_state {

inline constexpr const char* UI_STATE_KEY = "ui_state";

struct UiFields {
  std::string segd_folder;
  std::string reference_asc;
  std::string reference_desc;
  double ac_start = 0.0;
  double ac_end = 0.0;
  bool sort_ascending = true;
};

// The record to store: segd_folder (trimmed), reference_npz_asc,
// reference_npz_desc, ac_start, ac_end, sort_ascending, in that order. Any
// other key of the stored record, the legacy `reference_npz` among them, is
// gone after the save.
Json ui_state_record(const UiFields& fields);

// What a stored record sets, in the order it is applied. The steps stop at
// the first value of the wrong kind: the fields before it are set, the later
// ones keep what the window shows, and `error` holds the log line. The two
// reference slots are read from `record` by the reference rule.
struct UiRestore {
  Json record = Json::object();  // the stored record; empty for none
  std::optional<std::string> segd_folder;
  bool references = false;  // the reference slots are to be set from `record`
  std::optional<double> ac_start;
  std::optional<double> ac_end;
  std::optional<bool> sort_ascending;
  std::optional<std::string> error;  // "Could not restore UI state: ..."
};
UiRestore restore_plan(const Json& stored);

}  // namespace qv::ui_state
