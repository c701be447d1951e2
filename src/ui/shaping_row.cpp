#include "ui/shaping_row.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include "i18n/i18n.h"

namespace tembro::ui {
namespace {

QString text(const char* msgid) {
  return QString::fromStdString(i18n::T(msgid));
}

}  // namespace

QString ChannelTitle(uint8_t channel, const load::ChannelInfo& info) {
  QString title = QStringLiteral("%1. ").arg(channel + 1);
  if (channel == play::kDrumChannel) {
    title += text("Drums");
  } else {
    title += QString::fromStdString(std::string(load::GMProgramName(info.Program)));
  }
  if (!info.TrackName.empty()) {
    title += QStringLiteral(" (%1)").arg(QString::fromStdString(info.TrackName).trimmed());
  }
  return title;
}

ShapingRow::ShapingRow(QWidget* parent) : QWidget(parent) {
  channels_ = new QPushButton(text("Channels..."));
  channels_->setObjectName(kChannelsButton);
  channels_->setToolTip(text("Mute or solo the file's channels (C)"));

  auto* transposeLabel = new QLabel(text("Transpose"));
  transpose_ = new QSpinBox;
  transpose_->setObjectName(kTransposeBox);
  transpose_->setRange(play::kMinTranspose, play::kMaxTranspose);
  transpose_->setToolTip(text("Semitones up or down; drums stay as they are"));
  transposeLabel->setBuddy(transpose_);

  auto* tempoLabel = new QLabel(text("Tempo"));
  tempo_ = new QSpinBox;
  tempo_->setObjectName(kTempoBox);
  tempo_->setRange(play::kMinTempo, play::kMaxTempo);
  tempo_->setSingleStep(play::kTempoStep);
  tempo_->setValue(play::kNormalTempo);
  tempo_->setSuffix(QStringLiteral(" %"));
  tempo_->setToolTip(text("Speed of the music, in percent"));
  tempoLabel->setBuddy(tempo_);
  reset_ = new QPushButton(text("Reset"));
  reset_->setObjectName(kTempoReset);
  reset_->setToolTip(text("Back to the file's own speed"));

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

  dialog_ = new QDialog(this);
  dialog_->setObjectName(kChannelsDialog);
  dialog_->setWindowTitle(text("Channels"));
  auto* dialogRows = new QVBoxLayout(dialog_);
  grid_ = new QGridLayout;
  dialogRows->addLayout(grid_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  dialogRows->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_, &QDialog::reject);

  QObject::connect(channels_, &QPushButton::clicked, this, [this] { OpenChannels(); });
  QObject::connect(transpose_, &QSpinBox::valueChanged, this, [this](int) { changed(); });
  QObject::connect(tempo_, &QSpinBox::valueChanged, this, [this](int percent) {
    if (onTempo) onTempo(percent);
  });
  QObject::connect(reset_, &QPushButton::clicked, this,
                   [this] { tempo_->setValue(play::kNormalTempo); });
  auto* key = new QShortcut(QKeySequence(Qt::Key_C), this);
  key->setContext(Qt::WindowShortcut);
  QObject::connect(key, &QShortcut::activated, this, [this] { OpenChannels(); });

  setEnabled(false);
  rebuildChannels();
}

void ShapingRow::Reset(std::shared_ptr<const load::SongInfo> song) {
  song_ = std::move(song);
  {
    const QSignalBlocker a(transpose_);
    const QSignalBlocker b(tempo_);
    transpose_->setValue(0);
    tempo_->setValue(play::kNormalTempo);
  }
  rebuildChannels();
  setEnabled(true);
}

void ShapingRow::OpenChannels() {
  if (!isEnabled()) return;
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

void ShapingRow::rebuildChannels() {
  while (QLayoutItem* item = grid_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  mute_.fill(nullptr);
  solo_.fill(nullptr);
  int row = 0;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (!song_ || !song_->Channels[ch].Used) continue;
    auto* title = new QLabel(ChannelTitle(ch, song_->Channels[ch]));
    title->setTextFormat(Qt::PlainText);
    auto* mute = new QCheckBox(text("Mute"));
    mute->setObjectName(QStringLiteral("mute%1").arg(ch + 1));
    mute->setAccessibleName(title->text() + QStringLiteral(": ") + mute->text());
    auto* solo = new QCheckBox(text("Solo"));
    solo->setObjectName(QStringLiteral("solo%1").arg(ch + 1));
    solo->setAccessibleName(title->text() + QStringLiteral(": ") + solo->text());
    grid_->addWidget(title, row, 0);
    grid_->addWidget(mute, row, 1);
    grid_->addWidget(solo, row, 2);
    mute_[ch] = mute;
    solo_[ch] = solo;
    QObject::connect(mute, &QCheckBox::toggled, this, [this] { changed(); });
    QObject::connect(solo, &QCheckBox::toggled, this, [this] { changed(); });
    ++row;
  }
  if (row == 0) grid_->addWidget(new QLabel(QStringLiteral("-")), 0, 0);
}

void ShapingRow::changed() {
  play::Shaping s;
  s.Transpose = transpose_->value();
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (mute_[ch] != nullptr && mute_[ch]->isChecked()) s.Muted |= static_cast<uint16_t>(1u << ch);
    if (solo_[ch] != nullptr && solo_[ch]->isChecked()) s.Solo |= static_cast<uint16_t>(1u << ch);
  }
  if (onShaping) onShaping(s);
}

}  // namespace tembro::ui
