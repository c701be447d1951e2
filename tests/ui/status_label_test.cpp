#include "ui/status_label.h"
#include "ui/main_ui.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTextDocument>

#include "support.h"
#include "ui/open_file.h"

namespace tembro::uitest {
namespace {

using namespace std::chrono_literals;

const QString kEllipsis = QString(QChar(0x2026));

TEST(ElideKeepingTail, TheHeadLosesItsMiddleAndTheTailStaysWhole) {
  const QFontMetrics fm{QFont()};
  const QString head = QStringLiteral("begin-") + QString(60, 'x') + QStringLiteral("-end.mid");
  const QString tail = QStringLiteral(" (5321 events)");
  const int whole = fm.horizontalAdvance(head + tail);
  const int tailOnly = fm.horizontalAdvance(tail);

  // Room enough: unchanged, to the last pixel.
  EXPECT_EQ(ui::ElideKeepingTail(head, tail, fm, whole), head + tail);
  EXPECT_EQ(ui::ElideKeepingTail(head, tail, fm, whole + 100), head + tail);

  // Less room: both ends of the head and the whole tail, the middle elided.
  for (int width : {whole - 1, whole / 2, tailOnly + fm.horizontalAdvance(head) / 4}) {
    const QString shown = ui::ElideKeepingTail(head, tail, fm, width);
    SCOPED_TRACE(width);
    EXPECT_TRUE(shown.endsWith(tail)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(kEllipsis)) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith('b')) << shown.toStdString();
    EXPECT_TRUE(shown.left(shown.size() - tail.size()).endsWith('d')) << shown.toStdString();
    EXPECT_LE(fm.horizontalAdvance(shown), width);
  }

  // No room for the head: the tail alone.
  EXPECT_EQ(ui::ElideKeepingTail(head, tail, fm, tailOnly), tail);
  EXPECT_EQ(ui::ElideKeepingTail(head, tail, fm, 0), tail);
}

TEST(StatusLabel, TooltipShowsThePathAsItIs) {
  const struct {
    const char* path;
    bool markup;
  } cases[] = {
      {"/home/ana/music/song.mid", false},
      {"/home/ana/<b>bold</b> & co.mid", true},
  };
  for (const auto& c : cases) {
    QLabel label;
    const QString path = QString::fromUtf8(c.path);
    ui::ShowLoadedFile(&label, "song.mid", " (1 events)", path);
    EXPECT_EQ(label.text(), "song.mid (1 events)");
    if (c.markup) {
      ASSERT_TRUE(Qt::mightBeRichText(label.toolTip()));
      QTextDocument doc;
      doc.setHtml(label.toolTip());
      EXPECT_EQ(doc.toPlainText(), path);
    } else {
      EXPECT_EQ(label.toolTip(), path);
    }
  }
}

// A file whose name fills what the file system allows (255 bytes) loads, and
// the window keeps its size: the label shows the name's ends and the count.
TEST(StatusLabel, ALongFileNameKeepsTheWindowsSize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = QStringLiteral("begin-") + QString(241, 'x') + QStringLiteral("-end.mid");
  ASSERT_EQ(name.size(), 255);
  const QString path = dir.filePath(name);
  {
    // Format 0, one track: a Program Change, then End of Track.
    const char smf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0,      0, 0, 1,      0,    96, 'M',
                        'T', 'r', 'k', 0,   0, 0, 7, 0, '\xC0', 5, 0, '\xFF', 0x2F, 0};
    std::ofstream(path.toStdString(), std::ios::binary).write(smf, sizeof smf);
  }

  Player p;
  ASSERT_TRUE(WaitFor([&] { return p.window->isVisible() && p.status->width() > 0; }));
  const QSize before = p.window->size();
  ASSERT_EQ(before, QSize(ui::kFirstWidth, ui::kFirstHeight));

  ui::OpenPaths(*p.session, {path}, false);
  Pump(200ms);  // layout requests and repaints
  EXPECT_EQ(p.window->size(), before);
  EXPECT_EQ(p.status->text(), name + " (1 events)");
  EXPECT_EQ(p.status->toolTip(), path);

  auto* label = dynamic_cast<ui::StatusLabel*>(p.status);
  ASSERT_NE(label, nullptr);
  const QString shown = label->Shown();
  EXPECT_TRUE(shown.startsWith("begin-")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("-end.mid (1 events)")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(kEllipsis)) << shown.toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
}

}  // namespace
}  // namespace tembro::uitest
