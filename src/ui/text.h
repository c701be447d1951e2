#pragma once

#include <QString>

#include "i18n/i18n.h"

namespace tembro::ui {

// `msgid` in the user's language, for a widget.
inline QString Text(const char* msgid) {
  return QString::fromStdString(i18n::T(msgid));
}

}  // namespace tembro::ui
