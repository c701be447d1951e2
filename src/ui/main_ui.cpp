/*
 * Assembles the content of the main window and ties it to the session. What the user does travels
 * from the view and the rows through callbacks into the session or, for transpose, mutes and
 * tempo, straight into the player. State comes back as snapshots to Content::Show and as loaded
 * pieces to Content::ShowLoaded, which hand it to the rows. Remembered settings go in and out
 * through the same Content object. The callbacks hold the session by reference and the rows by
 * plain pointer, so they are valid only while those live.
 */
#include "ui/main_ui.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "i18n/i18n.h"
#include "player/player.h"
#include "player/session.h"
#include "ui/channel_panel.h"
#include "ui/export_row.h"
#include "ui/file_facts.h"
#include "ui/gui_thread.h"
#include "ui/lyrics_line.h"
#include "ui/open_file.h"
#include "ui/queue_row.h"
#include "ui/shaping_row.h"
#include "ui/sound_row.h"
#include "ui/view.h"

namespace tembro::ui {
namespace {

using play::State;

// The root of the content: owns the view, shows the session's snapshot and
// the piece it loaded, takes dropped files, and stops the handlers from
// reaching its widgets as soon as it starts going away.
class Content : public QWidget {
 public:
  Content(QWidget* window, player::Session& session)
      : runner(std::make_shared<GuiRunner>(this)),
        view(std::make_unique<View>(this)),
        window_(window),
        session_(session) {
    setAcceptDrops(true);
  }
  ~Content() override {
    // This body runs before the members and the child widgets are destroyed, so the listeners are
    // gone before the rows they point to.
    listening.clear();
    runner->Detach();
  }
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  // Shows what the session says now.
  void Show(const player::Snapshot& s) {
    // The rows are filled in by BuildMainUI after construction, hence the null checks here and in
    // ShowLoaded.
    if (queueRow != nullptr) {
      // No current piece is passed on as -1, as the row takes a plain int.
      queueRow->Show(s.queue, s.current ? static_cast<int>(*s.current) : -1);
      queueRow->SetRepeatOne(s.repeatOne);
      queueRow->SetFolder(s.folder);
    }
    view->SetLoop(s.loop);
    // shownQueue_ starts false, so the first snapshot always reaches the view, even one without
    // neighbours that equals the initial values of the other two flags.
    if (!shownQueue_ || s.hasPrevious != shownPrevious_ || s.hasNext != shownNext_) {
      shownQueue_ = true;
      shownPrevious_ = s.hasPrevious;
      shownNext_ = s.hasNext;
      view->ShowQueue(s.hasPrevious, s.hasNext);
    }
    if (sound != nullptr) {
      sound->SetVolume(s.volume);
      sound->SetReverb(s.reverb);
      sound->SetChorus(s.chorus);
      // An empty name is remembered but not shown. The row keeps its text, and the former
      // SoundFont counts as a change when it comes back.
      if (s.soundFont != shownSoundFont_) {
        shownSoundFont_ = s.soundFont;
        if (!s.soundFont.empty()) sound->ShowSoundFont(QFile::decodeName(s.soundFont.c_str()));
      }
    }
    // Stopped is the starting value, so a first snapshot that says Stopped makes no call to
    // ShowState.
    if (s.state != shownState_) {
      shownState_ = s.state;
      if (channels != nullptr) channels->SetPlaying(s.state == State::Playing);
      view->ShowState(s.state);
    }
    // Only a difference counts: several steps of the counter between two snapshots give one
    // refresh.
    if (s.seeks != shownSeeks_) {
      shownSeeks_ = s.seeks;
      view->RefreshPlace();
    }
  }

  // The piece the session loaded, in every row.
  void ShowLoaded(const player::Player::Loaded& loaded) {
    const QString qpath = QFile::decodeName(loaded.path.c_str());
    // For /music/a.mid this is /music, which is handed to the next open dialog.
    lastFolder_ = QFileInfo(qpath).absolutePath();
    if (lyrics != nullptr) lyrics->SetWords(loaded.song);
    if (facts != nullptr) {
      facts->SetSong(loaded.song);
      facts->SetTempoPercent(session_.GetPlayer().GetTempo());
    }
    if (shaping != nullptr) shaping->Reset();
    if (channels != nullptr) channels->Reset(loaded.song, loaded.timeline);
    if (exporter != nullptr) exporter->SetLoaded(qpath);
    view->ShowLoaded(DescribeLoaded(loaded));
  }

  // Needs the shaping, channel and sound rows in place, as BuildMainUI leaves them; they are used
  // without a null check.
  void Apply(const Settings& s, bool withQueue) {
    lastFolder_ = s.lastFolder;
    shaping->SetChannelsShown(s.channels);
    channels->SetWanted(s.channels);
    session_.SetLoop(s.loop);
    session_.SetRepeatOne(s.repeatOne);
    session_.SetFolder(s.folder);
    session_.SetVolume(s.volume);
    session_.SetReverb(s.reverb);
    session_.SetChorus(s.chorus);
    sound->SetFolder(QFileInfo(s.soundFont).absolutePath());
    // Settings without a SoundFont leave the session's own choice alone.
    if (!s.soundFont.isEmpty())
      session_.ChangeSoundFont(QFile::encodeName(s.soundFont).toStdString());
    if (!withQueue || s.queue.isEmpty()) return;
    // A negative saved index is passed to Restore as 0; cast straight to size_t, -1 would become a
    // huge index.
    std::vector<std::string> list;
    for (const QString& path : s.queue) list.push_back(QFile::encodeName(path).toStdString());
    (void)session_.Restore(list, s.queueCurrent < 0 ? 0 : static_cast<std::size_t>(s.queueCurrent));
    // Loading moved it to the piece's folder; the remembered one stands.
    if (!s.lastFolder.isEmpty()) lastFolder_ = s.lastFolder;
  }

  // Taken from the session's snapshot, except for the last folder and whether the channels are
  // shown, which are kept on this side.
  void Read(Settings* s) const {
    const player::Snapshot& now = session_.Now();
    s->lastFolder = lastFolder_;
    s->loop = now.loop;
    s->channels = shaping->ChannelsShown();
    s->repeatOne = now.repeatOne;
    s->folder = now.folder;
    s->volume = now.volume;
    s->reverb = now.reverb;
    s->chorus = now.chorus;
    s->soundFont = QFile::decodeName(now.soundFont.c_str());
    s->queue.clear();
    for (const std::string& p : now.queue) s->queue.push_back(QFile::decodeName(p.c_str()));
    // No current piece is stored as 0. For an empty queue the value has no effect, since Apply
    // returns before using it.
    s->queueCurrent = now.current ? static_cast<int>(*now.current) : 0;
  }

  // The folder of the last file opened ("" before any).
  QString LastFolder() const { return lastFolder_; }

  // Shared because the SoundFont listener, called on the player's thread, holds it too and may
  // keep it past the life of this widget. That is why the destructor detaches it.
  const std::shared_ptr<GuiRunner> runner;
  const std::unique_ptr<View> view;
  // The player's and the session's listeners, held for the content's life.
  std::vector<platform::Subscription> listening;
  // Rows of the view, owned by this widget.
  LyricsLine* lyrics = nullptr;
  FileFacts* facts = nullptr;
  ShapingRow* shaping = nullptr;
  ChannelPanel* channels = nullptr;
  ExportRow* exporter = nullptr;
  QueueRow* queueRow = nullptr;
  SoundRow* sound = nullptr;

 protected:
  // Any local file is taken, so that a drop of the wrong kind can be
  // answered with a message instead of a bare refusal.
  void dragEnterEvent(QDragEnterEvent* e) override {
    const QList<QUrl> urls = e->mimeData()->urls();
    // Only the first URL is looked at; dropEvent sorts all of them.
    if (!urls.isEmpty() && urls.front().isLocalFile()) e->acceptProposedAction();
  }
  // The MIDI files of a drop form the queue; a file of another kind is
  // named in an error, the others still open.
  void dropEvent(QDropEvent* e) override {
    const QList<QUrl> urls = e->mimeData()->urls();
    if (urls.isEmpty()) return;
    e->acceptProposedAction();
    QStringList midi;
    QString other;
    for (const QUrl& url : urls) {
      const QString path = url.toLocalFile();
      if (IsMidiFileName(path)) {
        midi.push_back(path);
      } else if (other.isEmpty()) {
        // Only the first file of another kind is kept, so a drop of ten pictures gives one
        // message.
        other = path;
      }
    }
    if (!other.isEmpty()) {
      const QString name = QString::fromStdString(BaseName(other.toStdString()));
      // The name is put in by a text replacement, not by a printf format, so percent signs in a
      // file name do no harm.
      ShowError(window_,
                QString::fromStdString(i18n::T("Only .mid and .midi files can be opened: %s"))
                    .replace(QStringLiteral("%s"), name));
    }
    // One file is loaded without playing, two or more start to play. The open dialog follows the
    // same rule.
    if (!midi.isEmpty()) OpenPaths(session_, midi, midi.size() > 1);
  }

 private:
  QWidget* window_;
  player::Session& session_;
  QString lastFolder_;
  // What the view shows already: it is told only what changed.
  State shownState_ = State::Stopped;
  std::uint64_t shownSeeks_ = 0;
  bool shownQueue_ = false;
  bool shownPrevious_ = false;
  bool shownNext_ = false;
  std::string shownSoundFont_;
};

}  // namespace

QWidget* BuildMainUI(QWidget* window, player::Session& session, QWidget* outputChoice) {
  player::Player& player = session.GetPlayer();
  auto* root = new Content(window, session);
  View& view = *root->view;

  view.onOpen = [window, root, &session] {
    OpenFile(window, root, root->LastFolder(),
             [&session](const QStringList& paths) { OpenPaths(session, paths, paths.size() > 1); });
  };
  view.onPrevious = [&session] { session.Previous(); };
  view.onNext = [&session] { session.Next(); };
  view.onPlay = [&session] { session.Play(); };
  view.onPause = [&session] { session.Pause(); };
  view.onStop = [&session] { session.Stop(); };
  view.onLoop = [&session](bool on) { session.SetLoop(on); };
  view.onSeek = [&session](View::Duration t) { session.Seek(t); };
  // Read from the player at each call, as Show hands no position to the view.
  view.readPlace = [&player] { return std::pair{player.Position(), player.Total()}; };

  if (outputChoice != nullptr) view.AddRow(outputChoice);
  root->facts = new FileFacts;
  view.AddRow(root->facts);
  root->lyrics = new LyricsLine;
  root->shaping = new ShapingRow;
  root->channels = new ChannelPanel;
  root->queueRow = new QueueRow;
  root->sound = new SoundRow;
  view.AddRow(root->lyrics);
  view.AddRow(root->shaping);
  view.AddRow(root->channels, 1);
  view.AddRow(root->sound);
  view.AddRow(root->queueRow);
  SoundRow* sound = root->sound;
  sound->onSoundFont = [&session](const QString& path) {
    session.ChangeSoundFont(QFile::encodeName(path).toStdString());
  };
  sound->onVolume = [&session](int percent) { session.SetVolume(percent); };
  sound->onReverb = [&session](bool on) { session.SetReverb(on); };
  sound->onChorus = [&session](bool on) { session.SetChorus(on); };
  root->queueRow->onActivate = [&session](int i) {
    // A negative row is dropped before the cast, which would turn -1 into a huge index. Move and
    // remove below do the same.
    if (i >= 0) session.Go(static_cast<std::size_t>(i), true);
  };
  root->queueRow->onMove = [&session](int from, int to) {
    if (from >= 0 && to >= 0)
      session.Move(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
  };
  root->queueRow->onRemove = [&session](int i) {
    if (i >= 0) session.Remove(static_cast<std::size_t>(i));
  };
  root->queueRow->onRepeatOne = [&session](bool on) { session.SetRepeatOne(on); };
  root->queueRow->onFolder = [&session](bool on) { session.SetFolder(on); };
  root->exporter = new ExportRow(window);
  root->exporter->setObjectName(kExportRow);
  // On the line of the queue's choices: the window keeps its height.
  root->queueRow->AddToChoices(root->exporter);
  // What the listener hears now: the same list, shaping, tempo and sound.
  root->exporter->makeJob = [&player] {
    // Put together anew at each call, so a tempo or shaping changed after this wiring is in the
    // job.
    render::Job job;
    job.events = player.Events();
    job.shaping = player.GetShaping();
    job.tempo = player.GetTempo();
    job.synth = player.RenderOptions();
    return job;
  };
  ChannelPanel* channels = root->channels;
  // One time drives the words, the facts and the channels, so the three stay in step.
  view.onPlaceShown = [lyrics = root->lyrics, facts = root->facts, channels](View::Duration t) {
    lyrics->ShowAt(t);
    facts->ShowAt(t);
    channels->ShowAt(t);
  };
  root->shaping->onTranspose = [&player](int semitones) {
    // The whole shaping is read, one field changed and the whole written back, so the muted and
    // solo channels survive a transpose. The channel handler below keeps the transpose in the same
    // way.
    play::Shaping s = player.GetShaping();
    s.Transpose = semitones;
    player.SetShaping(s);
  };
  root->shaping->onChannelsShown = [channels](bool shown) { channels->SetWanted(shown); };
  channels->onChannels = [&player](uint16_t muted, uint16_t solo) {
    play::Shaping s = player.GetShaping();
    s.Muted = muted;
    s.Solo = solo;
    player.SetShaping(s);
  };
  // The facts row is given each new tempo here, and the player's tempo once more by ShowLoaded
  // when a piece arrives.
  root->shaping->onTempo = [&player, facts = root->facts](int percent) {
    player.SetTempo(percent);
    facts->SetTempoPercent(percent);
  };

  // The session tells on the GUI thread; a SoundFont that cannot be loaded
  // is told by the player, on its own thread.
  root->listening.push_back(
      session.OnChanged([root](const player::Snapshot& s) { root->Show(s); }));
  root->listening.push_back(
      session.OnLoaded([root](const player::Player::Loaded& loaded) { root->ShowLoaded(loaded); }));
  root->listening.push_back(
      session.OnLoadFailed([window](const std::string&, const platform::Error& error) {
        ShowError(window, QString::fromStdString(error.Text()));
      }));
  // Captured by value in place of root: the handler runs off the GUI thread, where widgets must
  // not be touched, so it only prepares text and leaves the dialog to the runner.
  std::shared_ptr<GuiRunner> runner = root->runner;
  root->listening.push_back(
      player.OnSoundFont([runner, window](const std::string& path, const std::string& error) {
        // An empty text means that the SoundFont was loaded.
        if (error.empty()) return;
        // Both texts are copied before Run, because the references end with this call while the
        // dialog may come later.
        const QString qpath = QFile::decodeName(path.c_str());
        const QString why = QString::fromStdString(error);
        runner->Run([window, qpath, why] {
          // The path is put in before the reason is appended, so a "%s" within the reason is not
          // replaced.
          ShowError(window, QString::fromStdString(i18n::T("Cannot load the SoundFont %s: "))
                                    .replace(QStringLiteral("%s"), qpath) +
                                why);
        });
      }));
  // The listeners tell only of later changes, so the present state is shown once by hand.
  root->Show(session.Now());
  return root;
}

void ApplySettings(QWidget* content, const Settings& s, bool queue) {
  // Content is known only in this file, so callers hold a plain QWidget. Null or a widget of
  // another type fails the cast and nothing happens; ReadSettings then leaves its settings as they
  // were.
  if (auto* c = dynamic_cast<Content*>(content)) c->Apply(s, queue);
}

void ReadSettings(QWidget* content, Settings* s) {
  if (auto* c = dynamic_cast<Content*>(content)) c->Read(s);
}

// The dialog, dropped files and the MPRIS OpenUri call all pass through here. The names become
// bytes in the encoding of local file names, and whether one can be read is left to the session.
bool OpenPaths(player::Session& session, const QStringList& paths, bool play) {
  std::vector<std::string> list;
  for (const QString& p : paths) list.push_back(QFile::encodeName(p).toStdString());
  return session.Open(std::move(list), play);
}

}  // namespace tembro::ui
