/*
 * Shows the built-in synthesizer's SoundFont, volume, reverb and chorus, and reports the user's
 * changes through callbacks. The setters and the user move the same controls and so raise the same
 * signals; `setting_` is up during a setter, and the handlers then skip the callback. A chosen
 * file is just reported: the name in the row changes when ShowSoundFont is called.
 */
#include "ui/sound_row.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "i18n/i18n.h"
#include "ui/text.h"

namespace tembro::ui {
SoundRow::SoundRow(QWidget* parent) : QWidget(parent) {
  choose_ = new QPushButton(Text("SoundFont..."));
  choose_->setObjectName(kSoundFontButton);
  choose_->setToolTip(Text("Choose the sounds of the built-in synthesizer (.sf2, .sf3)"));
  name_ = new QLabel;
  name_->setObjectName(kSoundFontLabel);
  name_->setTextFormat(Qt::PlainText);
  // A long name must not widen the window.
  name_->setMinimumWidth(1);
  // Ignored drops the text's width from the layout's reckoning; the stretch of 1 below then gives
  // the label the space left over.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* volumeLabel = new QLabel(Text("Volume"));
  volume_ = new QSlider(Qt::Horizontal);
  volume_->setObjectName(kVolumeSlider);
  volume_->setRange(0, kMaxVolume);
  volume_->setValue(100);
  volume_->setMaximumWidth(120);
  volume_->setToolTip(Text("Loudness of the built-in synthesizer"));
  volumeLabel->setBuddy(volume_);
  reverb_ = new QCheckBox(Text("Reverb"));
  reverb_->setObjectName(kReverbCheckBox);
  reverb_->setChecked(true);
  chorus_ = new QCheckBox(Text("Chorus"));
  chorus_->setObjectName(kChorusCheckBox);
  chorus_->setChecked(true);
  ShowSoundFont(QString());

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(choose_);
  row->addWidget(name_, 1);
  row->addWidget(volumeLabel);
  row->addWidget(volume_);
  row->addWidget(reverb_);
  row->addWidget(chorus_);

  connect(choose_, &QPushButton::clicked, this, [this] { choose(); });
  // The tooltip follows the value even when a setter moved it, for example "(80 %)"; just the
  // callback depends on `setting_`.
  connect(volume_, &QSlider::valueChanged, this, [this](int v) {
    volume_->setToolTip(Text("Loudness of the built-in synthesizer") +
                        QStringLiteral(" (%1 %)").arg(v));
    if (!setting_ && onVolume) onVolume(v);
  });
  connect(reverb_, &QCheckBox::toggled, this, [this](bool on) {
    if (!setting_ && onReverb) onReverb(on);
  });
  connect(chorus_, &QCheckBox::toggled, this, [this](bool on) {
    if (!setting_ && onChorus) onChorus(on);
  });
}

void SoundRow::ShowSoundFont(const QString& path) {
  // An empty path stands for the system's sounds and gets a fixed name; otherwise the folder is
  // left to the tooltip.
  name_->setText(path.isEmpty() ? Text("General MIDI") : QFileInfo(path).fileName());
  name_->setToolTip(path);
}

void SoundRow::SetVolume(int percent) {
  // valueChanged is handled before setValue returns, so the flag covers exactly this change. The
  // slider pulls a value outside 0 to kMaxVolume to the nearer end.
  setting_ = true;
  volume_->setValue(percent);
  setting_ = false;
}

void SoundRow::SetReverb(bool on) {
  setting_ = true;
  reverb_->setChecked(on);
  setting_ = false;
}

void SoundRow::SetChorus(bool on) {
  setting_ = true;
  chorus_->setChecked(on);
  setting_ = false;
}

int SoundRow::Volume() const {
  return volume_->value();
}

bool SoundRow::Reverb() const {
  return reverb_->isChecked();
}

bool SoundRow::Chorus() const {
  return chorus_->isChecked();
}

void SoundRow::choose() {
  auto* dialog = new QFileDialog(window());
  dialog->setObjectName(kSoundFontDialog);
  // The dialog outlives this method, because open() returns at once; it deletes itself when
  // closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilter(QStringLiteral("*.sf2 *.sf3"));
  // Lets the name filter ignore case, so a file ending in ".SF2" is listed too.
  dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
  if (!folder_.isEmpty()) dialog->setDirectory(folder_);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
    if (file.isEmpty()) return;
    // The next dialog starts in this folder, even if the file turns out to be unusable.
    folder_ = QFileInfo(file).absolutePath();
    if (onSoundFont) onSoundFont(file);
  });
  dialog->open();
}

}  // namespace tembro::ui
