// Start's sequence: refusals by hand and automatically, the questions, the
// guarded steps, the banner last, and the way back to idle.
#include <gtest/gtest.h>

#include "core/session/start_sequence.h"

namespace qv::monitoring {
namespace {

struct FakeWindow {
  std::vector<std::string> log, boxes, steps;
  StartInputs in{"/x/1001P0001", true, "asc", "/r/ref.npz", true, 0.0, 120.0, false};
  bool stopping = false, light = false, confirm = true, has_project = true;
  std::optional<double> sp;
  long long shots = 0;
  std::vector<double> prescan{1001, 1003, 1005, 1005, 1007};
  std::optional<double> answer = 2.0;
  std::optional<SpIncrementQuestion> asked;
  std::set<std::string> said;
  bool log_unwritable = false, ff_throws = false, worker_throws = false;

  StartHooks hooks() {
    StartHooks h;
    h.log = [this](const std::string& m) { log.push_back(m); };
    h.error_box = [this](const std::string& m) { boxes.push_back(m); };
    h.stopping = [this] { return stopping; };
    h.inputs = [this] { return in; };
    h.reveal = [this](StartRefusal::Reveal) { steps.push_back("reveal"); };
    h.light = [this] { return light; };
    h.confirm_light = [this] {
      steps.push_back("confirm");
      return confirm;
    };
    h.set_light_active = [](bool) {};
    h.has_project = has_project;
    h.sp_increment = [this] { return sp; };
    h.shot_count = [this] { return shots; };
    h.prescan = [this] { return prescan; };
    h.ask_sp_increment = [this](const SpIncrementQuestion& q) {
      asked = q;
      return answer;
    };
    h.store_sp_increment = [this](double v) { sp = v; };
    h.said = &said;
    h.reset_qc_and_load_preplot = [this] { steps.push_back("reset"); };
    h.open_session_log = [this]() -> std::optional<std::string> {
      if (log_unwritable) return std::nullopt;
      return std::string("/p/logs/session.log");
    };
    h.setup_spec_check = [] { return true; };
    h.update_qc_label = [] {};
    h.project_side = [] {};
    h.npz_folder = []() -> std::optional<std::string> { throw std::runtime_error("read-only"); };
    h.configure_worker = [this](const std::optional<std::string>& npz) {
      steps.push_back(npz ? "configure " + *npz : "configure none");
    };
    h.setup_far_field = [this](bool) -> std::optional<std::string> {
      if (ff_throws) throw std::runtime_error("no clusters");
      return std::nullopt;
    };
    h.feeds_session = [] {};
    h.start_worker = [this] {
      if (worker_throws) throw std::runtime_error("thread");
      steps.push_back("start");
    };
    h.lock_controls = [this] { steps.push_back("lock"); };
    h.set_status = [this](const std::string& s) { steps.push_back(s); };
    h.banner = [](const std::optional<std::string>&) {
      return std::vector<std::string>{"═", "Monitoring started"};
    };
    h.back_to_idle = [this] { steps.push_back("idle"); };
    return h;
  }
};

TEST(StartSequence, RefusalsByHandAreBoxesAndAutomaticOnesLogLines) {
  FakeWindow w;
  w.in.start_ms = w.in.end_ms = 120.0;
  EXPECT_FALSE(run_start(w.hooks(), false));
  EXPECT_EQ(w.boxes,
            (std::vector<std::string>{"Autocorrelation end time must be after start time"}));
  EXPECT_FALSE(run_start(w.hooks(), true));
  EXPECT_EQ(w.log.back(),
            "🤖 Automatic start not possible: the autocorrelation window ends before it starts "
            "(Display)");
  EXPECT_EQ(std::count(w.steps.begin(), w.steps.end(), "reset"), 0);

  FakeWindow s;
  s.stopping = true;
  EXPECT_FALSE(run_start(s.hooks(), false));
  EXPECT_EQ(s.boxes.size(), 1u);
  EXPECT_NE(s.boxes[0].find("still stopping"), std::string::npos);
}

TEST(StartSequence, QuestionsAndNotes) {
  FakeWindow w;
  w.light = true;
  w.confirm = false;
  EXPECT_FALSE(run_start(w.hooks(), false));  // Light Mode not confirmed: nothing locked
  EXPECT_EQ(std::count(w.steps.begin(), w.steps.end(), "lock"), 0);

  FakeWindow q;
  ASSERT_TRUE(run_start(q.hooks(), false));
  ASSERT_TRUE(q.asked);
  EXPECT_EQ(q.asked->initial, 2.0);
  EXPECT_EQ(q.sp, 2.0);
  EXPECT_NE(std::find(q.log.begin(), q.log.end(), "SP increment set to 2 for this project."),
            q.log.end());
  EXPECT_NE(std::find(q.log.begin(), q.log.end(), "Could not create project NPZ folder: read-only"),
            q.log.end());
  EXPECT_EQ(q.log.back(), "Monitoring started");
  EXPECT_EQ(q.steps.back(), "MONITORING");

  FakeWindow c;
  c.answer.reset();
  EXPECT_FALSE(run_start(c.hooks(), false));  // Cancel stores nothing
  EXPECT_FALSE(c.sp);

  FakeWindow shots;
  shots.shots = 10;  // a project with shots is not asked
  ASSERT_TRUE(run_start(shots.hooks(), false));
  EXPECT_FALSE(shots.asked);

  FakeWindow a;
  a.light = true;
  ASSERT_TRUE(run_start(a.hooks(), true));
  ASSERT_TRUE(run_start(a.hooks(), true));
  EXPECT_EQ(std::count(a.log.begin(), a.log.end(), SP_INCREMENT_AUTO_NOTE), 1);
  EXPECT_EQ(std::count(a.steps.begin(), a.steps.end(), "confirm"), 0);
  EXPECT_EQ(a.steps.back(), "MONITORING · LIGHT");
}

TEST(StartSequence, GuardedStepsGoOnAndAnUnguardedFailureGoesBackToIdle) {
  FakeWindow w;
  w.log_unwritable = true;
  w.ff_throws = true;
  w.sp = 1.0;
  ASSERT_TRUE(run_start(w.hooks(), false));
  EXPECT_NE(std::find(w.log.begin(), w.log.end(),
                      "📝 Session log unavailable (log folder not writable) - the on-screen log "
                      "still works"),
            w.log.end());
  EXPECT_NE(
      std::find(w.log.begin(), w.log.end(), "Far field disabled for this session: no clusters"),
      w.log.end());

  FakeWindow f;
  f.sp = 1.0;
  f.worker_throws = true;
  EXPECT_THROW(run_start(f.hooks(), false), std::runtime_error);
  EXPECT_EQ(f.steps.back(), "idle");
  EXPECT_EQ(std::count(f.steps.begin(), f.steps.end(), "lock"), 0);
}

}  // namespace
}  // namespace qv::monitoring
