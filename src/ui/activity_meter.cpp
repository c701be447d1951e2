/*
 * Draws a level as a horizontal bar: background, lit part, then a frame on top. SetLevel and
 * paintEvent both go through litWidth, so the test for a repaint and the drawing agree.
 */
#include "ui/activity_meter.h"

#include <algorithm>

#include <QPainter>
#include <QPalette>

namespace tembro::ui {

ActivityMeter::ActivityMeter(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Every pixel is painted: nothing behind it needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ActivityMeter::SetLevel(int level) {
  level = std::clamp(level, 0, kMaxLevel);
  if (level == level_) return;
  // Compared before level_ changes; the new level is stored even when no repaint follows.
  const bool redraw = litWidth(level) != litWidth(level_);
  level_ = level;
  if (redraw) update();
}

QSize ActivityMeter::sizeHint() const {
  return {48, 10};
}

QSize ActivityMeter::minimumSizeHint() const {
  return sizeHint();
}

// At width 48, level 64 lights 48 * 64 / 127 = 24 pixels.
int ActivityMeter::litWidth(int level) const {
  // Any sound at all shows at least one pixel.
  return level == 0 ? 0 : std::max(1, width() * level / kMaxLevel);
}

void ActivityMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect all = rect();
  p.fillRect(all, palette().color(QPalette::Base));
  const int lit = litWidth(level_);
  if (lit > 0)
    p.fillRect(QRect(all.left(), all.top(), lit, all.height()),
               palette().color(QPalette::Highlight));
  p.setPen(palette().color(QPalette::Mid));
  // The outline reaches one pixel past the rectangle's size, so it is shrunk to stay inside.
  p.drawRect(all.adjusted(0, 0, -1, -1));
}

}  // namespace tembro::ui
