// The welcome screen as drawn, in each theme: a first run, three stored
// projects with their details, and a card whose project is gone. The drawn
// window is checked where the theme decides the colour; with QV_SHOTS_DIR
// set, each picture is also saved there to be looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/app/themes.h"
#include "core/common/timefmt.h"
#include "qt/app/welcome_widgets.h"
#include "qt/app/welcome_window.h"
#include "support/qt/wait_for.h"

namespace qv::welcome {
namespace {

double local(const char* text) { return *timefmt::local_seconds_from_text(text); }

ProjectInfo details(const std::string& path) {
  if (path.find("Gone") != std::string::npos)
    return {path, std::string(INFO_MISSING), std::nullopt, std::nullopt, std::nullopt, ""};
  if (path.find("North") != std::string::npos)
    return {path, std::string(INFO_OK), local("2026-05-04 09:05:00"), "0042P1", 1370, ""};
  if (path.find("South") != std::string::npos)
    return {path, std::string(INFO_OK), local("2026-05-03 22:40:00"), "0017P2", 2411, ""};
  if (path.find("East") != std::string::npos)
    return {path, std::string(INFO_EMPTY), local("2025-09-28 18:30:00"), std::nullopt, std::nullopt,
            ""};
  return {path, std::string(INFO_OK), local("2026-04-20 07:00:00"), "1003P1", 1, ""};
}

struct Screen {
  std::string name;
  std::optional<std::string> last;
  std::vector<std::string> recent;
  bool loading = false;  // pictured before the cards' details arrive
};

const std::vector<Screen>& screens() {
  static const std::vector<Screen> all = {
      {"first-run", std::nullopt, {}},
      {"three-projects",
       "/surveys/North Sea 2026/North.db",
       {"/surveys/South/South.db", "/surveys/East/East.db", "/surveys/West/West.db"}},
      {"not-found",
       "/surveys/North Sea 2026/North.db",
       {"/surveys/South/South.db", "/surveys/Gone/Gone.db"}},
      {"loading",
       "/surveys/North Sea 2026/North.db",
       {"/surveys/South/South.db", "/surveys/East/East.db"},
       true},
  };
  return all;
}

std::string file_part(std::string_view theme) {
  std::string out;
  for (char c : theme) out += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
  return out;
}

TEST(WelcomeScreens, EachThemePaintsTheWindowTheContinueButtonAndTheCards) {
  const char* shots = std::getenv("QV_SHOTS_DIR");
  for (std::string_view theme : themes::THEME_NAMES) {
    const ThemeTokens& tokens = themes::tokens_of(theme);
    for (const Screen& screen : screens()) {
      WelcomeArgs a;
      a.tokens = tokens;
      a.version = "2.31.0";
      a.last = screen.last;
      a.recent = screen.recent;
      // A loading screen's drives answer only once it has been pictured.
      auto gate = std::make_shared<std::mutex>();
      std::unique_lock hold(*gate, std::defer_lock);
      if (screen.loading) hold.lock();
      a.reader = [gate](const std::string& path) {
        std::lock_guard wait(*gate);
        return details(path);
      };
      a.now = [] { return LocalDateTime{2026, 5, 4, 15, 30, 0}; };
      a.manuals = std::map<std::string, std::string>{{"User Manual", "/opt/q/docs/um.pdf"},
                                                     {"Far-Field Guide", "/opt/q/docs/ff.pdf"}};
      WelcomeWindow w(std::move(a));
      w.show();
      auto wait_for_details = [&] {
        ASSERT_TRUE(testsupport::wait_for([&] { return w._reading.empty(); })) << screen.name;
        QCoreApplication::processEvents();
      };
      if (!screen.loading) wait_for_details();
      const QImage img = w.grab().toImage();
      const std::string where = std::string(theme) + " / " + screen.name;

      EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() - 4),
                QColor(QString::fromStdString(tokens.at("bg"))))
          << where;
      // The Continue button's face, beside its texts.
      const QPoint go = w.btn_go->mapTo(&w, QPoint(w.btn_go->width() / 2, w.btn_go->height() - 4));
      const QColor accent(QString::fromStdString(tokens.at("accent")));
      const bool light_text =
          QColor(QString::fromStdString(tokens.at("accent_txt"))).lightnessF() > 0.5;
      EXPECT_EQ(img.pixelColor(go), light_text ? mix(accent, QColor("#000000"), 0.22) : accent)
          << where;
      // Project cards are filled with the surface colour; loading ones
      // show their bars in surface2.
      for (const auto& [path, card] : w._cards) {
        const QPoint inside = card->mapTo(&w, QPoint(card->width() - 6, card->height() / 2));
        EXPECT_EQ(img.pixelColor(inside), QColor(QString::fromStdString(tokens.at("surface"))))
            << where;
        EXPECT_EQ(card->is_loading(), screen.loading) << where;
        if (screen.loading) {
          const QPoint bar = card->bars->mapTo(&w, QPoint(card->bars->width() / 2, 9));
          EXPECT_EQ(img.pixelColor(bar), QColor(QString::fromStdString(tokens.at("surface2"))))
              << where;
        }
      }
      if (screen.name == "not-found") {
        EXPECT_EQ(w._cards.at("/surveys/Gone/Gone.db")->lbl_line1->text(), "Not found");
      }
      if (shots) {
        const std::string file =
            std::string(shots) + "/welcome-" + file_part(theme) + "-" + screen.name + ".png";
        EXPECT_TRUE(img.save(QString::fromStdString(file))) << file;
      }
      if (hold.owns_lock()) hold.unlock();
      wait_for_details();
      w.close();
    }
  }
}

}  // namespace
}  // namespace qv::welcome
