// Draws Tembro's icon: a white pair of beamed notes on a rounded square with
// a violet-to-blue gradient. Usage: render_icon SIZE OUTPUT.png
// SIZE is the width and height in pixels (16 to 4096); the PNG is 8-bit RGBA.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

namespace {

// The note drawn in a 100 x 100 design space.
QPainterPath notePath() {
  QPainterPath heads;
  for (const QPointF centre : {QPointF(33.5, 71.0), QPointF(66.5, 63.0)}) {
    QPainterPath head;
    head.addEllipse(QPointF(0, 0), 10.5, 7.6);
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.rotate(-22);
    heads.addPath(t.map(head));
  }

  // Stems rise from the right side of each head to the beam.
  QPainterPath stems;
  stems.addRect(QRectF(39.2, 27.0, 5.2, 43.0));
  stems.addRect(QRectF(72.2, 19.0, 5.2, 43.0));

  // The beam slopes up to the right, following the heads.
  QPainterPath beam;
  beam.moveTo(39.2, 24.0);
  beam.lineTo(77.4, 15.0);
  beam.lineTo(77.4, 27.0);
  beam.lineTo(39.2, 36.0);
  beam.closeSubpath();

  return heads.united(stems).united(beam).simplified();
}

QImage render(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 100.0, size / 100.0);

  // Rounded square with a diagonal gradient.
  const QRectF square(4, 4, 92, 92);
  QLinearGradient bg(square.topLeft(), square.bottomRight());
  bg.setColorAt(0.0, QColor(0x7B, 0x5C, 0xF0));
  bg.setColorAt(1.0, QColor(0x1C, 0x6C, 0xC8));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(square, 21, 21);

  // A soft light from the top left.
  QRadialGradient glow(QPointF(28, 20), 70);
  glow.setColorAt(0.0, QColor(255, 255, 255, 70));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setBrush(glow);
  p.drawRoundedRect(square, 21, 21);

  const QPainterPath note = notePath();
  p.setBrush(QColor(10, 20, 60, 70));
  p.drawPath(note.translated(1.2, 2.0));
  p.setBrush(QColor(0xFF, 0xFF, 0xFF));
  p.drawPath(note);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long size = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || size < 16 || size > 4096) {
    std::fprintf(stderr, "render_icon: size must be a whole number from 16 to 4096, not %s\n",
                 argv[1]);
    return 2;
  }
  // Only paths are drawn on an image (no text), so no application object and
  // no display are needed.
  const QImage image = render(static_cast<int>(size));
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "render_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
