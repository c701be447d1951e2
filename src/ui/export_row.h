#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QString>
#include <QWidget>

#include "platform/error.h"
#include "render/exporter.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tembro::ui {

class GuiRunner;

// Object names of the row's controls and its save dialog (for tests).
inline constexpr char kExportRow[] = "exportRow";
inline constexpr char kExportButton[] = "exportButton";
inline constexpr char kExportCancelButton[] = "exportCancelButton";
inline constexpr char kExportProgress[] = "exportProgress";
inline constexpr char kExportLabel[] = "exportLabel";
inline constexpr char kExportDialog[] = "exportDialog";

// The save dialog's name filters, in order, and the format each one writes.
// The texts are translated.
[[nodiscard]] QStringList ExportFilters();
[[nodiscard]] render::Format FormatOfFilter(int index);
// `path` with the extension of `format` appended when its file name has
// none ("song" -> "song.flac"); otherwise `path` as it is.
[[nodiscard]] QString WithExtension(const QString& path, render::Format format);

// The Export row: an "Export..." button that asks for a sound file in a save
// dialog, then renders the loaded piece into it on a thread of its own while
// the window stays usable (playback may go on), with a progress bar showing
// the time rendered and a Cancel button. One export at a time. A failure is
// shown in the error dialog over `window`; a cancelled or failed export
// leaves no file behind (render::Export). Going away cancels an export under
// way and waits for its thread.
class ExportRow : public QWidget {
 public:
  explicit ExportRow(QWidget* window, QWidget* parent = nullptr);
  ~ExportRow() override;
  ExportRow(const ExportRow&) = delete;
  ExportRow& operator=(const ExportRow&) = delete;

  // What to export, taken when an export starts; must be set before.
  std::function<render::Job()> makeJob;

  // A file was loaded (`path` as chosen): exporting is possible, and the
  // save dialog proposes its name in its folder.
  void SetLoaded(const QString& path);
  // Starts exporting to `path` in `format` (what choosing a file in the save
  // dialog does). Does nothing while an export is under way.
  void Start(const QString& path, render::Format format);
  bool Busy() const { return thread_.has_value(); }

 private:
  void openDialog();
  void showProgress();
  void finished(const platform::Error& err, const QString& path);
  void refresh();

  QWidget* window_;
  std::shared_ptr<GuiRunner> runner_;
  QPushButton* export_;
  QProgressBar* bar_;
  QLabel* label_;
  QPushButton* cancel_;
  QTimer* ticker_;
  QString loaded_;
  // Written by the export's thread, read by the ticker (nanoseconds).
  std::shared_ptr<std::atomic<int64_t>> done_;
  std::shared_ptr<std::atomic<int64_t>> total_;
  std::optional<std::jthread> thread_;
};

}  // namespace tembro::ui
