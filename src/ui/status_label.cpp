#include "ui/status_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QSizePolicy>
#include <QStyle>
#include <QTextDocument>

namespace tembro::ui {

QString ElideKeepingTail(const QString& head, const QString& tail, const QFontMetrics& metrics,
                         int width) {
  if (metrics.horizontalAdvance(head + tail) <= width) return head + tail;
  const int room = width - metrics.horizontalAdvance(tail);
  if (room <= 0) return tail;
  return metrics.elidedText(head, Qt::ElideMiddle, room) + tail;
}

StatusLabel::StatusLabel(const QString& text) : QLabel(text) {
  // Its width comes from the row, never from the text: a long name must not
  // widen the window.
  setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void StatusLabel::SetText(const QString& head, const QString& tail) {
  tail_ = tail;
  setText(head + tail);
}

QString StatusLabel::Shown() const {
  const QString all = text();
  const int width = contentsRect().width();
  if (!tail_.isEmpty() && all.endsWith(tail_)) {
    return ElideKeepingTail(all.left(all.size() - tail_.size()), tail_, fontMetrics(), width);
  }
  return fontMetrics().elidedText(all, Qt::ElideRight, width);
}

void StatusLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                        isEnabled(), Shown(), foregroundRole());
}

void ShowLoadedFile(QLabel* status, const QString& name, const QString& tail, const QString& path) {
  if (auto* label = dynamic_cast<StatusLabel*>(status)) {
    label->SetText(name, tail);
  } else {
    status->setText(name + tail);
  }
  // Tooltips take text that looks like markup as rich text: a file called
  // "<b>.mid" must show as it is.
  status->setToolTip(
      Qt::mightBeRichText(path)
          ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(path.toHtmlEscaped())
          : path);
}

}  // namespace tembro::ui
