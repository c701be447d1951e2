/*
 * Paints one line of a song's words as rich text, the sung syllables bold in the palette's
 * highlight colour. SetWords and ShowAt both end in show, which needs a song that has words.
 */
#include "ui/lyrics_line.h"

#include <QPalette>

namespace tembro::ui {

LyricsLine::LyricsLine(QWidget* parent) : QLabel(parent) {
  setObjectName(kLyricsLabel);
  setTextFormat(Qt::RichText);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setVisible(false);
}

void LyricsLine::SetWords(std::shared_ptr<const load::SongInfo> song) {
  song_ = std::move(song);
  const bool any = song_ && !song_->Words.empty();
  setVisible(any);
  sung_.clear();
  rest_.clear();
  setText(QString());
  if (any) show(song_->Words.At(std::chrono::nanoseconds(0)));
}

void LyricsLine::ShowAt(std::chrono::nanoseconds place) {
  if (!song_ || song_->Words.empty()) return;
  const load::Lyrics::Place p = song_->Words.At(place);
  if (p == shown_ && !text().isEmpty()) return;
  show(p);
}

void LyricsLine::show(const load::Lyrics::Place& p) {
  shown_ = p;
  const auto& syllables = song_->Words.Lines()[p.Line].Syllables;
  std::string sung;
  std::string rest;
  // With Sung at 2 in a line of five syllables, 0 and 1 count as sung and 2 to 4 as the rest.
  for (size_t i = 0; i < syllables.size(); ++i) (i < p.Sung ? sung : rest) += syllables[i].Text;
  sung_ = QString::fromStdString(sung);
  rest_ = QString::fromStdString(rest);
  const QString colour = palette().color(QPalette::Highlight).name();
  // The arg call with several strings fills all places in one pass, so a "%1" within the words
  // stays as it is.
  setText(QStringLiteral("<span style=\"color:%1; font-weight:bold\">%2</span>%3")
              .arg(colour, sung_.toHtmlEscaped(), rest_.toHtmlEscaped()));
}

}  // namespace tembro::ui
