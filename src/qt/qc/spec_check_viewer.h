// The SP Quality window, "SP Quality - Bad-Shot Spec Check": for any one line
// of the open project, one track per source with its bad and missing shot
// points, the contract's violation spans with the rules they broke, the
// acceptable SP ranges, the verdict, and the plain-text summary.
//
// A snapshot, not a live view: it computes a line when it opens, when another
// line is chosen and on Refresh; newer commits only raise the stale badge.
// The analysis of a line (seconds on a long line) runs on a worker of the
// global thread pool while the window stays responsive and shows that it is
// busy; a result that a newer request overtook is dropped, and one that
// arrives after the window closed goes nowhere. GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/nav_mask.h"
#include "core/qc/drift_qc.h"
#include "core/qc/spec_check_viewer.h"
#include "core/reports/line_analysis.h"
#include "qt/common/plotkit.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qv {
class ProjectDatabase;
namespace db_viewers {
class StaleBadge;
}
}  // namespace qv

namespace qv::spec_check {

class SpecCheckViewerDialog : public QDialog {
  Q_OBJECT
 public:
  // The analysis of one line; by default compute_line_analysis with the plan
  // lookup given to the dialog. Runs on a worker thread; may throw.
  using Analyser = std::function<LineAnalysis(ProjectDatabase& db, const std::string& line,
                                              const SpecCheckConfig& cfg, const GunMap& gun_map,
                                              std::optional<double> sp_increment)>;

  explicit SpecCheckViewerDialog(std::shared_ptr<ProjectDatabase> db, QWidget* parent = nullptr,
                                 drift_qc::HealthGunMap gun_map = {},
                                 nav_mask::SourceMasks source_masks = {},
                                 PlanLookupFor plan_for = {}, Analyser analyser = {});
  ~SpecCheckViewerDialog() override;

  // Computes the chosen line again and shows it.
  void reload();
  // A new data version from the main window: shows the badge when newer.
  void on_data_version(long long version);
  // The display label of a source key, as the tracks and the summary show it.
  QString _src_label(long long source) const;

  // ---- state, for the opener and the tests ----
  bool busy() const { return busy_; }
  const LineAnalysis& analysis() const { return analysis_; }
  const SpecCheckConfig& cfg() const { return cfg_; }
  bool using_defaults() const { return using_defaults_; }
  std::optional<double> sp_increment() const { return sp_increment_; }
  // The figure's size in inches: 12 wide, 2.4 + 0.55 per track (at most 12) high.
  std::pair<double, double> figure_size_inches() const { return figure_size_in_; }
  QComboBox* cmb_line() const { return cmb_line_; }
  QLabel* lbl_verdict() const { return lbl_verdict_; }
  QPushButton* refresh_button() const { return btn_refresh_; }
  QPlainTextEdit* txt_summary() const { return txt_summary_; }
  QLabel* defaults_note() const { return defaults_note_; }
  plotkit::Figure* figure() const { return fig_; }
  plotkit::Axes* axes() const { return axes_; }
  db_viewers::StaleBadge* stale_badge() const { return badge_; }
  const std::vector<QCPGraph*>& tracks() const { return tracks_; }
  const std::vector<plotkit::Polygons*>& violation_spans() const { return violation_spans_; }
  const std::vector<plotkit::Polygons*>& range_spans() const { return range_spans_; }
  // Bad-shot ticks and missing-shot crosses drawn, per track.
  const std::vector<QCPGraph*>& bad_marks() const { return bad_marks_; }
  const std::vector<QCPGraph*>& missing_marks() const { return missing_marks_; }
  // Texts drawn on the plot (track labels, rule names, range labels).
  QStringList plot_texts() const;

 signals:
  // A requested analysis has been shown (or its failure).
  void analysis_shown();

 private:
  struct Outcome;
  void start_analysis(const std::string& line);
  void show_outcome(long long generation, const std::string& line, const Outcome& outcome);
  void _render_empty(const QString& message);
  void _render(const std::string& line);
  void reset_plot();
  void set_busy(bool on);
  void go_home();
  void save_figure();

  std::shared_ptr<ProjectDatabase> db_;
  drift_qc::HealthGunMap gun_map_;
  nav_mask::SourceMasks source_masks_;
  PlanLookupFor plan_for_;
  Analyser analyser_;
  SpecCheckConfig cfg_;
  bool using_defaults_ = true;
  std::optional<double> sp_increment_;
  LineAnalysis analysis_;

  QComboBox* cmb_line_ = nullptr;
  QLabel* lbl_verdict_ = nullptr;
  QPushButton* btn_refresh_ = nullptr;
  QLabel* defaults_note_ = nullptr;
  QPlainTextEdit* txt_summary_ = nullptr;
  plotkit::Figure* fig_ = nullptr;
  plotkit::Axes* axes_ = nullptr;
  db_viewers::StaleBadge* badge_ = nullptr;

  std::vector<QCPGraph*> tracks_;
  std::vector<QCPGraph*> bad_marks_;
  std::vector<QCPGraph*> missing_marks_;
  std::vector<plotkit::Polygons*> violation_spans_;
  std::vector<plotkit::Polygons*> range_spans_;
  std::vector<QCPItemText*> texts_;
  std::pair<double, double> figure_size_in_{12.0, 2.95};
  std::pair<double, double> home_x_{0.0, 1.0};
  std::pair<double, double> home_y_{0.0, 1.0};

  long long generation_ = 0;  // of the latest requested analysis
  bool busy_ = false;
};

}  // namespace qv::spec_check
