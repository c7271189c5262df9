// Records the project database keeps besides shot rows, as their callers
// see them: bubble-test k entries, the crew's shot marks and waivers, each
// line's automatic findings. Plain values; no locks.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"

namespace qv {

// One gun's theoretical k for `save_bbt_k`; an absent k is skipped.
struct BbtKEntry {
  long long gun_number = 0;
  std::string gun_id;
  std::optional<double> k;
};

// One shot_marks row as the Shots window reads it.
struct ShotMark {
  long long id = 0;
  std::string kind;  // "mark" or "waiver"
  std::string line_name;
  std::vector<std::pair<double, double>> ranges;  // [first, last] shot points
  std::optional<std::string> sps_text;
  std::string code;
  bool override_code = false;  // the `override` column
  std::optional<std::string> comment;
  std::optional<std::string> author;
  std::optional<std::string> created_utc;
  std::optional<std::string> removed_utc;  // absent while the mark is live
  std::optional<std::string> removed_by;
  Json extra = Json::object();
};

// One line_auto row: a line's automatic findings.
struct LineAutoRecord {
  std::optional<std::string> computed_utc;
  std::optional<long long> version;
  Json data = Json::object();
};

}  // namespace qv
