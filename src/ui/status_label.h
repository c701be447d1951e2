#pragma once

#include <QLabel>
#include <QString>

class QFontMetrics;

namespace tembro::ui {

// `head` followed by `tail`, made to fit `width` pixels of `metrics`: when the
// whole does not fit, `head` loses characters from its middle (marked with an
// ellipsis) and `tail` stays whole. With no room for `head` at all, only
// `tail` is left.
[[nodiscard]] QString ElideKeepingTail(const QString& head, const QString& tail,
                                       const QFontMetrics& metrics, int width);

// The status label: one line that never asks the window for more width than
// it has. Its text() stays the whole text; what it draws is the text elided to
// its width: a file name loses its middle, the event count after it stays.
class StatusLabel : public QLabel {
 public:
  explicit StatusLabel(const QString& text);

  // Shows `head` + `tail`, eliding `head` only. A plain setText elides at the
  // end instead (nothing of it is kept whole).
  void SetText(const QString& head, const QString& tail);
  // What is drawn at the current width.
  [[nodiscard]] QString Shown() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString tail_;
};

// Shows a loaded file on the status label: "<name><tail>", the name elided in
// its middle when the label is too narrow, and the whole `path` as the label's
// tooltip (shown as plain text). `status` may be a plain QLabel (no elision).
void ShowLoadedFile(QLabel* status, const QString& name, const QString& tail, const QString& path);

}  // namespace tembro::ui
