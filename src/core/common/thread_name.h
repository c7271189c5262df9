// Names the calling thread as the system's debuggers and `top -H` show it
// (at most 15 characters on Linux). Does nothing where the platform has no
// such call.
#pragma once

namespace qv {

void name_this_thread(const char* name);

}  // namespace qv
