#pragma once

#include <QWidget>

namespace tembro::ui {

// A small bar that shows how loud a channel sounds: a level from 0 (dark)
// to 127 (a note at full velocity), drawn as a filled part of its width.
// Repaints only when the lit part's width in pixels changes.
class ActivityMeter : public QWidget {
 public:
  explicit ActivityMeter(QWidget* parent = nullptr);

  static constexpr int kMaxLevel = 127;

  // Clamped to 0..kMaxLevel.
  void SetLevel(int level);
  [[nodiscard]] int Level() const { return level_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  // Pixels of the width lit at `level`.
  [[nodiscard]] int litWidth(int level) const;

  int level_ = 0;
};

}  // namespace tembro::ui
