// The program's own parts behind the main window's interfaces: the pipeline's
// worker thread, the live graphs panel and the Notch Depth window.
#pragma once

#include <memory>

#include "qt/app/window_ports.h"

namespace qv {

// A new worker thread over the pipeline, idle.
std::shared_ptr<WorkerPort> make_program_worker();

// The live graphs panel over a collector of its own, fed through the port,
// hidden and not monitoring.
std::unique_ptr<GraphsPanelPort> make_program_graphs_panel(QWidget* parent);

// A new Notch Depth window, deleted when it closes.
NotchWindowPort* make_program_notch_window(NotchWindowArgs args);

}  // namespace qv
