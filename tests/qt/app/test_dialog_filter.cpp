// The dialog filter: every ordinary dialog gets minimise, maximise and close
// buttons at its first show, once; the toolkit's standard dialogs and plain
// windows are left alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWizard>

#include "core/app/uncaught.h"
#include "qt/app/dialog_filter.h"
#include "support/capture_stderr.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

class CountingDialog : public QDialog {
 public:
  int shows = 0;

 protected:
  void showEvent(QShowEvent* e) override {
    ++shows;
    QDialog::showEvent(e);
  }
};

class OwnMessageBox : public QMessageBox {};

// `flags` as the toolkit keeps them once set on a dialog (it adds the
// title-bar hint that the buttons need).
Qt::WindowFlags as_kept(Qt::WindowFlags flags) {
  QDialog d;
  d.setWindowFlags(flags);
  return d.windowFlags();
}

class DialogFilterTest : public ::testing::Test {
 protected:
  DialogFilterTest() {
    filter_ = install_dialog_filter(*qobject_cast<QApplication*>(QCoreApplication::instance()));
  }
  ~DialogFilterTest() override {
    qApp->removeEventFilter(filter_);
    delete filter_;
  }
  // Lets the deferred re-show run.
  static void settle(QWidget* w) {
    testsupport::wait_for([w] { return w->isVisible(); }, 2000);
    QApplication::processEvents();
  }
  static bool handled(const QWidget& w) { return w.property(EXPAND_FIX_PROPERTY).toBool(); }

  DialogExpandFilter* filter_ = nullptr;
};

TEST_F(DialogFilterTest, ADialogIsReflaggedAtItsFirstShowOnly) {
  CountingDialog d;
  d.setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
  d.show();
  settle(&d);
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(handled(d));
  // Exactly the five flags: the stay-on-top set before is gone.
  EXPECT_FALSE(d.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(d.windowFlags(), as_kept(expanded_dialog_flags()));
  EXPECT_GE(d.shows, 1);  // the Show event still reached the dialog

  d.hide();
  d.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
  d.show();
  settle(&d);
  EXPECT_EQ(d.windowFlags(), as_kept(Qt::Dialog | Qt::WindowTitleHint));
}

TEST_F(DialogFilterTest, EachDialogObjectIsHandledOnce) {
  QDialog a;
  QDialog b;
  a.show();
  b.show();
  settle(&a);
  settle(&b);
  EXPECT_EQ(a.windowFlags(), as_kept(expanded_dialog_flags()));
  EXPECT_EQ(b.windowFlags(), as_kept(expanded_dialog_flags()));
}

TEST_F(DialogFilterTest, StandardDialogsAndTheirSubclassesKeepTheirTitleBars) {
  QMessageBox box(QMessageBox::Information, "t", "x");
  OwnMessageBox own;
  QFileDialog files;
  files.setOption(QFileDialog::DontUseNativeDialog);
  QProgressDialog progress;
  QWizard wizard;
  std::vector<QDialog*> dialogs = {&box, &own, &files, &progress, &wizard};
  for (QDialog* d : dialogs) {
    const Qt::WindowFlags before = d->windowFlags();
    EXPECT_TRUE(is_excluded_dialog(d)) << d->metaObject()->className();
    d->show();
    settle(d);
    EXPECT_FALSE(handled(*d)) << d->metaObject()->className();
    EXPECT_EQ(d->windowFlags(), before) << d->metaObject()->className();
    d->hide();
  }
  EXPECT_EQ(excluded_dialog_types().size(), 10u);
}

TEST_F(DialogFilterTest, APlainWindowIsNeverTouched) {
  QWidget welcome;
  const Qt::WindowFlags before = welcome.windowFlags();
  welcome.show();
  settle(&welcome);
  EXPECT_EQ(welcome.windowFlags(), before);
  EXPECT_FALSE(handled(welcome));
}

TEST_F(DialogFilterTest, ADialogDestroyedAsItFirstShowsGivesNoError) {
  std::vector<std::string> logged;
  uncaught::register_main_window([&](std::string_view m) { logged.emplace_back(m); });
  testsupport::CaptureStderr err;
  QPointer<QDialog> d = new QDialog;
  d->show();
  delete d;
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(d.isNull());
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(err.text(), "");
  uncaught::unregister_for_tests();
}

TEST_F(DialogFilterTest, AModalDialogRunsWithItsButtonsInItsOwnLoop) {
  QDialog d;
  Qt::WindowFlags seen;
  bool visible = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!d.isVisible()) return;
    seen = d.windowFlags();
    visible = true;
    d.accept();
  });
  poll.start(5);
  QTimer::singleShot(5000, &d, [&] { d.reject(); });  // a bound, should the show never come
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_TRUE(visible);
  EXPECT_EQ(seen, as_kept(expanded_dialog_flags()));
}

}  // namespace
}  // namespace qv
