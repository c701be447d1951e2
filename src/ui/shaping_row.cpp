/*
 * Builds the row of the Channels button and the Transpose and Tempo boxes, and turns the user's
 * changes into the three callbacks. A callback is looked up when its signal arrives, so it may be
 * set after construction. Changes made by the program stay silent, by blocked signals for the
 * boxes and by the choice of signal for the button. The row starts disabled, and Reset enables it.
 */
#include "ui/shaping_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>

#include "i18n/i18n.h"
#include "play/shaper.h"
#include "ui/text.h"

namespace tembro::ui {
ShapingRow::ShapingRow(QWidget* parent) : QWidget(parent) {
  channels_ = new QPushButton(Text("Channels"));
  channels_->setObjectName(kChannelsButton);
  channels_->setCheckable(true);
  channels_->setChecked(true);
  channels_->setToolTip(Text("Show or hide the channels (C)"));

  auto* transposeLabel = new QLabel(Text("Transpose"));
  transpose_ = new QSpinBox;
  transpose_->setObjectName(kTransposeBox);
  transpose_->setRange(play::kMinTranspose, play::kMaxTranspose);
  transpose_->setToolTip(Text("Semitones up or down; drums stay as they are"));
  transposeLabel->setBuddy(transpose_);

  auto* tempoLabel = new QLabel(Text("Tempo"));
  tempo_ = new QSpinBox;
  tempo_->setObjectName(kTempoBox);
  tempo_->setRange(play::kMinTempo, play::kMaxTempo);
  tempo_->setSingleStep(play::kTempoStep);
  tempo_->setValue(play::kNormalTempo);
  tempo_->setSuffix(QStringLiteral(" %"));
  tempo_->setToolTip(Text("Speed of the music, in percent"));
  tempoLabel->setBuddy(tempo_);
  reset_ = new QPushButton(Text("Reset"));
  reset_->setObjectName(kTempoReset);
  reset_->setToolTip(Text("Back to the file's own speed"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(channels_);
  row->addStretch(1);
  row->addWidget(transposeLabel);
  row->addWidget(transpose_);
  row->addSpacing(12);
  row->addWidget(tempoLabel);
  row->addWidget(tempo_);
  row->addWidget(reset_);

  // clicked comes from the user or from click(), not from setChecked; with toggled,
  // SetChannelsShown would call back as well.
  QObject::connect(channels_, &QPushButton::clicked, this, [this](bool shown) {
    if (onChannelsShown) onChannelsShown(shown);
  });
  QObject::connect(transpose_, &QSpinBox::valueChanged, this, [this](int semitones) {
    if (onTranspose) onTranspose(semitones);
  });
  QObject::connect(tempo_, &QSpinBox::valueChanged, this, [this](int percent) {
    if (onTempo) onTempo(percent);
  });
  // Goes through the box, so onTempo is called by valueChanged. At normal tempo already, nothing
  // changes and no call is made.
  QObject::connect(reset_, &QPushButton::clicked, this,
                   [this] { tempo_->setValue(play::kNormalTempo); });
  auto* key = new QShortcut(QKeySequence(Qt::Key_C), this);
  key->setContext(Qt::WindowShortcut);
  // click() flips the button and emits clicked, so the key takes the same path as the mouse.
  QObject::connect(key, &QShortcut::activated, this, [this] {
    if (channels_->isEnabled()) channels_->click();
  });

  setEnabled(false);
}

void ShapingRow::Reset() {
  {
    // The blockers keep valueChanged from firing: a tempo of 150 goes back to normal without a
    // call to onTempo, so the caller must bring the player's own values back itself.
    const QSignalBlocker a(transpose_);
    const QSignalBlocker b(tempo_);
    transpose_->setValue(0);
    tempo_->setValue(play::kNormalTempo);
  }
  setEnabled(true);
}

void ShapingRow::SetChannelsShown(bool shown) {
  channels_->setChecked(shown);
}

bool ShapingRow::ChannelsShown() const {
  return channels_->isChecked();
}

}  // namespace tembro::ui
