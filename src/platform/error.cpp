/*
 * Reads an error's text and searches its cause chain by identity.
 */
#include "platform/error.h"

namespace platform {

const std::string& Error::Text() const noexcept {
  // Static, because success has no node to refer to.
  static const std::string kEmpty;
  return node_ ? node_->text : kEmpty;
}

bool Is(const Error& err, const Error& target) noexcept {
  if (!target) return !err;
  for (Error e = err; e; e = e.Cause()) {
    if (e.SameAs(target)) return true;
  }
  return false;
}

}  // namespace platform
