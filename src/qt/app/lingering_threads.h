// Worker threads that outlived the window that owned them. C++ has no daemon
// threads: a running QThread must never be destroyed. A worker that ignores
// its stop at close is kept here, with everything it holds (the project
// database, its writers), until it ends on its own; the program's exit waits
// for all of them with a last bound and, when one still runs, leaves without
// running any destructor it could still touch. Any thread may keep a worker;
// the waits belong to the GUI thread.
#pragma once

#include <cstddef>
#include <memory>

namespace qv {

class WorkerPort;

namespace lingering {

// The program exit's last bound for the kept workers, ms.
inline constexpr int LAST_BOUND_MS = 10000;

// Keeps `worker` alive until it has ended.
void keep(std::shared_ptr<WorkerPort> worker);
// Kept workers still running (the ended ones are let go).
std::size_t running();
// Waits at most `bound_ms` for every kept worker to end; true when none
// runs any more, and then none is kept.
bool wait_all(int bound_ms);

}  // namespace lingering
}  // namespace qv
