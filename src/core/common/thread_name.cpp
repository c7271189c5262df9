#include "core/common/thread_name.h"

#include <pthread.h>

namespace qv::thread_name {

void set_current(const char* name) noexcept {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
  pthread_setname_np(name);
#else
  (void)name;
#endif
}

}  // namespace qv::thread_name
