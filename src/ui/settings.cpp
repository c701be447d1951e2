/*
 * Keeps the player's remembered choices in an INI file through QSettings. Loading starts from a
 * default Settings and replaces a field when the stored value passes its check, so one bad entry
 * costs only itself. Saving first loads what is there and leaves the file alone when nothing would
 * change. The key names in write and in LoadSettings must stay the same, or a choice silently
 * falls back to its default.
 */
#include "ui/settings.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tembro::ui {
namespace {

// LoadSettings checks that this entry is present, not which number it holds.
constexpr int kFormat = 1;

void write(QSettings& q, const Settings& s) {
  // Old keys go first: an invalid windowSize writes no entry, and a size from an earlier save
  // would otherwise come back.
  q.clear();
  q.setValue("format", kFormat);
  q.setValue("files/lastFolder", s.lastFolder);
  if (s.windowSize.isValid()) q.setValue("window/size", s.windowSize);
  q.setValue("output/choice", s.output);
  q.setValue("sound/soundFont", s.soundFont);
  q.setValue("sound/volume", s.volume);
  q.setValue("sound/reverb", s.reverb);
  q.setValue("sound/chorus", s.chorus);
  q.setValue("play/loop", s.loop);
  q.setValue("window/channels", s.channels);
  q.setValue("play/repeatOne", s.repeatOne);
  q.setValue("play/folder", s.folder);
  q.setValue("queue/files", s.queue);
  q.setValue("queue/current", s.queueCurrent);
}

}  // namespace

QString SettingsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/tembro/settings.ini");
}

Settings LoadSettings(const QString& path, QString* problem) {
  problem->clear();
  Settings s;
  const QFileInfo info(path);
  if (!info.exists()) return s;
  if (!info.isFile() || !info.isReadable()) {
    *problem = QStringLiteral("cannot read the settings file %1").arg(path);
    return s;
  }
  QSettings q(path, QSettings::IniFormat);
  // Every file this program writes says its format first.
  if (q.status() != QSettings::NoError || (info.size() > 0 && !q.contains("format"))) {
    *problem = QStringLiteral("the settings file %1 is damaged; using the defaults").arg(path);
    return s;
  }
  const auto text = [&q](const char* key, QString& out) {
    const QVariant v = q.value(key);
    if (v.isValid() && v.canConvert<QString>()) out = v.toString();
  };
  // Just the exact words count; a stored "1" or "yes" leaves the default.
  const auto flag = [&q](const char* key, bool& out) {
    const QString v = q.value(key).toString();
    if (v == QLatin1String("true")) out = true;
    if (v == QLatin1String("false")) out = false;
  };
  // Going through the text lets toInt report failure in `ok`. With the range 0 to 200, a stored
  // "250" or "loud" leaves the volume at 100.
  const auto number = [&q](const char* key, int& out, int low, int high) {
    bool ok = false;
    const int v = q.value(key).toString().toInt(&ok);
    if (ok && v >= low && v <= high) out = v;
  };
  text("files/lastFolder", s.lastFolder);
  const QSize size = q.value("window/size").toSize();
  // A missing entry gives an invalid QSize, which fails here too and leaves the usual size.
  if (size.isValid() && size.width() <= 10000 && size.height() <= 10000) s.windowSize = size;
  text("output/choice", s.output);
  text("sound/soundFont", s.soundFont);
  number("sound/volume", s.volume, 0, 200);
  flag("sound/reverb", s.reverb);
  flag("sound/chorus", s.chorus);
  flag("play/loop", s.loop);
  flag("window/channels", s.channels);
  flag("play/repeatOne", s.repeatOne);
  flag("play/folder", s.folder);
  const QVariant queue = q.value("queue/files");
  if (queue.isValid()) s.queue = queue.toStringList();
  // The upper bound comes from the queue, so the queue is read first. Three pieces allow 0 to 2;
  // an empty queue allows just 0.
  number("queue/current", s.queueCurrent, 0,
         std::max<int>(0, static_cast<int>(s.queue.size()) - 1));
  return s;
}

bool SaveSettings(const QString& path, const Settings& s, QString* problem) {
  problem->clear();
  if (QFileInfo::exists(path)) {
    QString damaged;
    // A damaged file loads as the defaults and may so equal `s`; the second test makes sure it is
    // still rewritten.
    if (LoadSettings(path, &damaged) == s && damaged.isEmpty()) return true;
  } else if (s == Settings{}) {
    return true;
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    *problem = QStringLiteral("cannot make the folder of %1").arg(path);
    return false;
  }
  QSettings q(path, QSettings::IniFormat);
  write(q, s);
  // Writes now, so that the status below covers the write itself and not just the opening.
  q.sync();
  if (q.status() != QSettings::NoError) {
    *problem = QStringLiteral("cannot write the settings file %1").arg(path);
    return false;
  }
  return true;
}

}  // namespace tembro::ui
