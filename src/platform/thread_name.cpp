/*
 * Names the calling thread, cutting to 15 bytes because Linux's pthread_setname_np refuses longer
 * names.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace platform {

void NameThisThread(std::string_view name) {
  const std::string shortName(name.substr(0, std::min<std::size_t>(name.size(), 15)));
  (void)pthread_setname_np(pthread_self(), shortName.c_str());
}

}  // namespace platform
