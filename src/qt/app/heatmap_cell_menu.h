// The right-click menu of a similarity heat-map cell (one channel of one
// processed file of one nav mask) and the windows it opens: the wiggle stack
// of the channel across the mask's files, the wiggles of every channel of the
// file, and the file's complete decoded headers.
//
// The menu opens at once. The traces behind it are read from the session's
// per-shot archives on a pool thread (one archive per processed file can be
// hundreds of reads), and its wiggle entries become usable when the read is
// back; a read whose menu has closed is cancelled and its result dropped.
// Each viewer is optional: an entry whose window is not part of the program
// is left out of the menu. One wiggle window of each kind is kept and reused
// while it is visible. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace qv {

class ProjectPrompts;
class WorkerPort;

using TraceList = std::vector<std::vector<float>>;
using ChannelTraces = std::map<long long, std::vector<float>>;

// A window with one wiggle per trace of a list, each labelled with its file.
class WiggleStackView {
 public:
  virtual ~WiggleStackView() = default;
  virtual QWidget* widget() = 0;
  virtual void update_data(const TraceList& traces, const std::vector<std::string>& file_names,
                           long long channel) = 0;
};

// A window with one wiggle per channel of one file.
class FileWiggleView {
 public:
  virtual ~FileWiggleView() = default;
  virtual QWidget* widget() = 0;
  virtual void update_data(const ChannelTraces& traces, const std::string& file_name) = 0;
};

// The viewers of a cell's raw data; an empty one is not part of the program.
// The wiggle windows are owned by their widget (deleted on close).
struct CellViewers {
  std::function<WiggleStackView*(const TraceList& traces, const std::vector<std::string>& names,
                                 long long channel, QWidget* parent)>
      make_wiggle_stack;
  std::function<FileWiggleView*(const ChannelTraces& traces, const std::string& file_name,
                                QWidget* parent)>
      make_file_wiggle;
  // Decodes the SEG-D file and shows its headers, modally.
  std::function<void(const QString& path, QWidget* parent)> run_header_viewer;
};

class HeatmapCellMenu : public QObject {
  Q_OBJECT

 public:
  inline static const QString STACK_TEXT = "Wiggle Stack (this channel across files)";
  inline static const QString FILE_TEXT = "File Wiggle (all channels of this file)";
  inline static const QString HEADERS_TEXT = QString::fromUtf8("\U0001F4CB View Complete Headers");

  struct Host {
    QWidget* window = nullptr;  // parent of every box, menu and viewer
    std::function<std::shared_ptr<WorkerPort>()> worker;
    std::function<void(const std::string&)> log;
    std::function<QString()> folder;  // the SEG-D folder field's text
    std::shared_ptr<ProjectPrompts> prompts;
  };
  HeatmapCellMenu(Host host, CellViewers viewers, QObject* parent = nullptr);
  ~HeatmapCellMenu() override;

  // `file_index` is the file's place in the mask's list of the session.
  void on_heatmap_right_click(long long mask_id, long long file_index, long long channel);
  void _view_specific_file_headers(long long mask_id, long long file_index);
  void show_wiggle_stack(const TraceList& traces, const std::vector<std::string>& file_names,
                         long long channel);
  void show_file_wiggle(const ChannelTraces& traces, const std::string& file_name);

  // The open wiggle windows; empty once closed.
  QWidget* current_wiggle_dialog() const { return stack_.widget.data(); }
  QWidget* current_file_wiggle_dialog() const { return file_.widget.data(); }

  // Runs the menu modally and gives the chosen entry (none when dismissed).
  // The program runs it at the mouse cursor; tests choose for themselves.
  std::function<QAction*(QMenu& menu)> run_menu;

  // The traces read for a menu (shared with its pool task).
  struct Read;

 private:
  template <class View>
  struct Slot {
    QPointer<QWidget> widget;
    View* view = nullptr;
  };

  Host host_;
  CellViewers viewers_;
  Slot<WiggleStackView> stack_;
  Slot<FileWiggleView> file_;
  std::shared_ptr<Read> open_read_;  // the read of the menu on view
};

}  // namespace qv
