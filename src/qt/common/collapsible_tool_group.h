// CollapsibleToolGroup: a group of the command bar folded into a chip. A click
// on the chip shows the group's frame as an overlay floating over the window's
// content (a child of the anchor parent placed by hand, not a pop-up), so it
// stays open while the operator works elsewhere in the window and closes only
// on a second click or when its owner closes it. The chip can carry a count
// (the badge) so that a count inside the group stays visible while it is
// folded.
//
// After every public operation the chip is checked exactly when the group is
// expanded, the chip's text is that of the badge and state, and the overlay
// is visible exactly when the group is expanded. Every group starts folded;
// the state stored per user on a click is never read back. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class QFrame;
class QPushButton;

namespace qv {

class CollapsibleToolGroup : public QWidget {
  Q_OBJECT

 public:
  // Takes over `content_frame`: it becomes a hidden child of `anchor_parent`
  // named "toolGroupOverlay". The chip is named "toolGroupChip".
  CollapsibleToolGroup(const QString& title, QFrame* content_frame, QWidget* anchor_parent,
                       const QString& settings_key, QWidget* parent = nullptr);

  // The badge becomes n with its fraction dropped, or 0 when n is not above
  // 0 (0 shows none). Only the chip's text changes.
  void set_badge(double n);
  int badge() const { return badge_; }

  // Opens or closes the overlay; when the state changed and `save`, stores it
  // under the settings key (true when the group is now folded). Emits nothing.
  void set_expanded(bool expanded, bool save = true);
  bool expanded() const { return expanded_; }

  // Opens the overlay from `widget` (inside the anchor parent) on `side`
  // ("below", "below_end" or "right"; anything else is "below") instead of
  // from the chip; no widget puts it back under the chip. Re-places an open
  // overlay at once.
  void set_anchor(QWidget* widget = nullptr, const QString& side = QStringLiteral("below"));
  // Places an open overlay again; nothing while the group is folded. An open
  // overlay also follows its anchor by itself whenever the anchor or one of
  // its ancestors below the anchor parent moves or changes size (the bar
  // re-flowing when a group's text grows), not only on a window resize.
  void reposition();

  QSize sizeHint() const override;

  QString _chip_text(bool expanded) const;

  QPushButton* chip = nullptr;
  QFrame* content = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // Only when a click on the chip has just opened the group.
  void toggled(bool expanded);

 private slots:
  void _on_chip_clicked(bool checked);

 private:
  QString title_;
  QString settings_key_;
  QPointer<QWidget> anchor_parent_;
  bool expanded_ = false;
  int badge_ = 0;
  QPointer<QWidget> anchor_widget_;
  QString anchor_side_ = QStringLiteral("below");
  // The anchor and its ancestors below the anchor parent, watched while open.
  std::vector<QPointer<QWidget>> watched_;
  void watch_anchor_chain();
};

}  // namespace qv
