#include "ui/open_file.h"

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <fmt/format.h>

#include "midi/reader.h"
#include "sequencer/sequencer.h"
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

namespace {

void showError(QWidget* window, const QString& message) {
  // The title and the button are the toolkit's, in the toolkit's language.
  auto* box =
      new QMessageBox(QMessageBox::Critical, QCoreApplication::translate("QMessageBox", "Error"),
                      CapitalizeFirst(message), QMessageBox::Ok, window);
  box->setObjectName(kErrorDialog);
  box->setTextFormat(Qt::PlainText);  // a file name is never markup
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

void LoadChosenFile(const QString& path, QWidget* window, sequencer::Sequencer& seq, QLabel* status,
                    QPushButton* play, QProgressBar* bar) {
  const std::string localPath = QFile::encodeName(path).toStdString();
  platform::Result<midi::FileInfo> info = midi::ReadFile(localPath);
  if (!info) {
    showError(window, QString::fromStdString(info.error().Text()));
    return;
  }
  midi::EventList events = info->Events;
  if (!events) events = std::make_shared<const std::vector<midi::Event>>();
  const std::size_t count = events->size();

  seq.Stop();
  seq.SetEvents(std::move(events));
  ShowLoadedFile(status, QString::fromStdString(BaseName(localPath)),
                 QString::fromStdString(fmt::format(" ({} events)", count)), path);
  play->setEnabled(true);
  bar->setValue(0);
}

void OpenFile(QWidget* window, sequencer::Sequencer& seq, QLabel* status, QPushButton* play,
              QProgressBar* bar) {
  auto* dialog = new QFileDialog(window);
  dialog->setObjectName(kOpenDialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // Qt's own dialog: platform dialogs (GTK, portals) match name patterns
  // case-sensitively and would hide SONG.MID.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilter(QStringLiteral("*.mid *.midi"));
  // The extension matches in any letter case (SONG.MID, Tune.Midi).
  dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);

  // The status label is the context: the widgets of the content go together,
  // so a choice made after they are gone reaches nothing.
  QObject::connect(dialog, &QFileDialog::fileSelected, status,
                   [window, &seq, status, play, bar](const QString& file) {
                     if (file.isEmpty()) return;
                     LoadChosenFile(file, window, seq, status, play, bar);
                   });
  dialog->open();
}

}  // namespace tembro::ui
