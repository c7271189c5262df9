// The program's own parts behind the main window's interfaces: the pipeline's
// worker thread, the live graphs panel and the Notch Depth window.
#pragma once

#include <functional>
#include <memory>

#include "qt/app/window_ports.h"

namespace qv {

class FileProcessorThread;

// A new worker thread over the pipeline, idle.
std::shared_ptr<WorkerPort> make_program_worker();
// The same worker with its thread's timing set by `tune` first (tests).
std::shared_ptr<WorkerPort> make_tuned_program_worker(
    const std::function<void(FileProcessorThread&)>& tune);

// The live graphs panel over a collector of its own, fed through the port,
// hidden and not monitoring.
std::unique_ptr<GraphsPanelPort> make_program_graphs_panel(QWidget* parent);

// A new Notch Depth window, deleted when it closes.
NotchWindowPort* make_program_notch_window(NotchWindowArgs args);

}  // namespace qv
