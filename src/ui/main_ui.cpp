#include "ui/main_ui.h"

#include <memory>
#include <utility>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "i18n/i18n.h"
#include "play/sequencer.h"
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
  Content(QWidget* window, play::Sequencer& seq)
      : runner(std::make_shared<GuiRunner>(this)),
        view(std::make_unique<View>(this)),
        window_(window),
        seq_(seq) {
    setAcceptDrops(true);
  }
  ~Content() override { runner->Detach(); }
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  void Open(const QString& path) {
    if (auto loaded = LoadChosenFile(path, window_, seq_)) {
      if (lyrics != nullptr) lyrics->SetWords(loaded->song);
      if (shaping != nullptr) shaping->Reset(loaded->song);
      view->ShowLoaded(*loaded);
    }
  }

  const std::shared_ptr<GuiRunner> runner;
  const std::unique_ptr<View> view;
  // Rows of the view, owned by this widget.
  LyricsLine* lyrics = nullptr;
  ShapingRow* shaping = nullptr;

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
  play::Sequencer& seq_;
};

}  // namespace

QWidget* BuildMainUI(QWidget* window, play::Sequencer& seq, QWidget* outputChoice) {
  auto* root = new Content(window, seq);
  View& view = *root->view;

  view.onOpen = [window, root] {
    OpenFile(window, root, [root](const QString& path) { root->Open(path); });
  };
  view.onPlay = [&seq] { seq.Play(); };
  view.onPause = [&seq] { seq.Pause(); };
  view.onStop = [&seq] { seq.Stop(); };
  view.onLoop = [&seq](bool on) { seq.SetLoop(on); };
  view.onSeek = [&seq](View::Duration t) { seq.Seek(t); };
  view.readPlace = [&seq] { return std::pair{seq.Position(), seq.Total()}; };

  if (outputChoice != nullptr) view.AddRow(outputChoice);
  root->lyrics = new LyricsLine;
  root->shaping = new ShapingRow;
  view.AddRow(root->lyrics);
  view.AddRow(root->shaping);
  view.onPlaceShown = [lyrics = root->lyrics](View::Duration t) { lyrics->ShowAt(t); };
  root->shaping->onShaping = [&seq](play::Shaping s) { seq.SetShaping(s); };
  root->shaping->onTempo = [&seq](int percent) { seq.SetTempo(percent); };

  // The handler only touches widgets (never the sequencer): Pause and Stop
  // call it with the sequencer's lock held.
  std::shared_ptr<GuiRunner> runner = root->runner;
  View* shown = &view;
  seq.OnStateChanged = [runner, shown](State s) {
    runner->Run([shown, s] { shown->ShowState(s); });
  };
  return root;
}

void OpenPath(QWidget* content, const QString& path) {
  if (auto* c = dynamic_cast<Content*>(content)) c->Open(path);
}

}  // namespace tembro::ui
