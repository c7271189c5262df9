#include "qt/app/hydrophone_qc_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app/general_settings.h"

namespace qv {

namespace gs = general_settings;
namespace hq = hydrophone_qc;

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A box of milliseconds with one decimal; one step is 1 ms.
QDoubleSpinBox* _ms(QWidget* parent, double lo, double hi, double val) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(lo, hi);
  spin->setDecimals(1);
  spin->setSuffix(" ms");
  spin->setValue(val);
  return spin;
}

}  // namespace

HydrophoneQcPage::HydrophoneQcPage(const SettingsAccess* settings, const ChannelSets& channel_sets,
                                   QWidget* parent)
    : QWidget(parent) {
  const hq::HydrophoneQcConfig qc =
      hq::merged_config(first_value(settings, "hydrophone_qc", Json()));
  const hq::BbtPickWindow window = hq::window_config(first_value(settings, "bbt_window", Json()));

  auto* page = new QVBoxLayout(this);

  chk_hq_enabled = new QCheckBox(
      "Measure every hydrophone of the active guns on each shot (normal mode only)", this);
  chk_hq_enabled->setChecked(qc.enabled);
  chk_hq_enabled->setToolTip(
      "Peak-to-peak, zero-to-peak and bubble period of each NFH channel listed on an active gun, "
      "shown as heat maps in the End of Line report. Light Mode never reads the traces, so it "
      "measures nothing.");
  page->addWidget(chk_hq_enabled);

  auto* set_row = new QHBoxLayout();
  set_row->addWidget(new QLabel("Channel set:", this));
  cmb_hq_set = new QComboBox(this);
  const auto choices = gs::hq_set_choices(channel_sets);
  for (const auto& c : choices)
    cmb_hq_set->addItem(QString::fromStdString(c.text),
                        c.set ? QVariant(static_cast<qlonglong>(*c.set)) : QVariant());
  cmb_hq_set->setCurrentIndex(static_cast<int>(gs::choice_index(choices, qc.channel_set)));
  cmb_hq_set->setToolTip(
      "Which channel set the hydrophone traces are read from. The active set costs no extra "
      "read; another set is read over the window below only. Its record must cover the window.");
  set_row->addWidget(cmb_hq_set);
  set_row->addStretch(1);
  page->addLayout(set_row);

  auto* win_group = new QGroupBox(
      QString::fromUtf8("Bubble-pick window \u2014 shared with the Bubble Test"), this);
  auto* win_grid = new QGridLayout(win_group);
  spin_hq_w0 = _ms(win_group, 0.0, 100000.0, window.start_ms);
  spin_hq_w1 = _ms(win_group, 1.0, 100000.0, window.end_ms);
  spin_hq_sep = _ms(win_group, 1.0, 1000.0, window.min_sep_ms);
  cmb_hq_polarity = new QComboBox(win_group);
  for (const auto& p : gs::POLARITY_CHOICES) cmb_hq_polarity->addItem(q(p.text), q(p.polarity));
  cmb_hq_polarity->setCurrentIndex(static_cast<int>(gs::polarity_index(window.polarity)));
  const struct {
    const char* label;
    QWidget* control;
    const char* tip;
  } rows[] = {
      {"From:", spin_hq_w0, "Window start, from the record start (the aim point is at 50 ms)."},
      {"To:", spin_hq_w1, "Window end."},
      {"Min peak separation:", spin_hq_sep, "The bubble is searched this long after the primary."},
      {"Polarity:", cmb_hq_polarity,
       "SEG standard for marine seismic: a compression records NEGATIVE on a hydrophone, so the "
       "primary and the bubble are negative peaks."},
  };
  int r = 0;
  for (const auto& row : rows) {
    auto* label = new QLabel(row.label, win_group);
    label->setToolTip(row.tip);
    row.control->setToolTip(row.tip);
    win_grid->addWidget(label, r, 0);
    win_grid->addWidget(row.control, r, 1);
    ++r;
  }
  win_grid->setColumnStretch(2, 1);
  page->addWidget(win_group);

  auto* scale_group = new QGroupBox(
      QString::fromUtf8("Report heat maps \u2014 full colour at \u00B1 this much from each "
                        "hydrophone's own line median"),
      this);
  auto* scale_grid = new QGridLayout(scale_group);
  const char* const scale_labels[] = {"Peak-to-peak:", "Zero-to-peak:", "Bubble period:"};
  for (std::size_t k = 0; k < hq::METRICS.size(); ++k) {
    auto* spin = new QDoubleSpinBox(scale_group);
    spin->setRange(0.1, 100.0);
    spin->setDecimals(1);
    spin->setSuffix(" %");
    spin->setValue(qc.scale_pct[k]);
    spin_hq_scale[k] = spin;
    scale_grid->addWidget(new QLabel(scale_labels[k], scale_group), static_cast<int>(k), 0);
    scale_grid->addWidget(spin, static_cast<int>(k), 1);
  }
  scale_grid->setColumnStretch(2, 1);
  page->addWidget(scale_group);

  auto* note = new QLabel(
      "The bubble is the crest of the first excursion reaching half the largest one after the "
      "minimum separation - in production every gun fires, so a hydrophone also hears its "
      "neighbours' later, larger bubbles, which the Bubble Test (one gun at a time) never does. "
      "The heat maps are information only: they judge no shot and never reach the Spec Check.",
      this);
  note->setWordWrap(true);
  page->addWidget(note);
  page->addStretch(1);
}

hq::BbtPickWindow HydrophoneQcPage::_hq_window_values() const {
  hq::BbtPickWindow w;
  w.start_ms = spin_hq_w0->value();
  w.end_ms = spin_hq_w1->value();
  w.min_sep_ms = spin_hq_sep->value();
  w.polarity = cmb_hq_polarity->currentData().toString().toStdString();
  return w;
}

std::optional<SettingsPage::Refusal> HydrophoneQcPage::check() {
  if (spin_hq_w1->value() <= spin_hq_w0->value())
    return Refusal{"Hydrophone QC", "The bubble-pick window must end after it starts."};
  return std::nullopt;
}

void HydrophoneQcPage::apply(SettingsApply& out) {
  out.group({"hydrophone_qc", "bbt_window"}, [&] {
    hq::HydrophoneQcConfig qc;
    qc.enabled = chk_hq_enabled->isChecked();
    const QVariant set = cmb_hq_set->currentData();
    if (set.isValid()) qc.channel_set = set.toLongLong();
    for (std::size_t k = 0; k < spin_hq_scale.size(); ++k)
      qc.scale_pct[k] = spin_hq_scale[k]->value();
    out.set("hydrophone_qc", qc.to_json());
    out.set("bbt_window", _hq_window_values().to_json());
  });
}

}  // namespace qv
