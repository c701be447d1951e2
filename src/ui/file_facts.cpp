/*
 * Shows what a loaded file says about itself, in two rows with a line of texts between them.
 * SetSong fills the labels that hold for the whole file and then calls ShowAt for those that
 * change with the place: tempo, meter and key. ShowAt remembers the place, so that a change of the
 * tempo control can repeat it. Each text passes through showText, where an empty string hides its
 * label.
 */
#include "ui/file_facts.h"

#include <cmath>
#include <string>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "i18n/i18n.h"
#include "ui/text.h"

namespace tembro::ui {
namespace {

// A label of one line whose text is elided at the end to its width; the
// whole text is its tooltip. It asks for no more width than it is given.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const char* name) {
    setObjectName(name);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(1);
    setVisible(false);
  }

  // Shows `whole` (hidden when empty).
  void SetWhole(const QString& whole) {
    // Compared with whole_ and not with text(), which may hold the shortened form.
    if (whole == whole_) return;
    whole_ = whole;
    setToolTip(whole);
    setVisible(!whole.isEmpty());
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    elide();
  }

 private:
  void elide() {
    const QString shown = fontMetrics().elidedText(whole_, Qt::ElideRight, std::max(width(), 1));
    if (shown != text()) setText(shown);
  }

  QString whole_;
};

QLabel* plainLabel(const char* name) {
  auto* l = new QLabel;
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setVisible(false);
  return l;
}

// Shows `s` on `l`, hiding it when empty; touches the label only on a change.
void showText(QLabel* l, const QString& s) {
  // An elided label must get its text through SetWhole, or the next resize would bring back the
  // old one.
  if (auto* e = dynamic_cast<ElidedLabel*>(l)) {
    e->SetWhole(s);
    return;
  }
  if (l->text() != s) l->setText(s);
  // isHidden tells the label's own state; isVisible would also be false while the area around it
  // is hidden.
  if (l->isHidden() != s.isEmpty()) l->setVisible(!s.isEmpty());
}

QString joined(const std::vector<std::string>& parts) {
  QStringList list;
  for (const std::string& p : parts) list << QString::fromStdString(p);
  return list.join(QStringLiteral(" \u00B7 "));
}

// The tonic in the window's language: its letter translated, ♯ or ♭ kept.
QString tonic(load::KeySignature key) {
  // The name must not be empty: its first byte is the letter, and the rest, possibly nothing, is
  // read as UTF-8.
  const std::string_view name = load::KeyTonic(key);
  const std::string letter(name.substr(0, 1));
  return QString::fromStdString(i18n::T(letter)) +
         QString::fromUtf8(name.data() + 1, static_cast<qsizetype>(name.size() - 1));
}

}  // namespace

FileFacts::FileFacts(QWidget* parent)
    : QWidget(parent),
      title_(new ElidedLabel(kFactsTitle)),
      copyright_(new ElidedLabel(kFactsCopyright)),
      karaoke_(new ElidedLabel(kFactsKaraoke)),
      texts_(new ElidedLabel(kFactsTexts)),
      format_(plainLabel(kFactsFormat)),
      tempo_(plainLabel(kFactsTempo)),
      meter_(plainLabel(kFactsMeter)),
      key_(plainLabel(kFactsKey)) {
  setObjectName(kFileFacts);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* says = new QHBoxLayout;
  // These labels ask for no width of their own, so the equal stretch is what shares the row out
  // among those shown.
  for (QLabel* l : {title_, copyright_, karaoke_}) says->addWidget(l, 1);
  auto* music = new QHBoxLayout;
  music->setSpacing(12);
  for (QLabel* l : {format_, tempo_, meter_, key_}) music->addWidget(l);
  music->addStretch(1);
  lines->addLayout(says);
  lines->addWidget(texts_);
  lines->addLayout(music);
  setVisible(false);
}

void FileFacts::SetSong(std::shared_ptr<const load::SongInfo> song) {
  song_ = std::move(song);
  place_ = std::chrono::nanoseconds(0);
  setVisible(song_ != nullptr);
  if (!song_) return;
  const load::SongInfo& s = *song_;
  showText(title_, QString::fromStdString(s.Title));
  showText(copyright_, QString::fromStdString(s.Copyright));
  std::vector<std::string> titles;
  for (const std::string& line : s.KaraokeHeader) {
    // The title lines (@T) and the information lines (@I) of a karaoke file.
    if (line.size() > 1 && (line[0] == 'T' || line[0] == 'I')) titles.push_back(line.substr(1));
  }
  showText(karaoke_, joined(titles).trimmed());
  showText(texts_, joined(s.Texts));
  const QString format = Text("Format %1").arg(s.Format);
  const QString tracks = s.NumTracks == 1 ? Text("1 track") : Text("%1 tracks").arg(s.NumTracks);
  showText(format_, format + QStringLiteral(" \u00B7 ") + tracks);
  ShowAt(place_);
}

void FileFacts::ShowAt(std::chrono::nanoseconds place) {
  place_ = place;
  if (!song_) return;
  QString tempo;
  // With nothing in force a null comes back, the text stays empty and the label is hidden.
  if (const double* bpm = load::InForceAt(song_->Tempo, place)) {
    // A file tempo of 125 at 90 percent is 112.5 and shows as 113, since lround rounds halves away
    // from zero.
    tempo = Text("%1 BPM").arg(std::lround(*bpm * percent_ / 100.0));
  }
  showText(tempo_, tempo);
  QString meter;
  if (const load::TimeSignature* m = load::InForceAt(song_->Meter, place)) {
    meter = QStringLiteral("%1/%2").arg(m->Numerator).arg(m->Denominator);
  }
  showText(meter_, meter);
  QString key;
  if (const load::KeySignature* k = load::InForceAt(song_->Keys, place)) {
    key = Text(k->Minor ? "%1 minor" : "%1 major").arg(tonic(*k));
  }
  showText(key_, key);
}

}  // namespace tembro::ui
