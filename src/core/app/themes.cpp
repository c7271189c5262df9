#include "core/app/themes.h"

#include <atomic>
#include <cctype>
#include <stdexcept>

namespace qv::themes {
namespace {

using TokenValues = std::array<std::string_view, THEME_TOKEN_NAMES.size()>;

// Token values in THEME_TOKEN_NAMES order, one row per theme of THEME_NAMES.
constexpr std::array<TokenValues, THEME_NAMES.size()> TOKEN_VALUES = {{
    {"#14181d", "#1b2128", "#222a33", "#242d37", "#313c49", "#2a3440", "#dbe4ee", "#8b99ab",
     "#3d8bfd", "#5aa0ff", "#ffffff", "#1f8a4d", "#27a35d", "#c14343", "#d45454", "#2c496e",
     "#10151a", "#9fd6a9", "#9db4cf", "#7f96ad", "#3ddc84", "#ff6b6b", "#ffc53d", "#5aa0ff"},
    {"#eef1f5", "#ffffff", "#f6f8fa", "#ffffff", "#d3dae3", "#e2e8ef", "#1e2a38", "#647589",
     "#2563eb", "#3b76f0", "#ffffff", "#188a4b", "#1da057", "#d13f3f", "#dd5252", "#d6e4ff",
     "#f8fafc", "#1f7a3d", "#3c4c60", "#8494a8", "#188a4b", "#c62828", "#a05a00", "#2563eb"},
    {"#0c1a23", "#12232e", "#173040", "#183140", "#265165", "#1e4254", "#d8e9f0", "#7fa3b4",
     "#18b3c7", "#2ac9dd", "#04262c", "#1c9d68", "#23b578", "#cf5a4e", "#dd6c60", "#1d4a5e",
     "#0a161d", "#7fd6c2", "#9cc3d4", "#e9a13b", "#3ce0a1", "#ff8577", "#e9a13b", "#2ac9dd"},
}};

struct Theme {
  ThemeTokens tokens;
  std::string stylesheet;
};

const std::array<Theme, THEME_NAMES.size()>& table() {
  static const std::array<Theme, THEME_NAMES.size()> themes = [] {
    std::array<Theme, THEME_NAMES.size()> out;
    for (std::size_t t = 0; t < THEME_NAMES.size(); ++t) {
      for (std::size_t i = 0; i < THEME_TOKEN_NAMES.size(); ++i)
        out[t].tokens.emplace(THEME_TOKEN_NAMES[i], TOKEN_VALUES[t][i]);
      out[t].stylesheet = fill_template(QSS_TEMPLATE, out[t].tokens);
    }
    return out;
  }();
  return themes;
}

int index_of(std::string_view name) {
  for (std::size_t i = 0; i < THEME_NAMES.size(); ++i)
    if (THEME_NAMES[i] == name) return static_cast<int>(i);
  return -1;
}

constexpr int DEFAULT_INDEX = 0;
static_assert(THEME_NAMES[DEFAULT_INDEX] == DEFAULT_THEME);

std::atomic<int> g_current{DEFAULT_INDEX};

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

const std::string& lookup(const ThemeTokens& tokens, std::string_view name) {
  auto it = tokens.find(name);
  if (it == tokens.end())
    throw std::out_of_range("no theme token named '" + std::string(name) + "'");
  return it->second;
}

}  // namespace

const std::string_view QSS_TEMPLATE =
    R"QSS(QMainWindow, QDialog, QDockWidget, QWidget#appRoot { background: $bg; }
QWidget { color: $text; font-size: 13px; }
QGroupBox { background: $surface; color: $title; font-weight: bold; border: 1px solid $border_soft; border-radius: 8px; margin-top: 14px; padding: 10px 6px 6px 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 6px; color: $title; letter-spacing: 0.5px; }
QLabel { color: $text; background: transparent; }
QFrame#toolGroup { background: $surface2; border: 1px solid $border_soft; border-radius: 6px; }
QFrame#toolGroupOverlay { background: $surface2; border: 1px solid $accent; border-radius: 6px; }
QPushButton#toolGroupChip:checked { background: $sel; border: 1px solid $accent; }
QFrame#setupPanel { background: $surface; border: 1px solid $border_soft; border-radius: 8px; }
QFrame#logPanel { background: $surface; border: 1px solid $border_soft; border-radius: 8px; }
QLabel#setupSummary { color: $muted; background: $bg; border: 1px solid $border_soft; border-radius: 4px; padding: 5px 8px; font-size: 12px; }
QLabel#setupSummary:hover { border: 1px solid $accent; color: $text; }
QLabel#toolGroupTitle { color: $group_title; font-size: 10px; font-weight: bold; letter-spacing: 1.2px; background: transparent; padding: 0 1px; }
QPushButton { background: $surface2; color: $text; border: 1px solid $border; padding: 6px 10px; border-radius: 5px; font-weight: 600; }
QPushButton:hover { border: 1px solid $accent; color: $text; }
QPushButton:pressed { background: $bg; }
QPushButton:checked { background: $sel; border: 1px solid $accent; }
QPushButton:disabled { color: $muted; background: $surface; border: 1px solid $border_soft; }
QPushButton#start { background: $start; border: 1px solid $start; color: #ffffff; }
QPushButton#start:hover { background: $start_hov; border-color: $start_hov; }
QPushButton#start:disabled { background: $surface; color: $muted; border: 1px solid $border_soft; }
QPushButton#stop { background: $stop; border: 1px solid $stop; color: #ffffff; }
QPushButton#stop:hover { background: $stop_hov; border-color: $stop_hov; }
QPushButton#stop:disabled { background: $surface; color: $muted; border: 1px solid $border_soft; }
QLineEdit, QDoubleSpinBox, QSpinBox, QComboBox, QDateEdit { background: $input; color: $text; border: 1px solid $border; padding: 5px 6px; border-radius: 4px; selection-background-color: $sel; }
QLineEdit:focus, QDoubleSpinBox:focus, QSpinBox:focus, QComboBox:focus { border: 1px solid $accent; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox QAbstractItemView { background: $surface; color: $text; border: 1px solid $border; selection-background-color: $sel; }
QTextEdit { background: $log_bg; color: $log_fg; font-family: Consolas, 'DejaVu Sans Mono', monospace; font-size: 12px; border: 1px solid $border_soft; border-radius: 6px; }
QTabWidget::pane { border: 1px solid $border_soft; background: $surface; border-radius: 4px; }
QTabBar::tab { background: $surface2; color: $muted; padding: 6px 14px; border: 1px solid $border_soft; border-bottom: none; border-top-left-radius: 5px; border-top-right-radius: 5px; }
QTabBar::tab:selected { background: $surface; color: $text; font-weight: bold; border-bottom: 2px solid $accent; }
QTableWidget, QTreeWidget { background: $surface; color: $text; border: 1px solid $border_soft; gridline-color: $border_soft; alternate-background-color: $surface2; selection-background-color: $sel; selection-color: $text; }
QHeaderView::section { background: $surface2; color: $muted; font-weight: bold; border: none; border-right: 1px solid $border_soft; border-bottom: 1px solid $border; padding: 5px 6px; }
QCheckBox, QRadioButton { color: $text; background: transparent; }
QCheckBox::indicator { width: 15px; height: 15px; border: 1px solid $border; border-radius: 3px; background: $input; }
QCheckBox::indicator:hover { border: 1px solid $accent; }
QCheckBox::indicator:checked { background: $accent; border: 1px solid $accent; }
QCheckBox::indicator:disabled { background: $surface; border: 1px solid $border_soft; }
QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid $border; border-radius: 8px; background: $input; }
QRadioButton::indicator:hover { border: 1px solid $accent; }
QRadioButton::indicator:checked { background: $accent; border: 1px solid $accent; }
QLabel#hoverBar { background: $log_bg; color: $log_fg; padding: 2px; font-size: 10px; border: 1px solid $border_soft; border-radius: 3px; }
QLabel#mutedNote { color: $muted; font-size: 10px; }
QMenu { background: $surface; color: $text; border: 1px solid $border; }
QMenu::item { padding: 5px 22px; }
QMenu::item:selected { background: $sel; }
QProgressBar { border: 1px solid $border; border-radius: 4px; text-align: center; color: $text; background: $surface2; }
QProgressBar::chunk { background: $accent; border-radius: 3px; }
QStatusBar { background: $surface; color: $muted; border-top: 1px solid $border_soft; }
QToolTip { background: $surface2; color: $text; border: 1px solid $accent; padding: 4px 6px; }
QSplitter::handle { background: $border_soft; }
QSplitter::handle:hover { background: $accent; }
QScrollBar:vertical { background: $bg; width: 11px; margin: 0; }
QScrollBar::handle:vertical { background: $border; border-radius: 5px; min-height: 28px; }
QScrollBar::handle:vertical:hover { background: $accent; }
QScrollBar:horizontal { background: $bg; height: 11px; margin: 0; }
QScrollBar::handle:horizontal { background: $border; border-radius: 5px; min-width: 28px; }
QScrollBar::handle:horizontal:hover { background: $accent; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QDockWidget { color: $text; font-weight: bold; }
QDockWidget::title { background: $surface2; padding: 6px; border: 1px solid $border_soft; }
QScrollArea { background: transparent; border: 1px solid $border_soft; border-radius: 4px; }
QGraphicsView { background: $surface; border: 1px solid $border_soft; }
)QSS";

bool is_theme(std::string_view name) { return index_of(name) >= 0; }

const ThemeTokens& tokens_of(std::string_view name) {
  const int i = index_of(name);
  if (i < 0) throw std::out_of_range("no theme named '" + std::string(name) + "'");
  return table()[static_cast<std::size_t>(i)].tokens;
}

const std::string& stylesheet(std::string_view name) {
  const int i = index_of(name);
  if (i < 0) throw std::out_of_range("no theme named '" + std::string(name) + "'");
  return table()[static_cast<std::size_t>(i)].stylesheet;
}

std::string fill_template(std::string_view templ, const ThemeTokens& tokens) {
  std::string out;
  out.reserve(templ.size() + templ.size() / 4);
  std::size_t i = 0;
  while (i < templ.size()) {
    const std::size_t dollar = templ.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(templ.substr(i));
      break;
    }
    out.append(templ.substr(i, dollar - i));
    std::size_t end = dollar + 1;
    while (end < templ.size() && is_name_char(templ[end])) ++end;
    out.append(lookup(tokens, templ.substr(dollar + 1, end - dollar - 1)));
    i = end;
  }
  return out;
}

std::string_view current_theme() { return THEME_NAMES[static_cast<std::size_t>(g_current.load())]; }

std::string_view set_current_theme(std::string_view name) {
  const int i = index_of(name);
  g_current.store(i < 0 ? DEFAULT_INDEX : i);
  return current_theme();
}

const ThemeTokens& theme_tokens() {
  return table()[static_cast<std::size_t>(g_current.load())].tokens;
}

std::string tstyle(std::string_view spec) { return tstyle(spec, theme_tokens()); }

std::string tstyle(std::string_view spec, const ThemeTokens& tokens) {
  std::string out;
  out.reserve(spec.size() + 16);
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const char c = spec[i];
    if (c == '}') {
      if (i + 1 < spec.size() && spec[i + 1] == '}') {
        out.push_back('}');
        ++i;
        continue;
      }
      throw std::invalid_argument("single '}' in style");
    }
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < spec.size() && spec[i + 1] == '{') {
      out.push_back('{');
      ++i;
      continue;
    }
    const std::size_t close = spec.find('}', i + 1);
    if (close == std::string_view::npos) throw std::invalid_argument("single '{' in style");
    const std::string_view field = spec.substr(i + 1, close - i - 1);
    if (field.empty() || std::isdigit(static_cast<unsigned char>(field.front())) != 0)
      throw std::out_of_range("style field '{" + std::string(field) + "}' names no theme token");
    out.append(lookup(tokens, field));
    i = close;
  }
  return out;
}

}  // namespace qv::themes
