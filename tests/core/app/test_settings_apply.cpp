// The write step of the settings dialog: groups of keys written in order,
// each failure confined to its group and reported with the keys it cost.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "core/app/settings_apply.h"

namespace qv {
namespace {

// A settings store that refuses chosen keys, on read or on write.
struct FakeStore {
  std::map<std::string, Json> values;
  std::vector<std::string> order;
  std::set<std::string> refuse_write;
  std::set<std::string> refuse_read;

  SettingsAccess access() {
    return {[this](const std::string& k, const Json& d) {
              if (refuse_read.count(k)) throw std::runtime_error("disk I/O error");
              auto it = values.find(k);
              return it == values.end() ? d : it->second;
            },
            [this](const std::string& k, const Json& v) {
              if (refuse_write.count(k)) throw std::runtime_error("cannot encode " + k);
              values[k] = v;
              order.push_back(k);
            }};
  }
};

// The dialog's eight groups, with a value per key.
void write_all(SettingsApply& out) {
  out.group({"hydrophone_qc", "bbt_window"}, [&] {
    out.set("hydrophone_qc", 1);
    out.set("bbt_window", 2);
  });
  out.group({"sp_increment"}, [&] { out.set("sp_increment", 3); });
  out.group({"eol_report_enabled", "graphs_refresh_interval_s"}, [&] {
    out.set("eol_report_enabled", true);
    out.set("graphs_refresh_interval_s", 2);
  });
  out.group({"drift_qc"}, [&] {
    Json merged = out.get("drift_qc", Json());
    out.set("drift_qc", merged.is_null() ? Json(0) : merged);
  });
}

TEST(SettingsApply, WritesEveryGroupInOrder) {
  FakeStore store;
  SettingsApply out(store.access());
  write_all(out);
  const std::vector<std::string> all = {"hydrophone_qc",
                                        "bbt_window",
                                        "sp_increment",
                                        "eol_report_enabled",
                                        "graphs_refresh_interval_s",
                                        "drift_qc"};
  EXPECT_EQ(store.order, all);
  EXPECT_EQ(out.written(), all);
  EXPECT_TRUE(out.failures().empty());
}

TEST(SettingsApply, AFailureCostsTheRestOfItsGroupOnlyAndIsReported) {
  struct Case {
    const char* what;
    std::set<std::string> refuse_write;
    std::set<std::string> refuse_read;
    std::vector<std::string> stored;
    std::vector<WriteFailure> failures;
  };
  const std::vector<Case> cases = {
      {"first key of a group",
       {"hydrophone_qc"},
       {},
       {"sp_increment", "eol_report_enabled", "graphs_refresh_interval_s", "drift_qc"},
       {{"hydrophone_qc", {"hydrophone_qc", "bbt_window"}, "cannot encode hydrophone_qc"}}},
      {"second key of a group",
       {"graphs_refresh_interval_s"},
       {},
       {"hydrophone_qc", "bbt_window", "sp_increment", "eol_report_enabled", "drift_qc"},
       {{"graphs_refresh_interval_s",
         {"graphs_refresh_interval_s"},
         "cannot encode graphs_refresh_interval_s"}}},
      {"a read before the write",
       {},
       {"drift_qc"},
       {"hydrophone_qc", "bbt_window", "sp_increment", "eol_report_enabled",
        "graphs_refresh_interval_s"},
       {{"drift_qc", {"drift_qc"}, "disk I/O error"}}},
      {"two groups",
       {"bbt_window", "sp_increment"},
       {},
       {"hydrophone_qc", "eol_report_enabled", "graphs_refresh_interval_s", "drift_qc"},
       {{"bbt_window", {"bbt_window"}, "cannot encode bbt_window"},
        {"sp_increment", {"sp_increment"}, "cannot encode sp_increment"}}},
  };
  for (const auto& c : cases) {
    FakeStore store;
    store.refuse_write = c.refuse_write;
    store.refuse_read = c.refuse_read;
    SettingsApply out(store.access());
    write_all(out);
    EXPECT_EQ(store.order, c.stored) << c.what;
    EXPECT_EQ(out.written(), c.stored) << c.what;
    EXPECT_EQ(out.failures(), c.failures) << c.what;
  }
}

TEST(SettingsApply, AGroupThatDoesNotWriteAllItsKeysIsAFailure) {
  FakeStore store;
  SettingsApply out(store.access());
  out.group({"a", "b"}, [&] { out.set("a", 1); });
  out.group({"c"}, [&] { throw std::invalid_argument("no value"); });
  out.group({"d", "e"}, [&] {
    out.set("e", 1);  // out of order: a fault of the code, never a silent write
  });
  out.group({"f"}, [&] { throw 42; });
  EXPECT_EQ(store.order, std::vector<std::string>({"a"}));
  ASSERT_EQ(out.failures().size(), 4u);
  EXPECT_EQ(out.failures()[0], (WriteFailure{"b", {"b"}, "the value was not composed"}));
  EXPECT_EQ(out.failures()[1], (WriteFailure{"c", {"c"}, "no value"}));
  EXPECT_EQ(out.failures()[2].unwritten, std::vector<std::string>({"d", "e"}));
  EXPECT_EQ(out.failures()[3], (WriteFailure{"f", {"f"}, "unknown error"}));
  // Outside a group nothing can be written.
  EXPECT_THROW(out.set("g", 1), std::logic_error);
}

TEST(SettingsApply, TheReportNamesEveryUnwrittenKeyWithItsError) {
  EXPECT_EQ(not_saved_text({{"hydrophone_qc", {"hydrophone_qc", "bbt_window"}, "disk full"},
                            {"drift_qc", {"drift_qc"}, "database is locked"}}),
            "These settings were not saved; the others were:\n"
            "\nhydrophone_qc, bbt_window: disk full"
            "\ndrift_qc: database is locked");
}

}  // namespace
}  // namespace qv
