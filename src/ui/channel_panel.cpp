/*
 * Shows a row of labels, a meter and two check boxes for each used channel, and turns the boxes
 * into mute and solo masks. Reset stores the song and timeline and rebuilds the rows; ShowAt then
 * moves labels and meters along with the place. Rows are indexed by channel, with null pointers
 * where a channel has no row, so loops over the channels test for null. The place is remembered
 * while the panel is hidden, so that showing it again can catch up.
 */
#include "ui/channel_panel.h"

#include <algorithm>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>

#include "i18n/i18n.h"
#include "play/shaper.h"
#include "ui/activity_meter.h"
#include "ui/text.h"

namespace tembro::ui {
namespace {

// Track names come from the file; plain text keeps Qt from reading markup in them.
QLabel* plainLabel(const QString& s) {
  auto* l = new QLabel(s);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

QString ChannelTitle(uint8_t channel, const load::ChannelInfo& info) {
  QString title = QStringLiteral("%1. ").arg(channel + 1);
  if (channel == play::kDrumChannel) {
    title += Text("Drums");
  } else {
    title += QString::fromStdString(std::string(load::GMProgramName(info.Program)));
  }
  if (!info.TrackName.empty()) {
    title += QStringLiteral(" (%1)").arg(QString::fromStdString(info.TrackName).trimmed());
  }
  return title;
}

QString VoiceText(uint8_t channel, const load::Voice& voice) {
  QString s = channel == play::kDrumChannel
                  ? Text("Drums")
                  : QString::fromStdString(std::string(load::GMProgramName(voice.Program)));
  if (voice.BankMsb != 0 || voice.BankLsb != 0) {
    // An LSB of 0 is left out: 8 and 0 give "bank 8", while 0 and 3 give "bank 0:3".
    const QString bank = voice.BankLsb == 0
                             ? QString::number(voice.BankMsb)
                             : QStringLiteral("%1:%2").arg(voice.BankMsb).arg(voice.BankLsb);
    s += QStringLiteral(" (") + Text("bank %s").replace(QStringLiteral("%s"), bank) +
         QStringLiteral(")");
  }
  return s;
}

ChannelPanel::ChannelPanel(QWidget* parent) : QScrollArea(parent) {
  setObjectName(kChannelPanel);
  setWidgetResizable(true);
  setFrameShape(QFrame::StyledPanel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  gridWidget_ = new QWidget;
  grid_ = new QGridLayout(gridWidget_);
  grid_->setContentsMargins(4, 2, 4, 2);
  grid_->setVerticalSpacing(2);
  // The instrument and track name columns share the spare width equally; the others keep their
  // natural size.
  grid_->setColumnStretch(1, 1);
  grid_->setColumnStretch(2, 1);
  setWidget(gridWidget_);
  updateVisibility();
}

void ChannelPanel::Reset(std::shared_ptr<const load::SongInfo> song,
                         std::shared_ptr<const load::ChannelTimeline> timeline) {
  song_ = std::move(song);
  timeline_ = std::move(timeline);
  // Cleared directly, because the new boxes start unchecked and emit no toggle that would clear
  // the masks.
  muted_ = 0;
  solo_ = 0;
  metered_.reset();
  place_ = Duration{0};
  // Must follow the new song_, which it reads, and come before updateVisibility, which needs the
  // hasRows_ it sets.
  rebuild();
  showVoices(place_);
  updateVisibility();
}

void ChannelPanel::ShowAt(Duration place) {
  place_ = place;
  // isHidden tells whether this panel itself was hidden, not whether a parent is.
  if (isHidden()) {
    // Caught up when shown again.
    metered_.reset();
    return;
  }
  // Done before the test for playing, so the instruments follow a place moved while the music is
  // paused.
  showVoices(place);
  if (!playing_ || !timeline_) {
    darkenMeters();
    return;
  }
  // A note exactly at a fresh start still lights.
  const bool afresh = !metered_ || place < *metered_ || place - *metered_ > kJump;
  const Duration from = afresh ? place - Duration{1} : *metered_;
  // A fresh start counts as a whole fall time, which makes the fall 127 and leaves nothing of the
  // old level.
  const Duration elapsed = afresh ? kFallTime : place - from;
  // Truncated to whole levels: 100 ms of music gives 127 * 100 / 500 = 25.
  const auto fall = static_cast<int>(ActivityMeter::kMaxLevel * elapsed / kFallTime);
  for (uint8_t ch = 0; ch < 16; ++ch) {
    Row& r = rows_[ch];
    if (r.meter == nullptr) continue;
    // A silenced channel goes dark at once instead of falling. metered_ still moves on for it, so
    // notes passed meanwhile do not light the meter when it becomes audible again.
    if (!audible(ch)) {
      r.meter->SetLevel(0);
      continue;
    }
    const int loudest = timeline_->LoudestBetween(ch, from, place);
    // A new note lifts the meter only if it is louder than what is left of the old level. SetLevel
    // clamps a result below 0.
    r.meter->SetLevel(std::max(loudest, r.meter->Level() - fall));
  }
  metered_ = place;
}

void ChannelPanel::SetPlaying(bool playing) {
  playing_ = playing;
  // Starting lights nothing by itself; the next ShowAt does.
  if (!playing) darkenMeters();
}

void ChannelPanel::SetWanted(bool wanted) {
  wanted_ = wanted;
  updateVisibility();
  // Tested after the visibility is updated: labels were not followed while hidden, so they are
  // brought to the last place here.
  if (!isHidden()) showVoices(place_);
}

bool ChannelPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride || qobject_cast<QCheckBox*>(watched) == nullptr) {
    return QScrollArea::eventFilter(watched, event);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  // Other keys, and Space with a modifier, stay unaccepted and can still trigger shortcuts.
  if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier) return false;
  // Accepting the override makes Qt deliver Space to the box as an ordinary key press rather than
  // run the shortcut.
  event->accept();
  return true;
}

void ChannelPanel::rebuild() {
  // takeAt hands over the item, and deleting an item does not delete its widget, so both are
  // deleted.
  while (QLayoutItem* item = grid_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The old pointers now refer to deleted widgets and must go before anything reads the rows.
  rows_.fill(Row{});
  hasRows_ = false;
  int row = 0;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    // Unused channels take no grid row: with channels 0 and 9 used, channel 9 sits in grid row 1
    // but in rows_[9].
    if (!song_ || !song_->Channels[ch].Used) continue;
    const load::ChannelInfo& info = song_->Channels[ch];
    const QString title = ChannelTitle(ch, info);
    const QString n = QString::number(ch + 1);
    Row& r = rows_[ch];
    auto* number = plainLabel(n);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    r.voice = plainLabel(QString());
    r.voice->setObjectName(QStringLiteral("voice") + n);
    auto* track = plainLabel(QString::fromStdString(info.TrackName).trimmed());
    track->setObjectName(QStringLiteral("track") + n);
    r.meter = new ActivityMeter;
    r.meter->setObjectName(QStringLiteral("meter") + n);
    r.meter->setAccessibleName(title);
    r.mute = new QCheckBox(Text("Mute"));
    r.mute->setObjectName(QStringLiteral("mute") + n);
    r.mute->setAccessibleName(title + QStringLiteral(": ") + r.mute->text());
    r.solo = new QCheckBox(Text("Solo"));
    r.solo->setObjectName(QStringLiteral("solo") + n);
    r.solo->setAccessibleName(title + QStringLiteral(": ") + r.solo->text());
    grid_->addWidget(number, row, 0);
    grid_->addWidget(r.voice, row, 1);
    grid_->addWidget(track, row, 2);
    grid_->addWidget(r.meter, row, 3);
    grid_->addWidget(r.mute, row, 4);
    grid_->addWidget(r.solo, row, 5);
    r.mute->installEventFilter(this);
    r.solo->installEventFilter(this);
    QObject::connect(r.mute, &QCheckBox::toggled, this, [this] { boxesChanged(); });
    QObject::connect(r.solo, &QCheckBox::toggled, this, [this] { boxesChanged(); });
    hasRows_ = true;
    ++row;
  }
  // The rows stay together at the top; the row below them takes the rest.
  for (int r = 0; r <= 16; ++r) grid_->setRowStretch(r, r == row ? 1 : 0);
}

// Builds both masks anew from all boxes, so they cannot drift from what is checked. Mute on
// channels 0 and 9 gives 0x0201. Newly silenced meters go dark here, without waiting for the next
// ShowAt.
void ChannelPanel::boxesChanged() {
  muted_ = 0;
  solo_ = 0;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    const Row& r = rows_[ch];
    if (r.mute != nullptr && r.mute->isChecked()) muted_ |= static_cast<uint16_t>(1u << ch);
    if (r.solo != nullptr && r.solo->isChecked()) solo_ |= static_cast<uint16_t>(1u << ch);
  }
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (rows_[ch].meter != nullptr && !audible(ch)) rows_[ch].meter->SetLevel(0);
  }
  if (onChannels) onChannels(muted_, solo_);
}

void ChannelPanel::showVoices(Duration place) {
  for (uint8_t ch = 0; ch < 16; ++ch) {
    Row& r = rows_[ch];
    if (r.voice == nullptr) continue;
    // Without a timeline the song's program with bank 0 is shown. song_ is not null here, since a
    // voice label exists only in rows made from it.
    const load::Voice v =
        timeline_ ? timeline_->VoiceAt(ch, place) : load::Voice{song_->Channels[ch].Program, 0, 0};
    // Empty in a new row, so the first call sets the text.
    if (r.shown == v) continue;
    r.shown = v;
    r.voice->setText(VoiceText(ch, v));
  }
}

void ChannelPanel::darkenMeters() {
  // Makes the next ShowAt that lights meters start afresh rather than measure from an old place.
  metered_.reset();
  for (Row& r : rows_) {
    if (r.meter != nullptr) r.meter->SetLevel(0);
  }
}

bool ChannelPanel::audible(uint8_t channel) const {
  const uint16_t bit = static_cast<uint16_t>(1u << channel);
  // Mute wins over Solo: with solo_ at 0x0004 only channel 2 can sound, and not if it is muted
  // too.
  return (muted_ & bit) == 0 && (solo_ == 0 || (solo_ & bit) != 0);
}

void ChannelPanel::updateVisibility() {
  setVisible(wanted_ && hasRows_);
}

}  // namespace tembro::ui
