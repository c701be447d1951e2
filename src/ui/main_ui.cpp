#include "ui/main_ui.h"

#include <memory>
#include <utility>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "i18n/i18n.h"
#include "player/player.h"
#include "ui/export_row.h"
#include "ui/gui_thread.h"
#include "ui/lyrics_line.h"
#include "ui/open_file.h"
#include "ui/shaping_row.h"
#include "ui/view.h"

namespace tembro::ui {
namespace {

using play::State;

// The root of the content: owns the view, takes dropped files, and stops the
// handlers from reaching its widgets as soon as it starts going away.
class Content : public QWidget {
 public:
  Content(QWidget* window, player::Player& player)
      : runner(std::make_shared<GuiRunner>(this)),
        view(std::make_unique<View>(this)),
        window_(window),
        player_(player) {
    setAcceptDrops(true);
  }
  ~Content() override { runner->Detach(); }
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  bool Open(const QString& path) {
    if (auto loaded = LoadChosenFile(path, window_, player_)) {
      if (lyrics != nullptr) lyrics->SetWords(loaded->song);
      if (shaping != nullptr) shaping->Reset(loaded->song);
      if (exporter != nullptr) exporter->SetLoaded(loaded->path);
      view->ShowLoaded(*loaded);
      return true;
    }
    return false;
  }

  const std::shared_ptr<GuiRunner> runner;
  const std::unique_ptr<View> view;
  // Rows of the view, owned by this widget.
  LyricsLine* lyrics = nullptr;
  ShapingRow* shaping = nullptr;
  ExportRow* exporter = nullptr;

 protected:
  // Any local file is taken, so that a drop of the wrong kind can be
  // answered with a message instead of a bare refusal.
  void dragEnterEvent(QDragEnterEvent* e) override {
    const QList<QUrl> urls = e->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    const QList<QUrl> urls = e->mimeData()->urls();
    if (urls.isEmpty()) return;
    e->acceptProposedAction();
    if (urls.size() > 1) {
      ShowError(window_, QString::fromStdString(i18n::T("Drop one file at a time.")));
      return;
    }
    const QString path = urls.front().toLocalFile();
    if (!IsMidiFileName(path)) {
      const QString name = QString::fromStdString(BaseName(path.toStdString()));
      ShowError(window_,
                QString::fromStdString(i18n::T("Only .mid and .midi files can be opened: %s"))
                    .replace(QStringLiteral("%s"), name));
      return;
    }
    Open(path);
  }

 private:
  QWidget* window_;
  player::Player& player_;
};

}  // namespace

QWidget* BuildMainUI(QWidget* window, player::Player& player, QWidget* outputChoice) {
  auto* root = new Content(window, player);
  View& view = *root->view;

  view.onOpen = [window, root] {
    OpenFile(window, root, [root](const QString& path) { root->Open(path); });
  };
  view.onPlay = [&player] { player.Play(); };
  view.onPause = [&player] { player.Pause(); };
  view.onStop = [&player] { player.Stop(); };
  view.onLoop = [&player](bool on) { player.SetLoop(on); };
  view.onSeek = [&player](View::Duration t) { player.Seek(t); };
  view.readPlace = [&player] { return std::pair{player.Position(), player.Total()}; };

  if (outputChoice != nullptr) view.AddRow(outputChoice);
  root->lyrics = new LyricsLine;
  root->shaping = new ShapingRow;
  view.AddRow(root->lyrics);
  view.AddRow(root->shaping);
  root->exporter = new ExportRow(window);
  root->exporter->setObjectName(kExportRow);
  view.AddRow(root->exporter);
  // What the listener hears now: the same list, shaping, tempo and sound.
  root->exporter->makeJob = [&player] {
    render::Job job;
    job.events = player.Events();
    job.shaping = player.GetShaping();
    job.tempo = player.GetTempo();
    job.synth = player.RenderOptions();
    return job;
  };
  view.onPlaceShown = [lyrics = root->lyrics](View::Duration t) { lyrics->ShowAt(t); };
  root->shaping->onShaping = [&player](play::Shaping s) { player.SetShaping(s); };
  root->shaping->onTempo = [&player](int percent) { player.SetTempo(percent); };

  // The handler only touches widgets (never the player): Pause and Stop call
  // it with the sequencer's lock held.
  std::shared_ptr<GuiRunner> runner = root->runner;
  View* shown = &view;
  player.OnStateChanged = [runner, shown](State s) {
    runner->Run([shown, s] { shown->ShowState(s); });
  };
  return root;
}

bool OpenPath(QWidget* content, const QString& path) {
  auto* c = dynamic_cast<Content*>(content);
  return c != nullptr && c->Open(path);
}

}  // namespace tembro::ui
