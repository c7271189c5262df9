#include "qt/config/source_config_tree.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/app/general_settings.h"
#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"
#include "core/config/channel_ranges.h"
#include "core/config/source_nav_masks.h"

namespace qv {

namespace {

const char* const DESIGNER_FOLDER = "source_designer";

class QtSourceTreeDialogs final : public SourceTreeDialogs {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::information(parent, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text);
  }
  void critical(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::critical(parent, title, text);
  }
  QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                    const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
  }
  QString save_file(QWidget* parent, const QString& caption, const QString& suggested,
                    const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
  }
  void exec(QDialog& dialog) override { dialog.exec(); }
  void uncaught(const QString& message) override {
    qWarning("%s", qUtf8Printable(QString::fromUtf8("\u274C Uncaught exception: ") + message));
  }
};

QString kind_label(const QString& kind) { return kind.left(1).toUpper() + kind.mid(1); }

std::optional<long long> read_int(const QString& text) {
  return pyfmt::parse_int(text.trimmed().toStdString());
}

QString channels_text(const std::vector<long long>& channels) {
  std::vector<long long> sorted = channels;
  std::sort(sorted.begin(), sorted.end());
  QStringList parts;
  for (const long long c : sorted) parts << QString::number(c);
  return parts.join(", ");
}

// The text of an operating-system failure, as the crew sees file errors elsewhere.
std::string os_error(int err, const std::string& path) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
         pyfmt::repr_str(pyfmt::utf8_replace_invalid(path));
}

std::string read_whole_file(const std::string& path) {
  errno = 0;
  if (std::filesystem::is_directory(path)) throw std::runtime_error(os_error(EISDIR, path));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(os_error(errno != 0 ? errno : EIO, path));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error(os_error(EIO, path));
  return text.str();
}

void write_whole_file(const std::string& path, const std::string& text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(os_error(errno != 0 ? errno : EIO, path));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) throw std::runtime_error(os_error(errno != 0 ? errno : EIO, path));
}

// Visits every item, parents before children.
template <typename Fn>
void for_each_item(QTreeWidgetItem* item, Fn&& fn) {
  fn(item);
  for (int i = 0; i < item->childCount(); ++i) for_each_item(item->child(i), fn);
}

// The typed entries of an item and everything below it.
general_settings::TreeEntry tree_entry(const QTreeWidgetItem* item) {
  general_settings::TreeEntry e;
  e.kind = item->data(SourceConfigTree::TYPE, Qt::UserRole).toString().toStdString();
  e.id_text = item->text(SourceConfigTree::ID).toStdString();
  e.nfh_text = item->text(SourceConfigTree::NFH).toStdString();
  for (int i = 0; i < item->childCount(); ++i) e.children.push_back(tree_entry(item->child(i)));
  return e;
}

}  // namespace

QString SourceTreeDialogs::existing_folder(QWidget* parent, const QString& caption,
                                           const QString& dir) {
  return QFileDialog::getExistingDirectory(parent, caption, dir);
}

std::unique_ptr<SourceTreeDialogs> make_qt_source_tree_dialogs() {
  return std::make_unique<QtSourceTreeDialogs>();
}

std::optional<std::string> default_designer_output_dir(
    const std::optional<std::string>& project_dir) {
  if (!project_dir || project_dir->empty()) return std::nullopt;
  return (std::filesystem::path(*project_dir) / DESIGNER_FOLDER).string();
}

SourceConfigTree::SourceConfigTree(const Json& source_config,
                                   std::function<std::optional<std::string>()> project_dir,
                                   std::shared_ptr<SourceTreeDialogs> dialogs,
                                   DesignerDirFn designer_output_dir, QWidget* parent)
    : QWidget(parent),
      source_config_(source_config::normalize_source_config(source_config)),
      project_dir_(std::move(project_dir)),
      dialogs_(dialogs ? std::move(dialogs) : make_qt_source_tree_dialogs()),
      designer_output_dir_(designer_output_dir ? std::move(designer_output_dir)
                                               : default_designer_output_dir) {
  build_page();
  _populate_source_tree();
}

SourceConfigTree::~SourceConfigTree() = default;

void SourceConfigTree::build_page() {
  auto* layout = new QVBoxLayout(this);
  auto* help = new QLabel(
      QString::fromUtf8("Define sources, their subarrays, and the guns in each subarray.\n"
                        "Uncheck 'Active' to exclude a subarray or gun from nav-mask detection and "
                        "from every analysis - inactive "
                        "subarrays/guns never contribute a trace to any computation.\n"
                        "'NFH Channels' are the trace/channel number(s) (in the active channel "
                        "set) that monitor a gun - enter one "
                        "or more, e.g. '1' or '1, 2' for a gun with 2 hydrophones; guns in the "
                        "same cluster may share the same "
                        "channel(s). 'Volume' is the gun's volume (cu.in.)."));
  help->setWordWrap(true);
  layout->addWidget(help);

  source_tree_ = new QTreeWidget(this);
  source_tree_->setColumnCount(5);
  source_tree_->setHeaderLabels({"Type", "ID", "Active", "NFH Channels", "Volume"});
  QHeaderView* header = source_tree_->header();
  for (const int col : {TYPE, ID, ACTIVE, VOLUME})
    header->setSectionResizeMode(col, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(NFH, QHeaderView::Stretch);
  layout->addWidget(source_tree_);

  struct Button {
    const char* text;
    const char* tooltip;
    std::function<void()> command;
  };
  const std::vector<std::vector<Button>> rows = {
      {
          {"Add Source", nullptr, [this] { _add_source_item(); }},
          {"Add Subarray", "Adds a subarray to the selected source",
           [this] { _add_subarray_item(); }},
          {"Add Gun", "Adds a gun to the selected subarray", [this] { _add_gun_item(); }},
          {"Remove Selected", nullptr, [this] { _remove_selected_tree_item(); }},
          {"Auto-number NFH Channels",
           "Assigns sequential NFH channel numbers to every gun, in tree order",
           [this] { _auto_number_nfh_channels(); }},
      },
      {
          {"\U0001F4C2 Load Source Config JSON",
           "Load a source_config_from_designer.json (or any file in this schema)",
           [this] { _load_source_config_json(); }},
          {"\U0001F4BE Save Source Config JSON", nullptr, [this] { _save_source_config_json(); }},
          {"Activate All", "Marks every subarray and gun as active",
           [this] { _set_all_active(true); }},
          {"Deactivate All", nullptr, [this] { _set_all_active(false); }},
          {"\U0001F9EA Test Nav Masks",
           "Compute nav masks from the current source configuration and show the results",
           [this] { _test_nav_masks(); }},
      },
  };
  for (const auto& row : rows) {
    auto* line = new QHBoxLayout();
    for (const auto& b : row) {
      auto* button = new QPushButton(QString::fromUtf8(b.text), this);
      if (b.tooltip) button->setToolTip(QString::fromUtf8(b.tooltip));
      connect(button, &QPushButton::clicked, this, [command = b.command] { command(); });
      line->addWidget(button);
    }
    line->addStretch(1);
    layout->addLayout(line);
  }
}

QWidget* SourceConfigTree::dialog_parent() { return window(); }

QPushButton* SourceConfigTree::button(const QString& text) const {
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// ---- the tree ----------------------------------------------------------------------------

QTreeWidgetItem* SourceConfigTree::_make_tree_item(
    const QString& kind, long long id_val, std::optional<bool> active,
    const std::optional<std::vector<long long>>& nfh_channels, std::optional<double> volume) const {
  auto* item = new QTreeWidgetItem();
  item->setData(TYPE, Qt::UserRole, kind);
  item->setText(TYPE, kind_label(kind));
  item->setText(ID, QString::number(id_val));
  Qt::ItemFlags flags = item->flags() | Qt::ItemIsEditable;
  if (active) flags |= Qt::ItemIsUserCheckable;
  item->setFlags(flags);
  if (active) item->setCheckState(ACTIVE, *active ? Qt::Checked : Qt::Unchecked);
  if (kind == "gun") {
    item->setText(NFH, nfh_channels ? channels_text(*nfh_channels) : QString());
    if (volume) item->setText(VOLUME, QString::fromStdString(pyfmt::format_g(*volume, 6)));
  }
  return item;
}

void SourceConfigTree::_populate_source_tree() {
  source_tree_->clear();
  auto sorted_ids = [](const auto& map) {
    std::vector<long long> ids;
    for (const auto& [id, value] : map) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  for (const long long sid : sorted_ids(source_config_.sources)) {
    const SourceEntry& source = *source_config_.sources.find(sid);
    QTreeWidgetItem* s_item = _make_tree_item("source", sid);
    source_tree_->addTopLevelItem(s_item);
    for (const long long aid : sorted_ids(source.subarrays)) {
      const SubarrayConfig& sub = *source.subarrays.find(aid);
      QTreeWidgetItem* a_item = _make_tree_item("subarray", aid, sub.active);
      s_item->addChild(a_item);
      for (const long long gid : sorted_ids(sub.guns)) {
        const GunConfig& gun = *sub.guns.find(gid);
        a_item->addChild(_make_tree_item("gun", gid, gun.active, gun.nfh_channels, gun.volume));
      }
    }
    s_item->setExpanded(true);
  }
  for (int i = 0; i < source_tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = source_tree_->topLevelItem(i);
    top->setExpanded(true);
    for (int j = 0; j < top->childCount(); ++j) top->child(j)->setExpanded(true);
  }
}

std::set<long long> SourceConfigTree::_existing_ids(const QString& kind) const {
  std::set<long long> ids;
  for (int i = 0; i < source_tree_->topLevelItemCount(); ++i) {
    for_each_item(source_tree_->topLevelItem(i), [&](QTreeWidgetItem* item) {
      if (item->data(TYPE, Qt::UserRole).toString() != kind) return;
      if (const auto id = read_int(item->text(ID))) ids.insert(*id);
    });
  }
  return ids;
}

long long SourceConfigTree::_next_free_id(const QString& kind) const {
  const std::set<long long> used = _existing_ids(kind);
  long long candidate = 1;
  while (used.count(candidate) != 0) ++candidate;
  return candidate;
}

QTreeWidgetItem* SourceConfigTree::_selected_ancestor(const QString& kind) const {
  for (QTreeWidgetItem* item = source_tree_->currentItem(); item != nullptr;
       item = item->parent()) {
    if (item->data(TYPE, Qt::UserRole).toString() == kind) return item;
  }
  return nullptr;
}

IdMap<SourceEntry> SourceConfigTree::_read_tree_sources() const {
  IdMap<SourceEntry> sources;
  for (int i = 0; i < source_tree_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* s_item = source_tree_->topLevelItem(i);
    const auto sid = read_int(s_item->text(ID));
    if (!sid) continue;
    SourceEntry source;
    for (int j = 0; j < s_item->childCount(); ++j) {
      const QTreeWidgetItem* a_item = s_item->child(j);
      const auto aid = read_int(a_item->text(ID));
      if (!aid) continue;
      SubarrayConfig sub;
      sub.active = a_item->checkState(ACTIVE) == Qt::Checked;
      for (int k = 0; k < a_item->childCount(); ++k) {
        const QTreeWidgetItem* g_item = a_item->child(k);
        const auto gid = read_int(g_item->text(ID));
        if (!gid) continue;
        GunConfig gun;
        gun.active = g_item->checkState(ACTIVE) == Qt::Checked;
        gun.nfh_channels =
            channel_ranges::parse_channel_range(g_item->text(NFH).trimmed().toStdString());
        const QString volume = g_item->text(VOLUME).trimmed();
        gun.volume =
            volume.isEmpty() ? 0.0 : pyfmt::parse_float(volume.toStdString()).value_or(0.0);
        sub.guns.set(*gid, std::move(gun));
      }
      source.subarrays.set(*aid, std::move(sub));
    }
    sources.set(*sid, std::move(source));
  }
  return sources;
}

SourceConfig SourceConfigTree::config_from_tree() const {
  SourceConfig read;
  read.sources = _read_tree_sources();
  return source_config::normalize_source_config(source_config::to_json(read));
}

std::optional<QString> SourceConfigTree::check_tree() {
  std::vector<general_settings::TreeEntry> sources;
  for (int i = 0; i < source_tree_->topLevelItemCount(); ++i)
    sources.push_back(tree_entry(source_tree_->topLevelItem(i)));
  const auto problem = general_settings::check_source_tree(sources);
  if (!problem) return std::nullopt;
  QTreeWidgetItem* item = nullptr;
  for (const std::size_t index : problem->path) {
    item = item ? item->child(static_cast<int>(index))
                : source_tree_->topLevelItem(static_cast<int>(index));
  }
  if (item) {
    source_tree_->setCurrentItem(item);
    source_tree_->scrollToItem(item);
  }
  return QString::fromStdString(problem->message);
}

// ---- commands -----------------------------------------------------------------------------

void SourceConfigTree::_add_source_item() {
  QTreeWidgetItem* item = _make_tree_item("source", _next_free_id("source"));
  source_tree_->addTopLevelItem(item);
  item->setExpanded(true);
  source_tree_->setCurrentItem(item);
}

void SourceConfigTree::_add_subarray_item() {
  QTreeWidgetItem* source = _selected_ancestor("source");
  if (!source) {
    dialogs_->information(dialog_parent(), "Select a Source",
                          "Select a source (or one of its subarrays/guns) first.");
    return;
  }
  QTreeWidgetItem* item = _make_tree_item("subarray", _next_free_id("subarray"), true);
  source->addChild(item);
  source->setExpanded(true);
  source_tree_->setCurrentItem(item);
}

void SourceConfigTree::_add_gun_item() {
  QTreeWidgetItem* sub = _selected_ancestor("subarray");
  if (!sub) {
    dialogs_->information(dialog_parent(), "Select a Subarray",
                          "Select a subarray (or one of its guns) first.");
    return;
  }
  const long long id = _next_free_id("gun");
  // A new gun is watched by the hydrophone channel of its own number.
  QTreeWidgetItem* item = _make_tree_item("gun", id, true, std::vector<long long>{id}, 0.0);
  sub->addChild(item);
  sub->setExpanded(true);
  source_tree_->setCurrentItem(item);
}

void SourceConfigTree::_remove_selected_tree_item() {
  QTreeWidgetItem* item = source_tree_->currentItem();
  if (!item) return;
  if (QTreeWidgetItem* parent = item->parent()) {
    parent->removeChild(item);
  } else {
    source_tree_->takeTopLevelItem(source_tree_->indexOfTopLevelItem(item));
  }
  delete item;  // with everything under it
}

void SourceConfigTree::_auto_number_nfh_channels() {
  long long counter = 1;
  for (int i = 0; i < source_tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* s_item = source_tree_->topLevelItem(i);
    for (int j = 0; j < s_item->childCount(); ++j) {
      QTreeWidgetItem* a_item = s_item->child(j);
      for (int k = 0; k < a_item->childCount(); ++k)
        a_item->child(k)->setText(NFH, QString::number(counter++));
    }
  }
}

void SourceConfigTree::_set_all_active(bool active) {
  const Qt::CheckState state = active ? Qt::Checked : Qt::Unchecked;
  for (int i = 0; i < source_tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* s_item = source_tree_->topLevelItem(i);
    for (int j = 0; j < s_item->childCount(); ++j) {
      QTreeWidgetItem* a_item = s_item->child(j);
      a_item->setCheckState(ACTIVE, state);
      for (int k = 0; k < a_item->childCount(); ++k) a_item->child(k)->setCheckState(ACTIVE, state);
    }
  }
}

void SourceConfigTree::_test_nav_masks() {
  std::vector<std::string> lines;
  try {
    const SourceConfig config = config_from_tree();
    if (config.sources.empty()) {
      dialogs_->information(dialog_parent(), "Test Nav Masks", "No sources are defined yet.");
      return;
    }
    lines = source_nav_masks::build_nav_mask_report(config);
  } catch (const std::exception& e) {
    // Ids that cannot form a nav mask: nothing is shown, the tree stays.
    dialogs_->uncaught(QString::fromStdString(e.what()));
    return;
  }
  QStringList text;
  for (const auto& l : lines) text << QString::fromStdString(l);

  QWidget* parent = dialog_parent();
  QDialog dialog(parent);
  dialog.setWindowTitle("Test Nav Masks");
  dialog.resize(600, 550);
  dialog.setStyleSheet(parent->styleSheet());
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("Computed from the current (unsaved) tree state:", &dialog));
  auto* report = new QPlainTextEdit(&dialog);
  report->setReadOnly(true);
  report->setStyleSheet("font-family: Consolas, monospace; font-size: 11pt;");
  report->setPlainText(text.join("\n"));
  layout->addWidget(report);
  auto* close = new QPushButton("Close", &dialog);
  connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  layout->addWidget(close);
  dialogs_->exec(dialog);
}

void SourceConfigTree::_load_source_config_json() {
  const std::optional<std::string> project = project_dir_ ? project_dir_() : std::nullopt;
  QString start;
  const auto designer = designer_output_dir_(project);
  if (designer && std::filesystem::is_directory(*designer)) {
    start = QString::fromStdString(*designer);
  } else if (project) {
    start = QString::fromStdString(*project);
  }
  const QString path = dialogs_->open_file(dialog_parent(), "Load Source Config JSON", start,
                                           "JSON Files (*.json);;All Files (*)");
  if (path.isEmpty()) return;
  try {
    const Json parsed = pyjson::loads(read_whole_file(path.toStdString()));
    SourceConfig loaded = source_config::normalize_source_config(parsed);
    if (loaded.sources.empty()) {
      dialogs_->warning(dialog_parent(), "Nothing to Load", "No sources found in that file.");
      return;
    }
    source_config_ = std::move(loaded);
    _populate_source_tree();
    std::size_t guns = 0;
    for (const auto& [sid, source] : source_config_.sources) {
      for (const auto& [aid, sub] : source.subarrays) guns += sub.guns.size();
    }
    dialogs_->information(dialog_parent(), "Loaded",
                          QString("Loaded %1 source(s), %2 gun(s) from %3.")
                              .arg(source_config_.sources.size())
                              .arg(guns)
                              .arg(QFileInfo(path).fileName()));
  } catch (const std::exception& e) {
    dialogs_->critical(
        dialog_parent(), "Load Error",
        QString("Failed to load source config:\n") + QString::fromStdString(e.what()));
  }
}

void SourceConfigTree::_save_source_config_json() {
  const QString path = dialogs_->save_file(dialog_parent(), "Save Source Config JSON",
                                           "source_config.json", "JSON Files (*.json)");
  if (path.isEmpty()) return;
  try {
    const Json file = source_config::to_json(config_from_tree());
    write_whole_file(path.toStdString(), pyjson::dumps_indent(file, 2));
    dialogs_->information(dialog_parent(), "Saved", "Saved to " + path);
  } catch (const std::exception& e) {
    dialogs_->critical(
        dialog_parent(), "Save Error",
        QString("Failed to save source config:\n") + QString::fromStdString(e.what()));
  }
}

}  // namespace qv
