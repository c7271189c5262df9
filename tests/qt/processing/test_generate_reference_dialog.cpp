// The Generate Reference dialog: its checks in order, the information line,
// the choosers, a run that succeeds or fails, and closing it while a run is
// under way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config/source_config.h"
#include "core/config/source_nav_masks.h"
#include "qt/processing/generate_reference_dialog.h"
#include "qt/processing/reference_generator_thread.h"
#include "support/qt/fake_project_prompts.h"
#include "support/qt/wait_for.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::FakeProjectPrompts;
using testsupport::wait_for;

Json default_config() { return source_config::default_source_config_json(); }

Json without_active_subarrays() {
  Json c = default_config();
  for (auto& [sid, src] : c["sources"].items())
    for (auto& [aid, sub] : src["subarrays"].items()) sub["active"] = false;
  return c;
}

// Active guns with channels in sub-arrays whose ids have no bit in a nav mask:
// channels are defined, yet no mask can be computed.
Json with_unmaskable_subarrays() {
  Json c = default_config();
  for (auto& [sid, src] : c["sources"].items()) {
    Json renumbered = Json::object();
    for (auto& [aid, sub] : src["subarrays"].items())
      renumbered[std::to_string(std::stoll(aid) + source_nav_masks::MAX_SUBARRAY_ID)] = sub;
    src["subarrays"] = renumbered;
  }
  return c;
}

Json without_channels(bool active_subarrays) {
  Json c = active_subarrays ? default_config() : without_active_subarrays();
  for (auto& [sid, src] : c["sources"].items())
    for (auto& [aid, sub] : src["subarrays"].items())
      for (auto& [gid, g] : sub["guns"].items()) g["nfh_channels"] = Json::array();
  return c;
}

std::vector<float> trace(float v) {
  std::vector<float> t(40, v);
  t[2] += 1.0f;
  return t;
}

// Shots of source 1 (mask 0003) read without any disk: `files` names them.
struct FakeShots {
  std::vector<std::string> files;
  std::atomic<bool>* hold = nullptr;     // while true, reading a window waits
  std::atomic<bool>* entered = nullptr;  // set when a window read began

  ReferenceGenerator::Io io() {
    ReferenceGenerator::Io io;
    io.list_files = [files = files](const std::string&) { return files; };
    io.decode = [](const std::string&) -> Json {
      return {{"external", {{"general_info", {{"active_string_mask", "0003"}}}}}};
    };
    io.read_traces = [hold = hold, entered = entered](const std::string&, double, double) {
      if (entered) *entered = true;
      while (hold && *hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return trace_readers::TraceMap{{1, trace(1)}, {2, trace(2)}};
    };
    io.echo = [](const std::string&) {};
    return io;
  }
};

struct DialogTest : ::testing::Test {
  testsupport::TempDir dir;
  std::shared_ptr<FakeProjectPrompts> prompts = std::make_shared<FakeProjectPrompts>();

  std::unique_ptr<GenerateReferenceDialog> make(const Json& config, FakeShots shots = {}) {
    auto d = std::make_unique<GenerateReferenceDialog>(config, nullptr, prompts, shots.io());
    d->edit_input_folder->setText(QString::fromStdString(dir.path().string()));
    d->edit_output_npz->setText(QString::fromStdString((dir / "ref").string()));
    return d;
  }
};

TEST_F(DialogTest, ChecksComeInOrderAndARefusalStartsNothing) {
  std::ofstream(dir / "a_file.txt") << "x";
  struct Case {
    const char* name;
    QString folder;
    QString output;
    Json config;
    std::string shown;
  };
  const QString folder = QString::fromStdString(dir.path().string());
  const std::vector<Case> cases = {
      {"spaces", "   ", "out", default_config(),
       "warning:Invalid folder|Please select a valid input folder."},
      {"a file", QString::fromStdString((dir / "a_file.txt").string()), "out", default_config(),
       "warning:Invalid folder|Please select a valid input folder."},
      {"no output", folder, "  ", default_config(),
       "warning:Invalid output|Please specify an output .npz file."},
      {"no channels, no masks", folder, "out", without_channels(false),
       "critical:No Channel Ranges|No channel ranges are defined in source configuration."},
      {"no masks", folder, "out", with_unmaskable_subarrays(),
       "critical:No Active Nav Masks|0 active nav masks were computed from the current Source "
       "Configuration.\n\nEvery source needs at least one ACTIVE sub-array. Open General "
       "Settings -> Source Configuration and use 'Test Nav Masks' to verify, or check that the "
       "sub-arrays/guns you expect aren't marked inactive."},
  };
  for (const Case& c : cases) {
    prompts->shown.clear();
    auto d = make(c.config);
    d->edit_input_folder->setText(c.folder);
    d->edit_output_npz->setText(c.output);
    d->log_text->setPlainText("kept");
    d->start_generation();
    ASSERT_EQ(prompts->shown.size(), 1u) << c.name;
    EXPECT_EQ(prompts->shown[0].kind + ":" + prompts->shown[0].title + "|" + prompts->shown[0].text,
              c.shown)
        << c.name;
    EXPECT_TRUE(prompts->shown[0].parented);
    EXPECT_FALSE(d->thread->isRunning()) << c.name;
    EXPECT_TRUE(d->btn_generate->isEnabled()) << c.name;
    EXPECT_TRUE(d->progress_bar->isHidden()) << c.name;
    EXPECT_EQ(d->log_text->toPlainText(), "kept") << c.name;
  }
}

TEST_F(DialogTest, TheInformationLineSaysWhatARunWillUse) {
  struct Case {
    Json config;
    QString text;
    bool warning;
  };
  const std::vector<Case> cases = {
      {default_config(),
       "Will include channels: 1-12\nNav masks recognized: 0x0003, 0x000C, 0x0030", false},
      {with_unmaskable_subarrays(),
       "⚠ Channels are defined, but 0 active nav masks were computed - every source needs at "
       "least one ACTIVE sub-array (General Settings -> Source Configuration).",
       true},
      {without_channels(true), "No channel ranges defined! Please set them in General Settings.",
       true},
  };
  for (const Case& c : cases) {
    auto d = make(c.config);
    EXPECT_EQ(d->info_label->text(), c.text);
    EXPECT_EQ(d->info_label->styleSheet().contains("font-weight: bold"), c.warning);
  }
  auto d = make(default_config());
  EXPECT_EQ(d->windowTitle(), "Generate Reference NPZ");
  EXPECT_EQ(d->spin_start->value(), 0.0);
  EXPECT_EQ(d->spin_end->value(), 120.0);
  EXPECT_EQ(d->spin_end->maximum(), 20000.0);
  EXPECT_FALSE(d->btn_view->isEnabled());
  EXPECT_TRUE(d->btn_close->isHidden());
}

TEST_F(DialogTest, ChoosersFillTheFieldsAndAnOutputGetsNpz) {
  auto d = make(default_config());
  prompts->chosen = {"/data/ref", "/data/x.NPZ", "/data/y.npz", "", "/data/shots"};
  for (const char* expected : {"/data/ref.npz", "/data/x.NPZ.npz", "/data/y.npz", "/data/y.npz"}) {
    d->browse_output_npz();
    EXPECT_EQ(d->edit_output_npz->text(), expected);
  }
  d->browse_input_folder();
  EXPECT_EQ(d->edit_input_folder->text(), "/data/shots");
  d->browse_input_folder();  // cancelled
  EXPECT_EQ(d->edit_input_folder->text(), "/data/shots");
  EXPECT_EQ(prompts->kinds()[0], "save:Save reference NPZ");
  EXPECT_EQ(prompts->shown[0].text, "NPZ (*.npz)");
  EXPECT_EQ(prompts->kinds().back(), "directory:Select folder with SEG-D files");
}

TEST_F(DialogTest, ASuccessfulRunOffersItsFileOnce) {
  auto d = make(default_config(), FakeShots{{"/l/a.segd", "/l/b.segd"}});
  d->edit_output_npz->setText(QString::fromStdString((dir / "typed_without_suffix").string()));
  d->spin_start->setValue(100.0);
  d->spin_end->setValue(50.0);
  QStringList viewed;
  d->open_viewer = [&](const QString& path, QWidget* parent) {
    EXPECT_EQ(parent, d.get());
    viewed << path;
  };
  d->log_text->setPlainText("old");
  d->start_generation();
  EXPECT_FALSE(d->btn_generate->isEnabled());
  EXPECT_TRUE(d->btn_cancel->isEnabled());
  EXPECT_FALSE(d->progress_bar->isHidden());
  ASSERT_TRUE(wait_for([&] { return !d->output_path.isEmpty(); }));
  EXPECT_EQ(d->thread->core().ac_window_start, 100.0) << "the window is passed as it stands";
  EXPECT_EQ(d->thread->core().ac_window_end, 50.0);
  const QString written = QString::fromStdString((dir / "typed_without_suffix.npz").string());
  EXPECT_EQ(d->output_path, written);
  EXPECT_EQ(d->generated_file, written);
  const QStringList log = d->log_text->toPlainText().split('\n');
  EXPECT_FALSE(log.contains("old"));
  EXPECT_EQ(log.last(), "Reference generation completed successfully.");
  EXPECT_EQ(log[log.size() - 2], "Reference saved to " + written);
  EXPECT_FALSE(d->btn_generate->isEnabled());
  EXPECT_FALSE(d->btn_cancel->isEnabled());
  EXPECT_TRUE(d->btn_view->isEnabled());
  EXPECT_FALSE(d->btn_close->isHidden());
  EXPECT_TRUE(d->progress_bar->isHidden());
  EXPECT_EQ(d->progress_bar->value(), 2);

  d->view_generated();
  EXPECT_EQ(viewed, QStringList{written});
  fs::remove(written.toStdString());
  d->view_generated();
  EXPECT_EQ(viewed.size(), 1) << "View Graph without the file does nothing";
  EXPECT_TRUE(prompts->shown.empty());
  d->btn_close->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(DialogTest, AFailedRunCanBeTriedAgain) {
  auto d = make(default_config(), FakeShots{});  // a folder without SEG-D files
  d->start_generation();
  ASSERT_TRUE(wait_for([&] { return !prompts->shown.empty() && d->btn_generate->isEnabled(); }));
  EXPECT_EQ(prompts->kinds(), std::vector<std::string>{"critical:Error"});
  EXPECT_EQ(prompts->shown[0].text, "No SEG-D files found in the selected folder.");
  EXPECT_TRUE(
      d->log_text->toPlainText().endsWith("ERROR: No SEG-D files found in the selected folder."));
  EXPECT_TRUE(d->btn_cancel->isEnabled());
  EXPECT_FALSE(d->btn_view->isEnabled());
  EXPECT_TRUE(d->btn_close->isHidden());
  EXPECT_TRUE(d->progress_bar->isHidden());

  d->start_generation();
  EXPECT_EQ(d->log_text->toPlainText(),
            "Nav masks from Source Configuration (3 source(s)): 0x0003, 0x000C, 0x0030")
      << "a second Generate starts from an empty log";
  ASSERT_TRUE(wait_for([&] { return prompts->shown.size() == 2 && d->btn_generate->isEnabled(); }));
  EXPECT_EQ(d->log_text->toPlainText().count("ERROR: "), 1);
}

TEST_F(DialogTest, CancelWhileIdleClosesAtOnceWithRejected) {
  auto d = make(default_config());
  d->btn_cancel->click();
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_TRUE(d->output_path.isEmpty());
}

TEST_F(DialogTest, ClosingDuringARunNeverDestroysTheRunningThread) {
  for (const bool destroy_dialog : {false, true}) {
    std::atomic<bool> hold{true};
    std::atomic<bool> entered{false};
    auto d = make(default_config(), FakeShots{{"/l/only.segd"}, &hold, &entered});
    d->stop_wait_ms = 50;
    d->start_generation();
    ASSERT_TRUE(wait_for([&] { return entered.load(); }));
    QPointer<ReferenceGeneratorThread> t = d->thread;
    d->reject();  // the file in hand outlasts the wait
    EXPECT_EQ(d->result(), QDialog::Rejected);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isRunning());
    EXPECT_EQ(d->thread, nullptr) << "the dialog let go of the running thread";
    if (destroy_dialog) d.reset();
    hold = false;
    // The last file is finished and saved even though a stop was asked; the
    // thread then deletes itself.
    ASSERT_TRUE(wait_for([&] { return t.isNull(); }));
    EXPECT_TRUE(fs::exists(dir / "ref.npz"));
    if (!destroy_dialog) {
      QApplication::processEvents();
      EXPECT_TRUE(d->output_path.isEmpty()) << "its late result is dropped";
      EXPECT_FALSE(d->log_text->toPlainText().contains("completed successfully"));
      EXPECT_TRUE(d->btn_close->isHidden());
    }
    fs::remove(dir / "ref.npz");
  }
}

TEST_F(DialogTest, ClosingWaitsForARunThatStopsInTime) {
  std::atomic<bool> hold{true};
  std::atomic<bool> entered{false};
  auto d = make(default_config(), FakeShots{{"/l/a.segd", "/l/b.segd"}, &hold, &entered});
  d->start_generation();
  ASSERT_TRUE(wait_for([&] { return entered.load(); }));
  d->thread->request_stop();  // seen before the second file
  hold = false;
  d->reject();
  ASSERT_NE(d->thread, nullptr) << "a thread that ended in time stays with its dialog";
  EXPECT_TRUE(d->thread->isFinished());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  QApplication::processEvents();
  EXPECT_FALSE(d->log_text->toPlainText().contains("cancelled")) << "closed: nothing more shown";
  EXPECT_FALSE(fs::exists(dir / "ref.npz")) << "a cancelled run writes nothing";
}

}  // namespace
}  // namespace qv
