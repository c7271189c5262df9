// The automatic mode's settings and lines root, and the window's half of the
// mode driven by a scripted pilot.
#include <gtest/gtest.h>

#include <deque>

#include "core/app/auto_mode.h"

namespace qv::auto_mode {
namespace {

TEST(AutoConfig, MergedConfigRepairsEveryValue) {
  struct Case {
    const char* stored;
    bool enabled;
    long long idle;
    const char* letters;
  };
  const std::vector<Case> cases = {
      {R"({"idle_minutes": 0})", false, 1, "NPIR"},
      {R"({"idle_minutes": 500})", false, 240, "NPIR"},
      {R"({"idle_minutes": "7.6"})", false, 8, "NPIR"},
      {R"({"idle_minutes": 2.5})", false, 2, "NPIR"},  // halves to even
      {R"({"idle_minutes": "x"})", false, 5, "NPIR"},
      {R"({"idle_minutes": NaN})", false, 5, "NPIR"},
      {R"({"enabled": 1, "letters": "pn"})", true, 5, "PN"},
      {R"({"letters": "p-n-p 1"})", false, 5, "PN"},
      {R"({"letters": "123"})", false, 5, "NPIR"},
      {R"({"letters": false})", false, 5, "NPIR"},
      {R"([1, 2])", false, 5, "NPIR"},
      {R"({"enabled": true, "extra": 1})", true, 5, "NPIR"},
  };
  for (const auto& c : cases) {
    const AutoConfig cfg = merged_config(pyjson::loads(c.stored));
    EXPECT_EQ(cfg.enabled, c.enabled) << c.stored;
    EXPECT_EQ(cfg.idle_minutes, c.idle) << c.stored;
    EXPECT_EQ(cfg.letters, c.letters) << c.stored;
  }
  EXPECT_EQ(pyjson::dumps(merged_config(Json()).to_json()),
            R"({"enabled": false, "idle_minutes": 5, "letters": "NPIR"})");
}

TEST(AutoConfig, LettersShownAndSpoken) {
  EXPECT_EQ(letters_text("pn"), "P N");
  EXPECT_EQ(letters_text(""), "N P I R");
  EXPECT_EQ(letters_words("NPIR"), "N, P, I or R");
  EXPECT_EQ(letters_words("p"), "P");
  EXPECT_EQ(letters_words("np"), "N or P");
}

TEST(AutoConfig, LinesRoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/survey/1001P0001", "/x/survey"},
      {"  /x/survey/1001P0001/  ", "/x/survey"},
      {"/x/survey", "/x/survey"},
      {"/Volumes/survey/1005T0005", "/Volumes/survey"},
      {"/x/survey/P0001", "/x/survey/P0001"},
      {"/x/survey/1001PP0001", "/x/survey/1001PP0001"},
      {"/x/a/../survey/1001p1", "/x/survey"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lines_root(in), want) << in;
}

TEST(AutoConfig, StateTexts) {
  World w;
  EXPECT_EQ(state_text(w), "AUTO · WAITING FOR A LINE");
  w.monitoring = true;
  EXPECT_EQ(state_text(w), "MONITORING · AUTO");
  w.report_busy = true;
  EXPECT_EQ(state_text(w), "AUTO · REPORT");
}

// A pilot that answers from a script and records what it was told.
class ScriptedPilot : public Pilot {
 public:
  std::deque<Action> script;
  std::vector<World> seen;
  bool throw_next = false;
  Action decide(const World& w) override {
    seen.push_back(w);
    if (throw_next) throw std::runtime_error("scan exploded");
    if (script.empty()) return {};
    Action a = script.front();
    if (script.size() > 1) script.pop_front();
    return a;
  }
  void on_started(const std::string&) override {}
  void on_stopped(const std::string&, long long, bool) override {}
  std::set<std::string> skip_names() const override { return {"1000P0000"}; }
};

struct Window {
  double clock = 100.0;
  bool modal = false;
  bool start_ok = false;
  std::string root = "/x/survey";
  std::string folder;
  std::string direction = "asc";
  int starts = 0, stops = 0, reaims = 0, refreshes = 0, skips = 0;
  std::vector<std::string> log;
  AutoHooks hooks() {
    AutoHooks h;
    h.modal_open = [this] { return modal; };
    h.root = [this] { return root; };
    h.reaim_scanner = [this] { ++reaims; };
    h.world = [](const std::optional<Scan>& s) {
      World w;
      w.scan = s;
      return w;
    };
    h.set_skip = [this](const std::set<std::string>&) { ++skips; };
    h.stop_line = [this] { ++stops; };
    h.set_folder = [this](const std::string& f) { folder = f; };
    h.selected_direction = [this] { return direction; };
    h.select_direction = [this](const std::string& d) { direction = d; };
    h.start_line = [this] {
      ++starts;
      return start_ok;
    };
    h.refresh_status = [this] { ++refreshes; };
    h.log = [this](const std::string& m) { log.push_back(m); };
    h.now = [this] { return clock; };
    return h;
  }
};

TEST(AutoDriver, FailedStartIsRetriedAfterSixtySecondsAtTheSoonest) {
  Window win;
  AutoDriver d(win.hooks());
  auto pilot = std::make_unique<ScriptedPilot>();
  pilot->script.push_back({START, "/x/survey/1002P0002", "desc", "new line folder 1002P0002"});
  d.arm(std::move(pilot));
  d.tick();
  EXPECT_EQ(win.starts, 1);
  EXPECT_EQ(win.folder, "/x/survey/1002P0002");
  EXPECT_EQ(win.direction, "desc");
  EXPECT_EQ(win.log, (std::vector<std::string>{
                         "🤖 Automatic: new line folder 1002P0002 - starting it.",
                         "🤖 1002P0002: its shot points fall as the line is shot - Desc ↓."}));
  for (double t : {105.0, 130.0, 159.9}) {
    win.clock = t;
    d.tick();
  }
  EXPECT_EQ(win.starts, 1);
  EXPECT_EQ(win.log.size(), 2u);
  win.clock = 160.0;
  d.tick();
  EXPECT_EQ(win.starts, 2);
  EXPECT_EQ(win.refreshes, 5);
}

TEST(AutoDriver, UnknownDirectionKeepsTheSelectedOne) {
  Window win;
  win.start_ok = true;
  AutoDriver d(win.hooks());
  auto pilot = std::make_unique<ScriptedPilot>();
  pilot->script.push_back(
      {START, "/x/survey/1003P0003", std::nullopt, "new line folder 1003P0003"});
  d.arm(std::move(pilot));
  d.tick();
  EXPECT_EQ(win.direction, "asc");
  EXPECT_EQ(win.log.back(),
            "🤖 1003P0003: the headers of its first files do not say which way it runs - keeping "
            "Asc ↑. Check the direction.");
  EXPECT_EQ(d.retry_after(), 0.0);
}

TEST(AutoDriver, ModalDialogStopRootChangeAndFaultSaidOnce) {
  Window win;
  AutoDriver d(win.hooks());
  auto owned = std::make_unique<ScriptedPilot>();
  ScriptedPilot* pilot = owned.get();
  pilot->script.push_back({STOP, "", std::nullopt, "no new file for 5 min"});
  d.arm(std::move(owned));

  win.modal = true;
  d.tick();
  EXPECT_EQ(pilot->seen.size(), 0u);
  EXPECT_EQ(win.skips + win.refreshes, 0);
  win.modal = false;

  d.on_scanned(Scan{true, "/x/other", {}});
  d.tick();
  EXPECT_EQ(win.reaims, 1);
  ASSERT_EQ(pilot->seen.size(), 1u);
  EXPECT_FALSE(pilot->seen[0].scan);  // that tick decides with no scan
  EXPECT_EQ(win.stops, 1);
  EXPECT_EQ(win.log.front(), "🤖 Automatic: ending the line - no new file for 5 min.");

  pilot->throw_next = true;
  d.tick();
  d.tick();
  const auto faults = std::count_if(win.log.begin(), win.log.end(), [](const std::string& m) {
    return m.find("🤖 Automatic mode: ") == 0;
  });
  EXPECT_EQ(faults, 1);
  EXPECT_NE(win.log.back().find("scan exploded - it keeps running; this is said once."),
            std::string::npos);
  // Off and on again: the next fault is said again; other notes stay said.
  d.said.insert("sp_increment");
  d.disarm();
  d.tick();  // off: nothing
  auto again = std::make_unique<ScriptedPilot>();
  again->throw_next = true;
  d.arm(std::move(again));
  d.tick();
  EXPECT_TRUE(d.said.contains("sp_increment"));
  EXPECT_EQ(
      std::count_if(win.log.begin(), win.log.end(),
                    [](const std::string& m) { return m.find("🤖 Automatic mode: ") == 0; }),
      2);
}

TEST(AutoDriver, ScansAreDroppedWhileOff) {
  Window win;
  AutoDriver d(win.hooks());
  d.on_scanned(Scan{true, "/x/survey", {}});
  EXPECT_FALSE(d.scan());
  d.arm(std::make_unique<ScriptedPilot>());
  d.on_scanned(Scan{true, "/x/survey", {}});
  EXPECT_TRUE(d.scan());
  d.disarm();
  EXPECT_FALSE(d.scan());
}

}  // namespace
}  // namespace qv::auto_mode
