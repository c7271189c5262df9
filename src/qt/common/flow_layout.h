// FlowLayout: a left-aligned layout that wraps its items onto new rows when
// the width runs out, as word wrap does for words. The command bar lays its
// tool groups and chips out with it, so the bar continues on further rows in
// a narrow window.
//
// Every item gets exactly its size hint (nothing stretches); rows are as tall
// as their tallest item and items sit at the top of their row; an item that
// exactly reaches the inner right edge stays on its row; the first item of a
// row never wraps. The height answered for a width is the height that placing
// at that width uses. An item whose widget has been destroyed is dropped
// before any measuring or placing, so a window being torn down never has a
// dead widget measured. GUI thread only.
#pragma once

#include <QLayout>
#include <QPointer>
#include <vector>

namespace qv {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int hspacing = 6,
                      int vspacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  struct Entry {
    QLayoutItem* item;
    QPointer<QWidget> widget;  // the item's widget when it had one
    bool had_widget;
  };
  // Drops the items whose widget is gone; the survivors, in order.
  std::vector<QLayoutItem*> _live_items() const;
  int _do_layout(const QRect& rect, bool test_only) const;

  mutable std::vector<Entry> items_;
  int hspace_;
  int vspace_;
};

}  // namespace qv
