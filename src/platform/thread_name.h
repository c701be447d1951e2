#pragma once

#include <string_view>

namespace platform {

// Names the calling thread, as `top -H` and a debugger show it. The system
// keeps the first 15 bytes; every thread the program starts is named
// "tembro-<role>".
void NameThisThread(std::string_view name);

}  // namespace platform
