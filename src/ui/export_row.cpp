/*
 * Saves the loaded piece to a sound file without blocking the window. The button opens a save
 * dialog, whose choice goes to Start; that takes a job and hands it to a new thread. The thread
 * reports through two shared counters, which a timer on the GUI thread turns into the bar and
 * label, and at the end it queues finished through the GuiRunner. An export counts as under way
 * from the moment thread_ is filled until finished joins and clears it, and refresh derives the
 * controls from that.
 */
#include "ui/export_row.h"

#include <algorithm>
#include <string>
#include <utility>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "i18n/i18n.h"
#include "platform/thread_name.h"
#include "ui/gui_thread.h"
#include "ui/open_file.h"
#include "ui/text.h"
#include "ui/view.h"

namespace tembro::ui {

namespace {

// How often the progress bar follows the export (per second).
constexpr int kProgressHz = 10;
constexpr int kBarScale = 1000;

}  // namespace

QStringList ExportFilters() {
  return {Text("WAV, 16-bit (*.wav)"), Text("WAV, 32-bit float (*.wav)"), Text("FLAC (*.flac)"),
          Text("Ogg Vorbis (*.ogg)")};
}

// The order must match ExportFilters. A filter that is not found comes in as -1 and, like 0, gives
// 16-bit WAV.
render::Format FormatOfFilter(int index) {
  switch (index) {
    case 1:
      return render::Format::WavFloat;
    case 2:
      return render::Format::Flac;
    case 3:
      return render::Format::Ogg;
    default:
      return render::Format::Wav16;
  }
}

// Any suffix counts, not just that of a sound format: "take.2" already has the suffix "2" and
// stays as it is.
QString WithExtension(const QString& path, render::Format format) {
  if (!QFileInfo(path).suffix().isEmpty()) return path;
  return path + QLatin1Char('.') + QString::fromStdString(std::string(render::ExtensionOf(format)));
}

ExportRow::ExportRow(QWidget* window, QWidget* parent)
    : QWidget(parent),
      window_(window),
      runner_(std::make_shared<GuiRunner>(this)),
      export_(new QPushButton(Text("Export..."))),
      bar_(new QProgressBar),
      label_(new QLabel),
      cancel_(new QPushButton(Text("Cancel"))),
      ticker_(new QTimer(this)),
      done_(std::make_shared<std::atomic<int64_t>>(0)),
      total_(std::make_shared<std::atomic<int64_t>>(0)) {
  export_->setObjectName(kExportButton);
  export_->setToolTip(Text("Save the piece as you hear it to a sound file"));
  cancel_->setObjectName(kExportCancelButton);
  bar_->setObjectName(kExportProgress);
  bar_->setRange(0, kBarScale);
  bar_->setTextVisible(false);
  label_->setObjectName(kExportLabel);
  // A long file name in the label must not widen the window.
  label_->setMinimumWidth(1);
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(export_);
  row->addWidget(bar_, 1);
  row->addWidget(label_);
  row->addWidget(cancel_);
  ticker_->setInterval(1000 / kProgressHz);
  QObject::connect(ticker_, &QTimer::timeout, this, [this] { showProgress(); });
  QObject::connect(export_, &QPushButton::clicked, this, [this] { openDialog(); });
  // The stop is only requested; the row stays busy until the thread ends and finished runs.
  // Disabling the button also tells showProgress to leave the text set here alone.
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    if (!thread_) return;
    thread_->request_stop();
    cancel_->setEnabled(false);
    label_->setText(Text("Cancelling..."));
  });
  refresh();
}

ExportRow::~ExportRow() {
  // Detaching comes first, so the thread's result is dropped instead of reaching a row being
  // destroyed. The join then waits for the rendering to end; the thread holds `this`, but uses it
  // only in the work it gives to the runner.
  runner_->Detach();
  if (thread_) {
    thread_->request_stop();
    thread_->join();
  }
}

void ExportRow::SetLoaded(const QString& path) {
  loaded_ = path;
  refresh();
}

void ExportRow::refresh() {
  const bool busy = Busy();
  export_->setEnabled(!busy && !loaded_.isEmpty());
  bar_->setVisible(busy);
  cancel_->setVisible(busy);
  cancel_->setEnabled(busy);
  if (busy)
    ticker_->start();
  else
    ticker_->stop();
}

void ExportRow::openDialog() {
  auto* dialog = new QFileDialog(window_);
  dialog->setObjectName(kExportDialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setWindowTitle(Text("Export"));
  const QStringList filters = ExportFilters();
  dialog->setNameFilters(filters);
  // The dialog adds the extension of the chosen kind when the name has none,
  // before it asks whether to replace an existing file.
  dialog->setDefaultSuffix(QStringLiteral("wav"));
  QObject::connect(
      dialog, &QFileDialog::filterSelected, dialog, [dialog, filters](const QString& filter) {
        const render::Format f = FormatOfFilter(static_cast<int>(filters.indexOf(filter)));
        dialog->setDefaultSuffix(QString::fromStdString(std::string(render::ExtensionOf(f))));
      });
  if (!loaded_.isEmpty()) {
    const QFileInfo midi(loaded_);
    dialog->setDirectory(midi.absolutePath());
    dialog->selectFile(midi.completeBaseName() + QStringLiteral(".wav"));
  }
  QObject::connect(
      dialog, &QFileDialog::fileSelected, this, [this, dialog, filters](const QString& file) {
        if (file.isEmpty()) return;
        const render::Format f =
            FormatOfFilter(static_cast<int>(filters.indexOf(dialog->selectedNameFilter())));
        Start(WithExtension(file, f), f);
      });
  // Returns at once; the choice arrives later through fileSelected, and the dialog deletes itself
  // when closed.
  dialog->open();
}

void ExportRow::Start(const QString& path, render::Format format) {
  if (Busy() || !makeJob) return;
  // The file it is made from stays: replacing it would lose the piece.
  const QFileInfo target(path);
  if (!loaded_.isEmpty() && render::WouldReplaceItsSource(QFile::encodeName(loaded_).toStdString(),
                                                          QFile::encodeName(path).toStdString())) {
    ShowError(window_, Text("Could not export to %1.").arg(target.fileName()) +
                           QStringLiteral("\n") +
                           Text("The sound file cannot replace the MIDI file it is made from."));
    return;
  }
  // Taken here on the caller's thread, so the new thread works on a job of its own.
  render::Job job = makeJob();
  // With the total at 0 showProgress returns early, which keeps the starting text until the first
  // report.
  done_->store(0);
  total_->store(0);
  label_->setText(Text("Starting the export..."));
  std::shared_ptr<GuiRunner> runner = runner_;
  auto done = done_;
  auto total = total_;
  const std::string local = QFile::encodeName(path).toStdString();
  thread_.emplace(
      [job = std::move(job), local, format, runner, done, total, this, path](std::stop_token stop) {
        platform::NameThisThread("tembro-export");
        const platform::Error err = render::Export(
            job, local, format,
            [&](render::Progress p) {
              done->store(p.done.count(), std::memory_order_relaxed);
              total->store(p.total.count(), std::memory_order_relaxed);
            },
            stop);
        // Dropped when the row is gone by then.
        runner->Run([this, err, path] { finished(err, path); });
      });
  // Busy is true only once thread_ is filled, so this must follow the emplace.
  refresh();
}

void ExportRow::showProgress() {
  const auto done = std::chrono::nanoseconds(done_->load(std::memory_order_relaxed));
  const auto total = std::chrono::nanoseconds(total_->load(std::memory_order_relaxed));
  if (total.count() <= 0 || !cancel_->isEnabled()) return;
  // Dividing the total first gives the time per step: for 200 s it is 200,000,000 ns, so 50 s done
  // gives 250, a quarter of the bar. The lower bound of 1 prevents a division by zero for totals
  // under 1000 ns, and the upper bound catches a quotient that the rounded-down step pushes past
  // the end.
  bar_->setValue(static_cast<int>(std::min<int64_t>(
      kBarScale, done.count() / std::max<int64_t>(1, total.count() / kBarScale))));
  label_->setText(Text("Exporting: %1 of %2").arg(FormatTime(done), FormatTime(total)));
}

void ExportRow::finished(const platform::Error& err, const QString& path) {
  if (thread_) {
    // Queuing this call is the last thing the thread does, so the join is short. thread_ has to be
    // empty before refresh, or the row would still look busy.
    thread_->join();
    thread_.reset();
  }
  refresh();
  const QString name = QString::fromStdString(BaseName(QFile::encodeName(path).toStdString()));
  // The error decides, not the Cancel button: a request that comes too late still ends as a
  // finished export.
  if (!err) {
    label_->setText(Text("Exported to %1").arg(name));
  } else if (platform::Is(err, render::ErrCancelled())) {
    label_->setText(Text("Export cancelled"));
  } else {
    label_->setText(Text("Export failed"));
    ShowError(window_, Text("Could not export to %1.").arg(name) + QStringLiteral("\n") +
                           QString::fromStdString(err.Text()));
  }
}

}  // namespace tembro::ui
