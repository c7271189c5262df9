// Names the calling thread for debuggers and process listings ("top -H"), so
// that a hung probe or a stuck writer can be told apart at sea. Best effort:
// the platform may cut a long name; a platform without thread names ignores it.
#pragma once

namespace qv::thread_name {

void set_current(const char* name) noexcept;

}  // namespace qv::thread_name
