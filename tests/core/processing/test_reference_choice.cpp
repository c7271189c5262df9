// One reference per shooting direction: the rule that picks a direction's
// file, the slots read back from a stored record, what a row shows, and the
// proposed name of a generated reference.
#include <gtest/gtest.h>

#include "core/processing/reference_choice.h"

namespace qv {
namespace {

namespace rc = reference_choice;

TEST(ReferenceChoice, ADirectionUsesItsOwnSlotElseTheOthers) {
  struct Case {
    const char* direction;
    std::string asc, desc;
    rc::Choice expected;
  };
  const std::vector<Case> cases = {
      {"asc", "a.npz", "d.npz", {"a.npz", false}},
      {"desc", "a.npz", "d.npz", {"d.npz", false}},
      {"desc", "a.npz", "", {"a.npz", true}},
      {"asc", "a.npz", "", {"a.npz", false}},
      {"asc", "", "d.npz", {"d.npz", true}},
      {"asc", "", "", {"", false}},
      {"desc", "  ", "\t", {"", false}},
      {"asc", "  a.npz ", "", {"a.npz", false}},
      {"ASC", "a.npz", "d.npz", {"d.npz", false}},  // only "asc" exactly is ascending
      {"sideways", "a.npz", "", {"a.npz", true}},
      {"asc", "/gone/missing.npz", "d.npz", {"/gone/missing.npz", false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rc::reference_for(c.direction, c.asc, c.desc), c.expected)
        << c.direction << " '" << c.asc << "' '" << c.desc << "'";
}

TEST(ReferenceChoice, SlotsFromTheStoredRecord) {
  struct Case {
    const char* ui;
    rc::Slots expected;
  };
  const std::vector<Case> cases = {
      {R"({"reference_npz": "old.npz"})", {"old.npz", ""}},
      {R"({})", {"", ""}},
      {R"(null)", {"", ""}},
      {R"([1, 2])", {"", ""}},
      {R"({"reference_npz": "old.npz", "reference_npz_desc": ""})", {"", ""}},
      {R"({"reference_npz_asc": null, "reference_npz_desc": "d.npz"})", {"", "d.npz"}},
      {R"({"reference_npz_asc": " a.npz ", "reference_npz_desc": 0})", {" a.npz ", ""}},
      {R"({"reference_npz_asc": false, "reference_npz_desc": 12})", {"", "12"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rc::reference_slots_from_ui(Json::parse(c.ui)), c.expected) << c.ui;
}

TEST(ReferenceChoice, WhatARowShows) {
  struct Case {
    const char* direction;
    std::string own, other;
    rc::Row expected;
  };
  const std::vector<Case> cases = {
      {"asc",
       "/refs/Line12_asc.npz",
       "",
       {"Line12_asc.npz", true, "/refs/Line12_asc.npz", false, true}},
      {"desc",
       "",
       "/refs/a.npz",
       {"same as Asc ↑", false, "No reference of its own - it uses the Asc ↑ one", true, false}},
      {"asc",
       "",
       "/refs/d.npz",
       {"same as Desc ↓", false, "No reference of its own - it uses the Desc ↓ one", true, false}},
      {"asc",
       "",
       "",
       {"no reference", false, "No reference yet: ⋯ → Browse… or Generate from shots…", true,
        false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rc::reference_row(c.direction, c.own, c.other), c.expected) << c.direction;
  EXPECT_EQ(rc::same_as_text("asc"), "Same as Desc ↓");
  EXPECT_EQ(rc::same_as_text("desc"), "Same as Asc ↑");
  EXPECT_EQ(rc::menu_tooltip("asc"),
            "The Asc ↑ reference: browse, generate from shots, view, or share the Desc ↓ one");
  EXPECT_EQ(rc::ref_arrow("desc"), "↓");
}

TEST(ReferenceChoice, TheProposedFileCarriesTheLinesFolderName) {
  struct Case {
    const char* npz_dir;
    const char* segd_folder;
    const char* direction;
    const char* expected;
  };
  for (const Case& c : {
           Case{"/proj/npz/Line12", "/mnt/shots/Line12", "desc",
                "/proj/npz/Line12/reference_Line12_desc.npz"},
           Case{"/proj/npz/Line12", "/mnt/shots/Line12/", "asc",
                "/proj/npz/Line12/reference_Line12_asc.npz"},
           // A second line folder of the same name has its own NPZ folder.
           Case{"/proj/npz/Line12_2", "/other/Line12", "asc",
                "/proj/npz/Line12_2/reference_Line12_asc.npz"},
       })
    EXPECT_EQ(rc::proposed_reference_file(c.npz_dir, c.segd_folder, c.direction),
              std::filesystem::path(c.expected))
        << c.segd_folder;
}

}  // namespace
}  // namespace qv
