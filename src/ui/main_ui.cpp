#include "ui/main_ui.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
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
#include "load/channel_timeline.h"
#include "player/play_queue.h"
#include "player/player.h"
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

// The root of the content: owns the view and the play queue, takes dropped
// files, and stops the handlers from reaching its widgets as soon as it
// starts going away.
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

  // Opens `paths` as the new queue: the first that loads plays (when `play`)
  // or waits at its start; those before it that cannot be read are reported
  // and left out. When none loads, the queue and the player keep what they
  // had. A single file goes on with the rest of its folder when asked.
  bool OpenList(const QStringList& paths, bool play) {
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(QFile::encodeName(p).toStdString());
    while (!list.empty() && !load(list.front())) list.erase(list.begin());
    if (list.empty()) return false;
    if (list.size() == 1 && queueRow != nullptr && queueRow->Folder()) {
      const std::vector<std::string> rest = RestOfFolder(list.front());
      list.insert(list.end(), rest.begin(), rest.end());
    }
    queue.Set(std::move(list));
    currentGone_ = false;
    if (play) player_.Play();
    showQueue();
    return true;
  }

  // The piece `i` of the queue, played when `play`. One that cannot be read
  // is reported and passed over, in the direction of `step` (+1 or -1),
  // until one loads (each tried once); false when none does.
  bool Go(std::size_t i, bool play, int step = 1) {
    for (std::size_t tried = 0; tried < queue.Size(); ++tried) {
      if (load(queue.Paths()[i])) {
        queue.SetCurrent(i);
        currentGone_ = false;
        if (play) player_.Play();
        showQueue();
        return true;
      }
      i = (i + queue.Size() + static_cast<std::size_t>(step)) % queue.Size();
    }
    showQueue();
    return false;
  }

  // The piece after the current one, when there is one (the first after
  // the last with Loop).
  std::optional<std::size_t> NextIndex() const {
    if (currentGone_) return queue.Current();
    return queue.After(view->Loop());
  }

  void Next() {
    if (auto i = NextIndex()) Go(*i, player_.GetState() == State::Playing);
  }

  // Back to the start of the piece after its first seconds, else the piece
  // before.
  void Previous() {
    const bool playing = player_.GetState() == State::Playing;
    const auto before = queue.Before(view->Loop());
    if (player_.Position() > kBackToStart || !before || currentGone_) {
      player_.Seek(std::chrono::nanoseconds{0});
      view->RefreshPlace();
      return;
    }
    Go(*before, playing, -1);
  }

  void SeekTo(std::chrono::nanoseconds t) {
    player_.Seek(t);
    view->RefreshPlace();
  }
  bool HasPrevious() const { return queue.Before(view->Loop()).has_value(); }
  // The file last loaded ("" before any).
  QString Loaded() const { return loaded_; }

  // The end of a piece (not looping on its own): the next one starts. An
  // end reported before the last load (`loadsThen`) is an old one.
  void Ended(int loadsThen) {
    if (loadsThen != loads.load()) return;
    if (auto i = NextIndex()) Go(*i, true);
  }

  void Remove(int row) {
    if (row < 0) return;
    const auto i = static_cast<std::size_t>(row);
    // The piece that plays stays loaded; the one that took its place is the
    // next.
    if (queue.Current() == i) currentGone_ = true;
    queue.Remove(i);
    showQueue();
  }

  void Move(int from, int to) {
    queue.Move(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
    showQueue();
  }

  // After Loop or Repeat one changed.
  void UpdateLoop() { showQueue(); }

  void Apply(const Settings& s, bool withQueue) {
    lastFolder_ = s.lastFolder;
    view->SetLoop(s.loop);
    shaping->SetChannelsShown(s.channels);
    channels->SetWanted(s.channels);
    queueRow->SetRepeatOne(s.repeatOne);
    queueRow->SetFolder(s.folder);
    sound->SetVolume(s.volume);
    sound->SetReverb(s.reverb);
    sound->SetChorus(s.chorus);
    sound->SetFolder(QFileInfo(s.soundFont).absolutePath());
    player_.SetGain(synth::kDefaultGain * s.volume / 100);
    player_.SetReverb(s.reverb);
    player_.SetChorus(s.chorus);
    if (!s.soundFont.isEmpty())
      player_.ChangeSoundFont(QFile::encodeName(s.soundFont).toStdString());
    if (!withQueue || s.queue.isEmpty()) return;
    std::vector<std::string> list;
    std::size_t current = 0;
    for (qsizetype i = 0; i < s.queue.size(); ++i) {
      if (!QFileInfo::exists(s.queue[i])) continue;
      if (i <= s.queueCurrent) current = list.size();
      list.push_back(QFile::encodeName(s.queue[i]).toStdString());
    }
    if (list.empty()) return;
    queue.Set(list, std::min(current, list.size() - 1));
    (void)Go(*queue.Current(), false);
    // Loading moved it to the piece's folder; the remembered one stands.
    if (!s.lastFolder.isEmpty()) lastFolder_ = s.lastFolder;
  }

  void Read(Settings* s) const {
    s->lastFolder = lastFolder_;
    s->loop = view->Loop();
    s->channels = shaping->ChannelsShown();
    s->repeatOne = queueRow->RepeatOne();
    s->folder = queueRow->Folder();
    s->volume = sound->Volume();
    s->reverb = sound->Reverb();
    s->chorus = sound->Chorus();
    s->soundFont = QFile::decodeName(player_.GetSound().soundFont.c_str());
    s->queue.clear();
    for (const std::string& p : queue.Paths()) s->queue.push_back(QFile::decodeName(p.c_str()));
    s->queueCurrent = queue.Current() ? static_cast<int>(*queue.Current()) : 0;
  }

  // The folder of the last file opened ("" before any).
  QString LastFolder() const { return lastFolder_; }
  void SetLastFolder(const QString& folder) { lastFolder_ = folder; }

  const std::shared_ptr<GuiRunner> runner;
  const std::unique_ptr<View> view;
  player::PlayQueue queue;
  // Files loaded so far; read by the player's playback thread.
  std::atomic<int> loads{0};
  // Rows of the view, owned by this widget.
  LyricsLine* lyrics = nullptr;
  FileFacts* facts = nullptr;
  ShapingRow* shaping = nullptr;
  ChannelPanel* channels = nullptr;
  ExportRow* exporter = nullptr;
  QueueRow* queueRow = nullptr;
  SoundRow* sound = nullptr;

  static constexpr std::chrono::seconds kBackToStart{3};

 protected:
  // Any local file is taken, so that a drop of the wrong kind can be
  // answered with a message instead of a bare refusal.
  void dragEnterEvent(QDragEnterEvent* e) override {
    const QList<QUrl> urls = e->mimeData()->urls();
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
        other = path;
      }
    }
    if (!other.isEmpty()) {
      const QString name = QString::fromStdString(BaseName(other.toStdString()));
      ShowError(window_,
                QString::fromStdString(i18n::T("Only .mid and .midi files can be opened: %s"))
                    .replace(QStringLiteral("%s"), name));
    }
    if (!midi.isEmpty()) OpenList(midi, midi.size() > 1);
  }

 private:
  // Loads one file into the player and the rows; false (reported) when it
  // cannot be read.
  bool load(const std::string& path) {
    const QString qpath = QFile::decodeName(path.c_str());
    auto loaded = LoadChosenFile(qpath, window_, player_);
    if (!loaded) return false;
    // After the player took the file: an end of the piece before it has
    // been reported by then, and is passed over when it arrives.
    loads.fetch_add(1);
    lastFolder_ = QFileInfo(qpath).absolutePath();
    loaded_ = qpath;
    if (lyrics != nullptr) lyrics->SetWords(loaded->song);
    if (facts != nullptr) {
      facts->SetSong(loaded->song);
      facts->SetTempoPercent(player_.GetTempo());
    }
    if (shaping != nullptr) shaping->Reset();
    if (channels != nullptr) {
      const load::PlaybackList events = player_.Events();
      channels->Reset(loaded->song,
                      events ? std::make_shared<const load::ChannelTimeline>(*events) : nullptr);
    }
    if (exporter != nullptr) exporter->SetLoaded(loaded->path);
    view->ShowLoaded(*loaded);
    return true;
  }

  // Shows the queue and where Previous and Next go. The player loops on its
  // own for Repeat one, and for Loop over a queue of one piece.
  void showQueue() {
    player_.SetLoop((queueRow != nullptr && queueRow->RepeatOne()) ||
                    (view->Loop() && queue.Size() <= 1));
    const auto current = queue.Current();
    if (queueRow != nullptr) {
      queueRow->Show(queue.Paths(), current && !currentGone_ ? static_cast<int>(*current) : -1);
    }
    view->ShowQueue(queue.Before(view->Loop()).has_value(), NextIndex().has_value());
  }

  QWidget* window_;
  player::Player& player_;
  QString lastFolder_;
  QString loaded_;
  // The piece that plays was taken out of the queue.
  bool currentGone_ = false;
};

}  // namespace

QWidget* BuildMainUI(QWidget* window, player::Player& player, QWidget* outputChoice) {
  auto* root = new Content(window, player);
  View& view = *root->view;

  view.onOpen = [window, root] {
    OpenFile(window, root, root->LastFolder(),
             [root](const QStringList& paths) { root->OpenList(paths, paths.size() > 1); });
  };
  view.onPrevious = [root] { root->Previous(); };
  view.onNext = [root] { root->Next(); };
  view.onPlay = [&player] { player.Play(); };
  view.onPause = [&player] { player.Pause(); };
  view.onStop = [&player] { player.Stop(); };
  view.onLoop = [root](bool) { root->UpdateLoop(); };
  view.onSeek = [&player](View::Duration t) { player.Seek(t); };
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
  sound->onSoundFont = [&player](const QString& path) {
    player.ChangeSoundFont(QFile::encodeName(path).toStdString());
  };
  sound->onVolume = [&player](int percent) { player.SetGain(synth::kDefaultGain * percent / 100); };
  sound->onReverb = [&player](bool on) { player.SetReverb(on); };
  sound->onChorus = [&player](bool on) { player.SetChorus(on); };
  root->queueRow->onActivate = [root](int i) { root->Go(static_cast<std::size_t>(i), true); };
  root->queueRow->onMove = [root](int from, int to) { root->Move(from, to); };
  root->queueRow->onRemove = [root](int i) { root->Remove(i); };
  root->queueRow->onRepeatOne = [root](bool) { root->UpdateLoop(); };
  root->exporter = new ExportRow(window);
  root->exporter->setObjectName(kExportRow);
  // On the line of the queue's choices: the window keeps its height.
  root->queueRow->AddToChoices(root->exporter);
  // What the listener hears now: the same list, shaping, tempo and sound.
  root->exporter->makeJob = [&player] {
    render::Job job;
    job.events = player.Events();
    job.shaping = player.GetShaping();
    job.tempo = player.GetTempo();
    job.synth = player.RenderOptions();
    return job;
  };
  ChannelPanel* channels = root->channels;
  view.onPlaceShown = [lyrics = root->lyrics, facts = root->facts, channels](View::Duration t) {
    lyrics->ShowAt(t);
    facts->ShowAt(t);
    channels->ShowAt(t);
  };
  root->shaping->onTranspose = [&player](int semitones) {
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
  root->shaping->onTempo = [&player, facts = root->facts](int percent) {
    player.SetTempo(percent);
    facts->SetTempoPercent(percent);
  };

  // The handler only touches widgets (never the player): Pause and Stop call
  // it with the sequencer's lock held.
  std::shared_ptr<GuiRunner> runner = root->runner;
  View* shown = &view;
  player.OnStateChanged = [runner, shown, channels](State s) {
    runner->Run([shown, channels, s] {
      channels->SetPlaying(s == State::Playing);
      shown->ShowState(s);
    });
  };
  player.OnSoundFont = [runner, sound, window](const std::string& path, const std::string& error) {
    const QString qpath = QFile::decodeName(path.c_str());
    const QString why = QString::fromStdString(error);
    runner->Run([sound, window, qpath, why] {
      if (why.isEmpty()) {
        sound->ShowSoundFont(qpath);
        return;
      }
      ShowError(window, QString::fromStdString(i18n::T("Cannot load the SoundFont %s: "))
                                .replace(QStringLiteral("%s"), qpath) +
                            why);
    });
  };
  player.OnEnded = [runner, root] {
    runner->Run([root, loadsThen = root->loads.load()] { root->Ended(loadsThen); });
  };
  return root;
}

void ApplySettings(QWidget* content, const Settings& s, bool queue) {
  auto* c = dynamic_cast<Content*>(content);
  if (c == nullptr) return;
  c->Apply(s, queue);
}

void ReadSettings(QWidget* content, Settings* s) {
  auto* c = dynamic_cast<Content*>(content);
  if (c != nullptr) c->Read(s);
}

bool OpenPath(QWidget* content, const QString& path) {
  return OpenPaths(content, QStringList{path}, false);
}

bool OpenPaths(QWidget* content, const QStringList& paths, bool play) {
  auto* c = dynamic_cast<Content*>(content);
  return c != nullptr && c->OpenList(paths, play);
}

void NextPiece(QWidget* content) {
  if (auto* c = dynamic_cast<Content*>(content)) c->Next();
}

void PreviousPiece(QWidget* content) {
  if (auto* c = dynamic_cast<Content*>(content)) c->Previous();
}

bool HasNextPiece(QWidget* content) {
  auto* c = dynamic_cast<Content*>(content);
  return c != nullptr && c->NextIndex().has_value();
}

bool HasPreviousPiece(QWidget* content) {
  auto* c = dynamic_cast<Content*>(content);
  return c != nullptr && c->HasPrevious();
}

void SeekPiece(QWidget* content, std::chrono::nanoseconds t) {
  if (auto* c = dynamic_cast<Content*>(content)) c->SeekTo(t);
}

Piece CurrentPiece(QWidget* content) {
  auto* c = dynamic_cast<Content*>(content);
  if (c == nullptr) return {};
  return Piece{c->Loaded(), c->loads.load()};
}

}  // namespace tembro::ui
