#include "ui/open_file.h"

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <fmt/format.h>

#include "player/player.h"
#include "ui/status_label.h"

namespace tembro::ui {

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return std::string(path.substr(start));
}

QString CapitalizeFirst(const QString& text) {
  if (text.isEmpty()) return text;
  // A character outside the basic plane takes two code units.
  const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return text.left(first).toUpper() + text.mid(first);
}

void ShowError(QWidget* window, const QString& message) {
  // The title and the button are the toolkit's, in the toolkit's language.
  auto* box =
      new QMessageBox(QMessageBox::Critical, QCoreApplication::translate("QMessageBox", "Error"),
                      CapitalizeFirst(message), QMessageBox::Ok, window);
  box->setObjectName(kErrorDialog);
  box->setTextFormat(Qt::PlainText);  // a file name is never markup
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

bool IsMidiFileName(const QString& path) {
  return path.endsWith(QStringLiteral(".mid"), Qt::CaseInsensitive) ||
         path.endsWith(QStringLiteral(".kar"), Qt::CaseInsensitive) ||
         path.endsWith(QStringLiteral(".rmi"), Qt::CaseInsensitive) ||
         path.endsWith(QStringLiteral(".midi"), Qt::CaseInsensitive);
}

LoadedFile DescribeLoaded(const player::Player::Loaded& loaded) {
  const std::size_t count = loaded.events;
  return LoadedFile{
      QString::fromStdString(fmt::format("{} ({} events)", BaseName(loaded.path), count)),
      QString::fromStdString(BaseName(loaded.path)),
      QString::fromStdString(fmt::format(" ({} events)", count)),
      QFile::decodeName(loaded.path.c_str()),
      loaded.total,
      loaded.song};
}

void OpenFile(QWidget* window, QObject* context, const QString& folder,
              std::function<void(const QStringList&)> chosen) {
  auto* dialog = new QFileDialog(window);
  dialog->setObjectName(kOpenDialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  if (!folder.isEmpty()) dialog->setDirectory(folder);
  // Qt's own dialog: platform dialogs (GTK, portals) match name patterns
  // case-sensitively and would hide SONG.MID.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilter(QStringLiteral("*.mid *.midi *.kar *.rmi"));
  // The extension matches in any letter case (SONG.MID, Tune.Midi).
  dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);

  // A choice made after the context is gone reaches nothing.
  QObject::connect(dialog, &QFileDialog::filesSelected, context,
                   [chosen = std::move(chosen)](const QStringList& files) {
                     if (!files.isEmpty() && chosen) chosen(files);
                   });
  dialog->open();
}

}  // namespace tembro::ui
