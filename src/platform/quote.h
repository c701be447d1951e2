#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text in double quotes with escapes, as a printf "%q" gives it:
// \" \\ \n \t \r, \xNN for other control bytes and for bytes that are not part
// of valid UTF-8; printable UTF-8 stays as it is.
std::string Quote(std::string_view text);

}  // namespace platform
