#include "qt/app/heatmap_cell_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <utility>

#include "qt/app/project_prompts.h"
#include "qt/app/window_ports.h"

namespace qv {

// What one menu read: the channel across the mask's files and every channel
// of the clicked file. The pool task fills `result`; the GUI thread takes it.
struct HeatmapCellMenu::Read {
  std::atomic<bool> cancelled{false};
  struct Result {
    TraceList traces;
    std::vector<std::string> names;
    long long missing = 0;
    std::optional<ChannelTraces> all;
  };
  std::optional<Result> result;
  QPointer<QAction> stack_action;
  QPointer<QAction> file_action;
  std::function<void()> on_done;
};

namespace {

void read_traces(const WorkerPort& worker, long long mask_id, long long file_index,
                 long long channel, const std::vector<std::string>& file_names,
                 const std::atomic<bool>& cancelled, HeatmapCellMenu::Read::Result& out) {
  for (std::size_t i = 0; i < file_names.size(); ++i) {
    if (cancelled.load()) return;
    if (auto trace = worker.get_trace(mask_id, static_cast<long long>(i), channel)) {
      out.traces.push_back(std::move(*trace));
      out.names.push_back(file_names[i]);
    } else {
      ++out.missing;
    }
  }
  if (!cancelled.load()) out.all = worker.get_all_traces_for_file(mask_id, file_index);
}

}  // namespace

HeatmapCellMenu::HeatmapCellMenu(Host host, CellViewers viewers, QObject* parent)
    : QObject(parent), host_(std::move(host)), viewers_(std::move(viewers)) {
  run_menu = [](QMenu& menu) { return menu.exec(QCursor::pos()); };
}

HeatmapCellMenu::~HeatmapCellMenu() {
  if (open_read_) open_read_->cancelled = true;
}

void HeatmapCellMenu::on_heatmap_right_click(long long mask_id, long long file_index,
                                             long long channel) {
  const auto worker = host_.worker ? host_.worker() : nullptr;
  if (!worker || !worker->isRunning()) {
    host_.prompts->information(host_.window, "Not Monitoring",
                               "This action is only available during active monitoring.");
    return;
  }
  const auto listed = worker->mask_files(mask_id);
  if (!listed) {
    host_.prompts->warning(host_.window, "No Data", QString("No data for mask %1").arg(mask_id));
    return;
  }
  const std::vector<std::string> file_names = listed->first;
  const auto n_files = static_cast<long long>(file_names.size());
  if (file_index < 0 || file_index >= n_files) {
    host_.prompts->warning(
        host_.window, "Invalid Index",
        QString("File index %1 out of range (0-%2)").arg(file_index).arg(n_files - 1));
    return;
  }

  const bool with_stack = static_cast<bool>(viewers_.make_wiggle_stack);
  const bool with_file = static_cast<bool>(viewers_.make_file_wiggle);
  const bool with_headers = static_cast<bool>(viewers_.run_header_viewer);
  QMenu menu(host_.window);
  QAction* stack = menu.addAction(STACK_TEXT);
  QAction* file = menu.addAction(FILE_TEXT);
  menu.addSeparator()->setVisible(with_stack || with_file);
  QAction* headers = menu.addAction(HEADERS_TEXT);
  stack->setVisible(with_stack);
  file->setVisible(with_file);
  headers->setVisible(with_headers);
  stack->setEnabled(false);
  file->setEnabled(false);

  auto read = std::make_shared<Read>();
  read->stack_action = stack;
  read->file_action = file;
  const std::weak_ptr<Read> weak = read;
  read->on_done = [this, weak, mask_id, channel, n_files] {
    const auto r = weak.lock();
    if (!r || !r->result) return;
    if (r->result->missing > 0 && host_.log) {
      host_.log("Note: " + std::to_string(r->result->missing) + "/" + std::to_string(n_files) +
                " traces missing for mask " + std::to_string(mask_id) + ", channel " +
                std::to_string(channel));
    }
    if (r->stack_action) r->stack_action->setEnabled(!r->result->traces.empty());
    if (r->file_action) r->file_action->setEnabled(r->result->all && !r->result->all->empty());
  };
  if (open_read_) open_read_->cancelled = true;
  open_read_ = read;

  // The missing-trace note is said also when no wiggle window is part of
  // the program, so the read runs in any case.
  QThreadPool::globalInstance()->start([worker, weak, mask_id, file_index, channel, file_names] {
    const auto r = weak.lock();
    if (!r) return;
    Read::Result result;
    read_traces(*worker, mask_id, file_index, channel, file_names, r->cancelled, result);
    if (r->cancelled.load()) return;
    // Handed over on the GUI thread; dropped there when the menu is gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, result = std::move(result)]() mutable {
          const auto target = weak.lock();
          if (!target || target->cancelled.load()) return;
          target->result = std::move(result);
          if (target->on_done) target->on_done();
        },
        Qt::QueuedConnection);
  });

  if (!with_stack && !with_file && !with_headers) return;
  QAction* chosen = run_menu ? run_menu(menu) : nullptr;
  read->cancelled = true;
  if (open_read_ == read) open_read_.reset();
  if (!chosen) return;
  if (chosen == headers) {
    _view_specific_file_headers(mask_id, file_index);
  } else if (chosen == stack && read->result) {
    show_wiggle_stack(read->result->traces, read->result->names, channel);
  } else if (chosen == file && read->result && read->result->all) {
    show_file_wiggle(*read->result->all, file_names[static_cast<std::size_t>(file_index)]);
  }
}

void HeatmapCellMenu::_view_specific_file_headers(long long mask_id, long long file_index) {
  if (!viewers_.run_header_viewer) return;
  const auto worker = host_.worker ? host_.worker() : nullptr;
  const auto listed = worker ? worker->mask_files(mask_id) : std::nullopt;
  if (!listed) {
    host_.prompts->warning(host_.window, "No Data", QString("No data for mask %1").arg(mask_id));
    return;
  }
  const auto& names = listed->first;
  if (file_index < 0 || file_index >= static_cast<long long>(names.size())) {
    host_.prompts->warning(host_.window, "Invalid Index",
                           QString("File index %1 out of range").arg(file_index));
    return;
  }
  const std::string& name = names[static_cast<std::size_t>(file_index)];
  const QString folder = host_.folder ? host_.folder().trimmed() : QString();
  const std::filesystem::path path =
      std::filesystem::path(folder.toStdString()) / std::filesystem::path(name);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    viewers_.run_header_viewer(QString::fromStdString(path.string()), host_.window);
  } else {
    host_.prompts->warning(
        host_.window, "File Not Found",
        QString("File not found: %1\nTried: %2")
            .arg(QString::fromStdString(name), QString::fromStdString(path.string())));
  }
}

void HeatmapCellMenu::show_wiggle_stack(const TraceList& traces,
                                        const std::vector<std::string>& file_names,
                                        long long channel) {
  if (traces.empty()) {
    host_.prompts->warning(host_.window, "No Traces",
                           QString("No traces found for channel %1.").arg(channel));
    return;
  }
  if (!viewers_.make_wiggle_stack) return;
  if (stack_.widget && stack_.widget->isVisible()) {
    stack_.view->update_data(traces, file_names, channel);
    stack_.widget->raise();
    return;
  }
  WiggleStackView* view = viewers_.make_wiggle_stack(traces, file_names, channel, host_.window);
  if (!view) return;
  QWidget* w = view->widget();
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  stack_ = {w, view};
}

void HeatmapCellMenu::show_file_wiggle(const ChannelTraces& traces, const std::string& file_name) {
  if (traces.empty()) {
    host_.prompts->warning(
        host_.window, "No Traces",
        QString("No traces found for file %1.").arg(QString::fromStdString(file_name)));
    return;
  }
  if (!viewers_.make_file_wiggle) return;
  if (file_.widget && file_.widget->isVisible()) {
    file_.view->update_data(traces, file_name);
    file_.widget->raise();
    return;
  }
  FileWiggleView* view = viewers_.make_file_wiggle(traces, file_name, host_.window);
  if (!view) return;
  QWidget* w = view->widget();
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->show();
  file_ = {w, view};
}

}  // namespace qv
