/*
 * Tells the program's own clients by prefix and the character after it: "Tembro synthesizer"
 * matches, "Tembrola" does not.
 */
#include "deliver/layers/layer.h"

namespace tembro::layers {

bool IsOwnClient(std::string_view clientName) {
  constexpr std::string_view kOwn = "Tembro";
  if (!clientName.starts_with(kOwn)) return false;
  const std::string_view rest = clientName.substr(kOwn.size());
  return rest.empty() || rest.front() == ' ' || rest.front() == '-';
}

}  // namespace tembro::layers
