#include "qt/app/tool_windows.h"

#include <QDialog>
#include <exception>

#include "core/app/project_switch.h"
#include "core/db/project_db.h"

namespace qv {

namespace {

bool same_db(const std::weak_ptr<ProjectDatabase>& a, const std::shared_ptr<ProjectDatabase>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

ToolWindowRegistry::ToolWindowRegistry(QWidget* main_window, std::function<Db()> current_db,
                                       std::shared_ptr<ProjectPrompts> prompts)
    : QObject(main_window),
      main_window_(main_window),
      current_db_(std::move(current_db)),
      prompts_(prompts ? std::move(prompts) : qt_project_prompts()) {
  run_modal = [](QDialog& d) { return d.exec(); };
}

void ToolWindowRegistry::add_tool(const std::string& key, ToolSpec spec) {
  tools_[key] = std::move(spec);
}

void ToolWindowRegistry::add_dialog(const std::string& key, DialogSpec spec) {
  dialogs_[key] = std::move(spec);
}

bool ToolWindowRegistry::available(const std::string& key) const {
  if (auto it = tools_.find(key); it != tools_.end())
    return !it->second.available || it->second.available();
  return dialogs_.count(key) != 0;
}

QWidget* ToolWindowRegistry::window(const std::string& key) const {
  auto it = open_.find(key);
  return it == open_.end() ? nullptr : it->second.window.data();
}

QWidget* ToolWindowRegistry::open_tool(const std::string& key) {
  auto it = tools_.find(key);
  if (it == tools_.end()) return nullptr;
  const ToolSpec& spec = it->second;
  if (spec.available && !spec.available()) return nullptr;
  Db db = current_db_ ? current_db_() : nullptr;
  if (!db) {
    if (spec.no_project_box)
      prompts_->information(main_window_, QString::fromUtf8(project_switch::NO_PROJECT_TITLE),
                            QString::fromUtf8(project_switch::NO_PROJECT_TEXT));
    return nullptr;
  }
  // A window destroyed before its entry was cleared reads as none.
  if (QWidget* w = window(key)) {
    if (spec.refresh_on_reopen && spec.refresh) spec.refresh(w);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
  }
  QWidget* w = nullptr;
  try {
    w = spec.build(db, main_window_);
  } catch (...) {
    prompts_->warning(main_window_, spec.title,
                      QString::fromStdString(project_switch::window_failed_text(
                          project_db::error_message(std::current_exception()))));
    return nullptr;
  }
  if (!w) return nullptr;
  w->setAttribute(Qt::WA_DeleteOnClose);
  connect(w, &QObject::destroyed, this, [this, key, w] {
    auto found = open_.find(key);
    if (found != open_.end() && (found->second.window.isNull() || found->second.window == w))
      open_.erase(found);
  });
  open_[key] = Open{w, db};
  w->show();
  return w;
}

int ToolWindowRegistry::open_dialog(const std::string& key) {
  auto it = dialogs_.find(key);
  if (it == dialogs_.end()) return -1;
  const DialogSpec& spec = it->second;
  Db db = current_db_ ? current_db_() : nullptr;
  if (!db && spec.needs_project) {
    prompts_->information(main_window_, spec.no_project_title,
                          spec.no_project_text.isEmpty()
                              ? QString::fromUtf8(project_switch::NO_PROJECT_TEXT)
                              : spec.no_project_text);
    return -1;
  }
  if (spec.precheck && !spec.precheck(db, *prompts_, main_window_)) return -1;
  if (spec.flush_s > 0 && db) db->flush(spec.flush_s);  // after a time-out: what is written so far
  QDialog* d = nullptr;
  if (spec.failure_title.isEmpty()) {
    d = spec.build(db, main_window_);
  } else {
    try {
      d = spec.build(db, main_window_);
    } catch (...) {
      prompts_->critical(main_window_, spec.failure_title,
                         spec.failure_prefix + QString::fromStdString(project_db::error_message(
                                                   std::current_exception())));
      return -1;
    }
  }
  if (!d) return -1;
  std::unique_ptr<QDialog> owned(d);
  open_[key] = Open{d, db};
  struct Clear {
    std::map<std::string, Open>& open;
    const std::string& key;
    ~Clear() { open.erase(key); }
  } clear{open_, key};
  const int result = run_modal(*d);
  if (result == QDialog::Accepted && spec.on_accepted) spec.on_accepted(*d);
  return result;
}

void ToolWindowRegistry::close_windows_of(const Db& db) {
  std::vector<QPointer<QWidget>> closing;
  for (const auto& [key, o] : open_)
    if (o.window && same_db(o.db, db) && tools_.count(key)) closing.push_back(o.window);
  for (auto& w : closing)
    if (w) w->close();
}

}  // namespace qv
