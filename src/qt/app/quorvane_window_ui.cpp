// `_init_ui`: the main window's widgets, built once in four steps (the setup
// panel, the command bar's controls, the bar's groups and status area, the
// content area). Every control gets its initial state before its signals
// are connected, so building the window runs no slot and writes no setting.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app/app_log.h"
#include "core/app/main_layouts.h"
#include "core/app/program_constants.h"
#include "core/app/themes.h"
#include "core/config/source_config.h"
#include "core/db/project_db.h"
#include "core/decoding/trace_readers.h"
#include "qt/app/app_log_view.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/similarity_heatmap_canvas.h"
#include "qt/app/theme.h"
#include "qt/common/collapsible_tool_group.h"
#include "qt/common/flow_layout.h"
#include "qt/common/guarded.h"
#include "qt/common/notify_label.h"

namespace qv {

namespace {

QString lines(std::initializer_list<const char*> parts) {
  QStringList out;
  for (const char* p : parts) out << QString::fromUtf8(p);
  return out.join('\n');
}

QString tstyled(const char* spec) { return QString::fromStdString(themes::tstyle(spec)); }

QPushButton* make_button(QWidget* parent, const char* label, const char* tooltip = nullptr) {
  auto* b = new QPushButton(QString::fromUtf8(label), parent);
  if (tooltip) b->setToolTip(QString::fromUtf8(tooltip));
  return b;
}

// The summary chip's press handler: any mouse button opens the SEG-D folder
// panel, and the press goes no further.
class PressOpens : public QObject {
 public:
  PressOpens(QObject* parent, std::function<void()> on_press)
      : QObject(parent), on_press_(std::move(on_press)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress) return false;
    guarded([&] { on_press_(); });
    return true;
  }

 private:
  std::function<void()> on_press_;
};

}  // namespace

void QuorvaneWindow::_init_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  outer_ = new QVBoxLayout(central);
  outer_->setContentsMargins(8, 8, 8, 8);
  outer_->setSpacing(8);
  _build_setup_panel(outer_);
  const std::vector<QComboBox*> layout_boxes = _build_controls();
  _build_command_bar(outer_, layout_boxes);
  _build_content_area(outer_);
}

// ---- step 1: the setup panel and the direction buttons ----

void QuorvaneWindow::_build_setup_panel(QVBoxLayout*) {
  QWidget* central = centralWidget();
  setup_panel = new QFrame(central);
  setup_panel->setObjectName("setupPanel");
  auto* grid = new QGridLayout(setup_panel);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setColumnStretch(1, 1);

  grid->addWidget(new QLabel("SEG-D Folder:", setup_panel), 0, 0);
  edit_folder = new QLineEdit(setup_panel);
  edit_folder->setPlaceholderText("Select folder with SEG-D files…");
  grid->addWidget(edit_folder, 0, 1, 1, 3);
  auto* browse = new QPushButton("Browse", setup_panel);
  grid->addWidget(browse, 0, 4);
  connect(browse, &QPushButton::clicked, this, guard0([this] { panels_->_browse_folder(); }));

  chk_auto_run = new QCheckBox("On", setup_panel);
  chk_auto_run->setToolTip(lines(
      {"Lines start, stop and report themselves.",
       "A line is stopped when no new file has arrived for the quiet time, and its End of Line "
       "report is made without questions.",
       "Then the folder that holds the line folders is watched - the one above the SEG-D folder, "
       "or the SEG-D folder itself if you chose the main folder there. A NEW line folder - named "
       "like a line, digits, any one of the line letters, digits - is started once it has three "
       "files. The shot points in their headers say whether the line is Asc (rising as it is "
       "shot) or Desc (falling), and so which reference is used. Folders that were already there "
       "are never started.",
       "Start and Stop still work by hand; a line stopped by hand is left alone."}));
  spin_auto_idle = new QSpinBox(setup_panel);
  spin_auto_idle->setRange(1, 240);
  spin_auto_idle->setValue(5);
  spin_auto_idle->setSuffix(" min");
  spin_auto_idle->setToolTip(
      "A line is stopped by itself when no new file has arrived for this long. The clock does "
      "not run while the drive is not answering.");
  edit_auto_letters = new QLineEdit("N P I R", setup_panel);
  edit_auto_letters->setMaxLength(24);
  edit_auto_letters->setFixedWidth(110);
  edit_auto_letters->setToolTip(lines(
      {"A new folder is started when it is named like a line - numbers, ONE letter, numbers - "
       "and that letter is ANY ONE of these.",
       "With N P I R: 1001P0001, 1002N0002, 1003I0003 and 1004R0004 are each started; 1005T0005 "
       "(a test line), APPROACH or any other name is ignored.",
       "Type the letters you want, with or without spaces."}));
  lbl_auto_state = new QLabel("", setup_panel);
  lbl_auto_state->setStyleSheet(tstyled("color: {muted};"));

  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(chk_auto_run);
  row->addSpacing(10);
  auto* idle_words = new QLabel("stop a line after", setup_panel);
  auto* letter_words = new QLabel(
      "without a new file  ·  start a new folder whose line letter is any of", setup_panel);
  row->addWidget(idle_words);
  row->addWidget(spin_auto_idle);
  row->addWidget(letter_words);
  row->addWidget(edit_auto_letters);
  row->addSpacing(10);
  row->addWidget(lbl_auto_state, 1);
  _auto_row_label = new QLabel("Automatic:", setup_panel);
  grid->addWidget(_auto_row_label, 1, 0);
  grid->addLayout(row, 1, 1, 1, 4);

  // The automatic mode's session control is its own subsystem; without it
  // the row is hidden and its slots do nothing.
  _auto_timer = new QTimer(this);
  _auto_timer->setInterval(5000);
  // The row's words go with it, or the hidden row would still take a line.
  if (!services_.tools.auto_run || !services_.make_auto_pilot) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{_auto_row_label, chk_auto_run, idle_words, spin_auto_idle,
                                         letter_words, edit_auto_letters, lbl_auto_state})
      w->hide();
  }

  radio_asc = new QRadioButton("Asc ↑", central);
  radio_asc->setChecked(true);
  radio_asc->setToolTip(
      "Process the SEG-D files in ascending file-name order, and use the Asc ↑ reference");
  radio_desc = new QRadioButton("Desc ↓", central);
  radio_desc->setToolTip(
      "Process the SEG-D files in descending file-name order, and use the Desc ↓ reference");
}

// ---- step 2: the command bar's controls ----

std::vector<QComboBox*> QuorvaneWindow::_build_controls() {
  QWidget* central = centralWidget();
  const auto [vmin, vmax] = program_constants::DEFAULT_COLOR_LIMITS;
  spin_vmin = new QDoubleSpinBox(central);
  spin_vmin->setRange(0.0, 1.0);
  spin_vmin->setDecimals(3);
  spin_vmin->setSingleStep(0.001);
  spin_vmin->setValue(vmin);
  spin_vmin->setPrefix("min ");
  spin_vmin->setToolTip("Heatmap color scale minimum");
  spin_vmax = new QDoubleSpinBox(central);
  spin_vmax->setRange(0.0, 1.0);
  spin_vmax->setDecimals(3);
  spin_vmax->setSingleStep(0.001);
  spin_vmax->setValue(vmax);
  spin_vmax->setPrefix("max ");
  spin_vmax->setToolTip("Heatmap color scale maximum");
  spin_heatmap_points = new QSpinBox(central);
  spin_heatmap_points->setRange(10, 2000);
  spin_heatmap_points->setValue(100);
  spin_heatmap_points->setPrefix("Points: ");
  spin_heatmap_points->setToolTip("Number of most recent files shown in the Similarity Heatmaps");
  chk_heatmap_full_range = new QCheckBox("Full Range", central);
  chk_heatmap_full_range->setToolTip(
      "Show every file processed this session in the Similarity Heatmaps");
  const double ac_start = trace_readers::DEFAULT_AC_WINDOW_START_MS;
  const double ac_end = trace_readers::DEFAULT_AC_WINDOW_END_MS;
  spin_ac_start = new QDoubleSpinBox(central);
  spin_ac_start->setRange(0, 20000);
  spin_ac_start->setDecimals(1);
  spin_ac_start->setSingleStep(5);
  spin_ac_start->setValue(ac_start);
  spin_ac_start->setPrefix("from ");
  spin_ac_start->setSuffix(" ms");
  spin_ac_start->setToolTip("Autocorrelation window start (ms)");
  spin_ac_end = new QDoubleSpinBox(central);
  spin_ac_end->setRange(0, 20000);
  spin_ac_end->setDecimals(1);
  spin_ac_end->setSingleStep(5);
  spin_ac_end->setValue(ac_end);
  spin_ac_end->setPrefix("to ");
  spin_ac_end->setSuffix(" ms");
  spin_ac_end->setToolTip("Autocorrelation window end (ms)");
  btn_neighbours = make_button(central, "👁 Neighbours");
  btn_neighbours->setToolTip(lines(
      {"Watch your neighbours: when a hydrophone stays at or below the Display minimum, look at "
       "the hydrophones next to it.",
       "They changed too - an alarm, and the area is outlined on the map. They did not - a note: "
       "one hydrophone, not the source.",
       "Can be switched on and off while monitoring; it starts from the shot it is switched on "
       "at. Its numbers are in Settings → Performance."}));
  btn_neighbours->setCheckable(true);
  if (!services_.tools.neighbour_watch) btn_neighbours->hide();
  // A colour range whose minimum is not below its maximum is not applied.
  const auto limits_changed = [this] {
    if (!(spin_vmin->value() < spin_vmax->value())) return;
    if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(canvas))
      hm->set_color_limits(spin_vmin->value(), spin_vmax->value());
    else
      refresh_plot();
  };
  connect(spin_vmin, &QDoubleSpinBox::valueChanged, this,
          guard([limits_changed](double) { limits_changed(); }));
  connect(spin_vmax, &QDoubleSpinBox::valueChanged, this,
          guard([limits_changed](double) { limits_changed(); }));
  const auto range_changed = [this] {
    const bool full = chk_heatmap_full_range->isChecked();
    spin_heatmap_points->setEnabled(!full);
    if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(canvas))
      hm->set_display_range(full, spin_heatmap_points->value());
  };
  connect(spin_heatmap_points, &QSpinBox::valueChanged, this,
          guard([range_changed](int) { range_changed(); }));
  connect(chk_heatmap_full_range, &QCheckBox::toggled, this,
          guard([range_changed](bool) { range_changed(); }));

  _display_group = new QFrame(central);
  _display_group->setObjectName("toolGroup");
  auto* dv = new QVBoxLayout(_display_group);
  dv->setContentsMargins(9, 5, 9, 7);
  dv->setSpacing(3);
  auto* dtitle = new QLabel("DISPLAY", _display_group);
  dtitle->setObjectName("toolGroupTitle");
  dv->addWidget(dtitle);
  auto* dgrid = new QGridLayout();
  dgrid->setContentsMargins(0, 0, 0, 0);
  dgrid->setHorizontalSpacing(6);
  dgrid->setVerticalSpacing(4);
  dgrid->addWidget(spin_vmin, 0, 0);
  dgrid->addWidget(spin_ac_start, 0, 1);
  dgrid->addWidget(spin_heatmap_points, 0, 2);
  dgrid->addWidget(btn_neighbours, 0, 3);
  dgrid->addWidget(spin_vmax, 1, 0);
  dgrid->addWidget(spin_ac_end, 1, 1);
  dgrid->addWidget(chk_heatmap_full_range, 1, 2);
  dv->addLayout(dgrid);
  dv->addStretch(0);

  _build_reference_group();

  btn_start = make_button(central, "▶  Start");
  btn_start->setObjectName("start");
  btn_stop = make_button(central, "⛔ Stop");
  btn_stop->setObjectName("stop");
  btn_stop->setEnabled(false);
  btn_light_mode = make_button(central, "⚡ Light");
  btn_light_mode->setCheckable(true);
  btn_light_mode->setToolTip(
      lines({"Light Mode: cross-correlation only.",
             "Skips full-trace reads, P/B, trace stacks and per-shot NPZ files - much faster, but "
             "records no gun QC data and no End of Line report for the line."}));
  btn_settings = make_button(central, "⚙ Settings");
  btn_help = make_button(central, "❓ Help", "User manual (F1)");
  btn_array_designer = make_button(central, "🧭 Designer");
  btn_view_headers = make_button(central, "📋 Headers");
  btn_graphs = make_button(central, "📈 Graphs");
  btn_graphs->setCheckable(true);
  btn_view_stacks = make_button(central, "📊 Stacks");
  btn_view_stacks->setEnabled(false);
  btn_inspect_npz = make_button(central, "🔍 Inspect NPZ");
  btn_data_viewer = make_button(central, "🗂 Data");
  btn_seismic_viewer = make_button(central, "🌊 Seismic");
  btn_bbt = make_button(central, "🫧 BBT", "Bubble Test - independent window");
  btn_drop_test = make_button(
      central, "🔻 Drop Test",
      "Air drop test: each sub-array's (string's) pressure against time, read from SEG-D records "
      "taken with the guns not firing and the supply isolated - whatever the nav mask says. Keeps "
      "a history; exports a PDF to the project's droptest folder.");
  if (!services_.tools.drop_test_window) btn_drop_test->hide();
  btn_db_viewer = make_button(central, "📚 Database");
  btn_spec_check = make_button(
      central, "📐 SP Quality",
      "Bad-shot spec check: where a line went out of spec and which SP ranges are acceptable");
  btn_notch_depth = make_button(
      central, "🎯 Notch Depth",
      "Live depth of each gun cluster: its depth sensor beside the depth from the ghost notch of "
      "its near-field hydrophones. Information only.");
  if (!services_.tools.notch_depth_view) btn_notch_depth->hide();
  btn_gun_health = make_button(
      central, "🩺 Gun Health",
      "Each gun's passport across lines - timing jitter, shots not fired, readings outside "
      "limits, Bubble Tests - with a score that names its reasons; and the drift alarms. Kept "
      "even when a line is deleted. Information only.");
  if (!services_.tools.gun_health) btn_gun_health->hide();
  btn_handover = make_button(
      central, "📝 Handover",
      "The shift handover: lines recorded, gun problems and open drift alarms of a shift, "
      "drafted from the data, edited by you, saved and exported as a PDF. Each person works in "
      "their own shift profile.");
  if (!services_.tools.shift_handover) btn_handover->hide();
  btn_survey = make_button(
      central, "📈 Survey",
      "The whole survey on two pages: shots a day, line changes, clean shots, time shooting and "
      "the guns as medians with their spread, the line being shot or the SPS preplot map, the "
      "last lines, what needs a look - and every line on a timeline, a row a day. Information "
      "only.");
  if (!services_.tools.survey_board) btn_survey->hide();
  btn_shots = make_button(
      central, "🎯 Shots",
      "Shot management: every shot point classified by the project's own classes and codes "
      "(each with a flag - the higher, the worse) from the app's findings and the crew's marks; "
      "overlaps between sequences, points agreed never to be shot, the line by line history, the "
      "days, the QC sign-off and the clean SPS.");
  if (!services_.tools.shot_control) btn_shots->hide();
  btn_manage_lines =
      make_button(central, "🗑 Manage Lines",
                  "Permanently delete a line's shot data and NPZ files from the project database");
  btn_line_report = make_button(
      central, "📄 Line Report",
      "Generate an End-of-Line report for any line already stored in the project database - "
      "works offline, no monitoring session needed");
  btn_project = make_button(central, "📁 Project…");
  btn_branding = make_button(
      central, "🖼 Branding…",
      "Choose up to 3 customer/client logos for this project's reports (the Quorvane mark "
      "always stays for attribution)");

  connect(btn_light_mode, &QPushButton::toggled, this,
          guard([this](bool checked) { _on_light_mode_toggled(checked); }));
  connect(btn_graphs, &QPushButton::clicked, this,
          guard([this](bool checked) { _toggle_graphs(checked); }));
  connect(btn_help, &QPushButton::clicked, this, guard0([this] { _open_help_dialog(); }));
  const std::vector<std::pair<QPushButton*, const char*>> tools = {
      {btn_start, "start"},
      {btn_stop, "stop"},
      {btn_settings, "settings"},
      {btn_array_designer, "array_designer"},
      {btn_view_headers, "view_headers"},
      {btn_view_stacks, "view_stacks"},
      {btn_inspect_npz, "inspect_npz"},
      {btn_data_viewer, "data_viewer"},
      {btn_seismic_viewer, "seismic_viewer"},
      {btn_bbt, "bbt"},
      {btn_drop_test, "drop_test"},
      {btn_db_viewer, "db_viewer"},
      {btn_spec_check, "spec_check"},
      {btn_notch_depth, "notch_depth"},
      {btn_gun_health, "gun_health"},
      {btn_handover, "handover"},
      {btn_survey, "survey"},
      {btn_shots, "shots"},
      {btn_manage_lines, "manage_lines"},
      {btn_line_report, "line_report"},
      {btn_project, "project"},
      {btn_branding, "branding"},
  };
  for (const auto& [button, name] : tools) {
    connect(button, &QPushButton::clicked, this,
            guard0([this, name = std::string(name)] { _open_tool(name); }));
    tool_commands_.emplace_back(button, name);
  }

  combo_theme = new QComboBox(central);
  for (std::string_view name : themes::THEME_NAMES)
    combo_theme->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
  combo_theme->setCurrentText(get_saved_theme_name());
  combo_theme->setToolTip(
      "Interface theme - applies to all windows of the application and is remembered");
  connect(combo_theme, &QComboBox::currentTextChanged, this,
          guard([](const QString& name) { apply_app_theme(name); }));

  chk_reduce_motion = new QCheckBox("Reduce motion", central);
  chk_reduce_motion->setToolTip(
      "Show windows in their final state at once, with no animation - for remote desktop and "
      "slow links. Remembered per user; takes effect the next time a window opens");
  chk_reduce_motion->setChecked(get_reduce_motion());
  connect(chk_reduce_motion, &QCheckBox::toggled, this, guard([this](bool on) {
            set_reduce_motion(on);
            if (neighbours_) _neighbours_show();  // the steam follows at once
          }));

  combo_layout = nullptr;
  if (services_.tools.main_layouts) {
    combo_layout = new QComboBox(central);
    for (std::string_view name : main_layouts::LAYOUTS) {
      const QString n = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
      combo_layout->addItem("Layout: " + n, n);
    }
    combo_layout->setToolTip(
        "How the main window is arranged - Classic: the command bar across the top; Rail: a "
        "menu down the left side; Focus: one slim bar and the plots over the whole window. "
        "Remembered per user; fixed between Start and Stop. Every layout has the same tools");
    connect(combo_layout, &QComboBox::currentIndexChanged, this, guard([this](int index) {
              layouts_->_on_layout_chosen(combo_layout->itemData(index).toString());
            }));
  }
  return combo_layout ? std::vector<QComboBox*>{combo_layout} : std::vector<QComboBox*>{};
}

// The REFERENCE group around the two direction buttons.
void QuorvaneWindow::_build_reference_group() {
  ReferenceGroupServices rs;
  rs.source_config = [this] { return source_config::to_json(source_config); };
  rs.segd_folder = [this] { return edit_folder->text(); };
  rs.ac_window = [this] { return std::make_pair(spin_ac_start->value(), spin_ac_end->value()); };
  rs.npz_dir_for_segd_folder =
      [this](const std::string& folder) -> std::optional<std::filesystem::path> {
    if (!project_db) return std::nullopt;
    return project_db->npz_dir_for_segd_folder(folder);
  };
  rs.append_log = [this](const QString& m) { append_log(m.toStdString()); };
  rs.slots_changed = [this] {
    if (lbl_setup_summary) panels_->_update_setup_summary();
  };
  rs.open_group = [this] {
    if (_chip_reference) _chip_reference->set_expanded(true, false);
  };
  rs.prompts = services_.prompts;
  reference_group = new ReferenceGroup(radio_asc, radio_desc, std::move(rs), this);
  _reference_group = reference_group->frame();
}

// ---- step 3: the bar's groups and status area ----

void QuorvaneWindow::_build_command_bar(QVBoxLayout* outer,
                                        const std::vector<QComboBox*>& layout_boxes) {
  QWidget* central = centralWidget();
  btn_setup_toggle =
      make_button(central, "📂 SEG-D Folder ▾",
                  "Show/hide the SEG-D folder panel - the folder watched for new shots. Collapses "
                  "automatically when monitoring starts.");
  btn_setup_toggle->setCheckable(true);
  btn_setup_toggle->setChecked(true);
  connect(btn_setup_toggle, &QPushButton::toggled, this,
          guard([this](bool checked) { panels_->_set_setup_collapsed(!checked); }));

  lbl_setup_summary = new NotifyLabel("", central);
  lbl_setup_summary->setObjectName("setupSummary");
  lbl_setup_summary->setToolTip("Selected SEG-D folder and reference");
  lbl_setup_summary->installEventFilter(
      new PressOpens(lbl_setup_summary, [this] { panels_->_set_setup_collapsed(false); }));

  btn_log_toggle = make_button(central, "📋 Log ▾", "Show/hide the scrolling processing log");
  btn_log_toggle->setCheckable(true);
  connect(btn_log_toggle, &QPushButton::toggled, this,
          guard([this](bool checked) { panels_->_set_log_collapsed(!checked); }));
  btn_log_folder = make_button(central, "📂 Logs", "Open the folder holding session logs");
  btn_log_save = make_button(central, "💾 Save Log", "Save the on-screen log to a text file");
  connect(btn_log_folder, &QPushButton::clicked, this, guard0([this] { _open_log_folder(); }));
  connect(btn_log_save, &QPushButton::clicked, this, guard0([this] { _save_log_as(); }));

  lbl_status = new NotifyLabel("Idle", central);
  lbl_status->setStyleSheet(tstyled("color: {ok}; font-weight: bold;"));
  lbl_stats = new NotifyLabel("Files: 0   |   Masks: 0", central);
  lbl_qc_issues = new NotifyLabel("", central);

  const int row_height = btn_start->sizeHint().height();
  std::vector<std::pair<QWidget*, int>> fixed;
  std::vector<QWidget*> row_widgets = {radio_asc,         radio_desc,    spin_vmin,
                                       spin_vmax,         spin_ac_start, spin_ac_end,
                                       lbl_setup_summary, combo_theme,   chk_reduce_motion};
  for (QComboBox* box : layout_boxes) row_widgets.push_back(box);
  for (QWidget* w : {static_cast<QWidget*>(lbl_status), static_cast<QWidget*>(lbl_stats),
                     static_cast<QWidget*>(lbl_qc_issues)})
    row_widgets.push_back(w);
  for (QWidget* w : row_widgets) {
    w->setFixedHeight(row_height);
    fixed.emplace_back(w, row_height);
  }

  auto* flow = new FlowLayout(nullptr, 0, 8, 6);
  ToolGroupFrame* source = _tool_group("Source", {btn_setup_toggle, lbl_setup_summary});
  ToolGroupFrame* monitoring =
      _tool_group("Monitoring", {btn_start, btn_stop, btn_light_mode, btn_graphs});
  ToolGroupFrame* status = _tool_group("Status", {lbl_status, lbl_stats, lbl_qc_issues});
  ToolGroupFrame* log = _tool_group("Log", {btn_log_toggle, btn_log_folder, btn_log_save});
  ToolGroupFrame* inspect = _tool_group(
      "Inspect", {btn_view_headers, btn_inspect_npz, btn_seismic_viewer, btn_view_stacks});
  ToolGroupFrame* analysis =
      _tool_group("Analysis", {btn_data_viewer, btn_db_viewer, btn_bbt, btn_drop_test,
                               btn_spec_check, btn_notch_depth, btn_gun_health, btn_handover,
                               btn_survey, btn_shots, btn_line_report});
  std::vector<QWidget*> setup_members = {btn_array_designer, btn_settings,     btn_project,
                                         btn_manage_lines,   btn_branding,     btn_help,
                                         combo_theme,        chk_reduce_motion};
  for (QComboBox* box : layout_boxes) setup_members.push_back(box);
  ToolGroupFrame* setup = _tool_group("Setup", setup_members);

  _chip_inspect = new CollapsibleToolGroup("Inspect", inspect, central, "inspect_collapsed");
  _chip_analysis = new CollapsibleToolGroup("Analysis", analysis, central, "analysis_collapsed");
  _chip_reference =
      new CollapsibleToolGroup("Reference", _reference_group, central, "reference_collapsed");
  _chip_display = new CollapsibleToolGroup("Display", _display_group, central, "display_collapsed");
  _chip_setup = new CollapsibleToolGroup("Setup", setup, central, "setup_group_collapsed");
  _collapsible_groups = {_chip_inspect, _chip_analysis, _chip_reference, _chip_display,
                         _chip_setup};
  for (CollapsibleToolGroup* chip : _collapsible_groups) {
    connect(chip, &CollapsibleToolGroup::toggled, this,
            guard([this, chip](bool) { _collapse_other_groups(chip); }));
  }

  _toolbar_groups = {source,        _chip_reference, monitoring,  status, _chip_display,
                     _chip_inspect, _chip_analysis,  _chip_setup, log};
  for (QWidget* g : _toolbar_groups) flow->addWidget(g);

  shortcut_help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(shortcut_help, &QShortcut::activated, this, guard0([this] { _open_help_dialog(); }));

  toolbar_widget = new QWidget(central);
  toolbar_widget->setLayout(flow);
  outer->addWidget(toolbar_widget, 0);
  outer->addWidget(setup_panel, 0);
  PanelControl::Widgets& pw = panels_->widgets();
  pw.setup_panel = setup_panel;
  pw.btn_setup_toggle = btn_setup_toggle;
  pw.lbl_setup_summary = lbl_setup_summary;
  pw.edit_folder = edit_folder;
  panels_->_init_setup_panel_behavior();

  bar_->set_bar(
      toolbar_widget, _toolbar_groups,
      std::vector<CollapsibleToolGroup*>(_collapsible_groups.begin(), _collapsible_groups.end()),
      fixed, 8, command_bar::MIN_SCALE);
}

// ---- step 4: the content area ----

void QuorvaneWindow::_build_content_area(QVBoxLayout* outer) {
  QWidget* central = centralWidget();
  content_splitter = new QSplitter(Qt::Vertical, central);
  plot_group = new QGroupBox("Similarity Heatmaps", content_splitter);
  plot_layout = new QVBoxLayout(plot_group);

  neighbour_bar = new QFrame(plot_group);
  neighbour_bar->setObjectName("neighbourBar");
  auto* bar_row = new QHBoxLayout(neighbour_bar);
  bar_row->setContentsMargins(10, 5, 8, 5);
  lbl_neighbour_alarm = new QLabel("", neighbour_bar);
  lbl_neighbour_alarm->setWordWrap(true);
  btn_neighbour_noticed = make_button(
      neighbour_bar, "Noticed",
      "Seen - keep monitoring. The sound and the steam stop and the alarm stays on view; it "
      "calls again only if it spreads to more hydrophones.");
  btn_neighbour_ignore = make_button(
      neighbour_bar, "Ignore",
      "Stay silent about this until the next new event: the same hydrophones after they "
      "recovered, or another group of this source.");
  bar_row->addWidget(lbl_neighbour_alarm, 1);
  bar_row->addWidget(btn_neighbour_noticed, 0);
  bar_row->addWidget(btn_neighbour_ignore, 0);
  neighbour_bar->hide();
  plot_layout->addWidget(neighbour_bar);

  canvas = services_.make_heatmap_canvas ? services_.make_heatmap_canvas(plot_group)
                                         : new SimilarityHeatmapCanvas(plot_group);
  toolbar = services_.make_plot_toolbar ? services_.make_plot_toolbar(canvas, this) : nullptr;
  if (toolbar) plot_layout->addWidget(toolbar);
  plot_layout->addWidget(canvas, 1);
  content_splitter->addWidget(plot_group);
  HeatmapCellMenu::Host cell_host;
  cell_host.window = this;
  cell_host.worker = [this] { return processor_thread; };
  cell_host.log = [this](const std::string& m) { append_log(m); };
  cell_host.folder = [this] { return edit_folder ? edit_folder->text() : QString(); };
  cell_host.prompts = services_.prompts;
  cell_menu_ = new HeatmapCellMenu(std::move(cell_host), services_.cell_viewers, this);
  if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(canvas)) {
    connect(hm, &SimilarityHeatmapCanvas::right_clicked, this,
            guard([this](int mask_id, int file_index, int channel) {
              on_heatmap_right_click(mask_id, file_index, channel);
            }));
  }

  if (services_.make_graphs_panel) {
    graphs_panel = services_.make_graphs_panel(content_splitter);
    if (graphs_panel) {
      graphs_panel->set_log_callback([this](const std::string& m) { append_log(m); });
      graphs_panel->set_project_db(project_db);
      graphs_panel->widget()->hide();
      content_splitter->addWidget(graphs_panel->widget());
    }
  }
  content_splitter->setSizes({800, 400});

  log_panel = new QFrame(central);
  log_panel->setObjectName("logPanel");
  auto* lv = new QVBoxLayout(log_panel);
  lv->setContentsMargins(10, 8, 10, 8);
  lbl_source_detail = new NotifyLabel("", log_panel);
  lbl_source_detail->setStyleSheet(tstyled("color: {muted};"));
  lv->addWidget(lbl_source_detail, 0);
  log_text = new QTextEdit(log_panel);
  log_text->setReadOnly(true);
  lv->addWidget(log_text, 0);

  std::shared_ptr<AppLog> log = installed_app_log();
  if (!log) {
    log = std::make_shared<AppLog>();
    install_app_log(log);
  }
  app_log = new AppLogView(log, log_text);

  outer->addWidget(log_panel, 0);
  outer->addWidget(content_splitter, 1);
  PanelControl::Widgets& pw = panels_->widgets();
  pw.log_panel = log_panel;
  pw.btn_log_toggle = btn_log_toggle;
  pw.content_splitter = content_splitter;
  panels_->_init_log_panel_behavior();
  panels_->_restore_splitter_sizes();
  connect(content_splitter, &QSplitter::splitterMoved, this,
          guard([this](int, int) { panels_->_save_splitter_sizes(); }));
}

}  // namespace qv
