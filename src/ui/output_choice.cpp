/*
 * Builds the row that lets the user pick the output and keeps it in step with the player. A pick
 * travels from the combo box to the player's Choose; what is shown as in force comes back through
 * OnChoice, so the player decides and the box follows. Each entry carries its whole Choice in item
 * roles, which lets the box compare and rebuild entries without a list of its own. Entry 0 is the
 * synthesizer and stays put, while those after it are replaced with every new list. Callbacks from
 * the player reach the widgets through a shared GuiRunner, detached when the box dies.
 */
#include "ui/output_choice.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include "i18n/i18n.h"
#include "player/player.h"
#include "ui/gui_thread.h"
#include "ui/output_watch.h"

namespace tembro::ui {
namespace {

using layers::Destination;
using player::Choice;

QString tr(const char* text) {
  return QString::fromStdString(i18n::T(text));
}

// The reason is looked at only for CannotPlay, since the other two kinds return first.
// Reason::None ends up with the text about a missing audio device.
QString synthText(const synth::Status& s) {
  switch (s.kind) {
    case synth::Status::Kind::Loading:
      return tr("Built-in synthesizer (starting...)");
    case synth::Status::Kind::Ready:
      return tr("Built-in synthesizer");
    case synth::Status::Kind::CannotPlay:
      break;
  }
  switch (s.reason) {
    case synth::Reason::NoSoundFont:
      return tr("Built-in synthesizer (cannot play: no SoundFont)");
    case synth::Reason::AudioDeviceLost:
      return tr("Built-in synthesizer (stopped: the audio device went away)");
    case synth::Reason::NoAudioDevice:
    case synth::Reason::None:
      break;
  }
  return tr("Built-in synthesizer (cannot play: no audio device)");
}

// The two-argument arg() fills both places in one pass, so a name that itself contains "%2" is
// shown as it is.
QString destinationText(const Destination& d) {
  const QString name = QString::fromStdString(d.name);
  return d.layer.empty() ? name
                         : QStringLiteral("%1 (%2)").arg(name, QString::fromStdString(d.layer));
}

// The choice box. Opening it lists the destinations afresh; the list shows
// once they are in, or after a short bound with the entries it had.
class ChoiceBox : public QComboBox {
 public:
  explicit ChoiceBox(player::Player& player) : player_(player) {}

  // Shared, because callbacks still held by the player may outlast the box; each keeps its own
  // copy and finds it detached.
  std::shared_ptr<GuiRunner> runner = std::make_shared<GuiRunner>(this);

  ~ChoiceBox() override { runner->Detach(); }
  ChoiceBox(const ChoiceBox&) = delete;
  ChoiceBox& operator=(const ChoiceBox&) = delete;

  // Asks for a list and returns; the popup opens from whichever comes first, the answer or the
  // timer. openPopup clears waiting_, so the second one does nothing, and further calls during the
  // wait are ignored.
  void showPopup() override {
    if (waiting_) return;
    waiting_ = true;
    // Ties an answer and a timer to their own opening. Say opening 1 timed out and was closed, and
    // opening 2 waits: a late list for 1 still refreshes the entries, but 1 != 2 keeps it from
    // opening the popup.
    const int ticket = ++ticket_;
    std::shared_ptr<GuiRunner> r = runner;
    player_.ListDestinations([r, this, ticket](std::vector<Destination> list) {
      r->Run([this, ticket, list = std::move(list)] {
        SetDestinations(list);
        setProperty(kListsProperty, property(kListsProperty).toInt() + 1);
        if (ticket == ticket_ && waiting_) openPopup();
      });
    });
    QTimer::singleShot(500, this, [this, ticket] {
      if (ticket == ticket_ && waiting_) openPopup();
    });
  }

  // Rebuilds the entries: the synthesizer, `list`, the port only. The entry
  // of the current choice stays current (a destination that went away stays
  // listed while it is chosen).
  void SetDestinations(const std::vector<Destination>& list) {
    std::vector<Destination> entries = list;
    if (current_.kind == Choice::Kind::Destination) {
      bool listed = false;
      for (const auto& d : entries) listed = listed || d == current_.destination;
      if (!listed) entries.push_back(current_.destination);
    }
    // Removing and adding entries shifts the current index; listeners must not take that for a
    // change, and showCurrent puts the index back at the end.
    const QSignalBlocker block(this);
    while (count() > 1) removeItem(1);
    for (const Destination& d : entries) {
      addItem(destinationText(d));
      const int i = count() - 1;
      setItemData(i, static_cast<int>(Choice::Kind::Destination), kChoiceKindRole);
      setItemData(i, QString::fromStdString(d.name), kChoiceNameRole);
      setItemData(i, QString::fromStdString(d.layer), kChoiceLayerRole);
      setItemData(i, QString::fromStdString(d.address), kChoiceAddressRole);
    }
    addItem(tr("Only the Tembro port"));
    setItemData(count() - 1, static_cast<int>(Choice::Kind::PortOnly), kChoiceKindRole);
    showCurrent();
  }

  void SetSynthStatus(const synth::Status& s) {
    setItemText(0, synthText(s));
    // Copies the new text into kChosenProperty when the synthesizer is the current choice.
    showCurrent();
    // An entry that cannot play cannot be picked.
    if (auto* m = qobject_cast<QStandardItemModel*>(model())) {
      m->item(0)->setEnabled(s.kind != synth::Status::Kind::CannotPlay);
    }
  }

  void SetCurrent(const Choice& c) {
    // Must be set before SetDestinations below, which appends the current destination when the
    // list lacks it.
    current_ = c;
    if (c.kind == Choice::Kind::Destination && !listed(c)) {
      // A destination chosen while it is not listed (the one remembered from
      // the last session, chosen before the list was first read) gets its
      // entry, so that the row shows where the music goes.
      std::vector<Destination> entries;
      for (int i = 0; i < count(); ++i) {
        // Only destinations are collected, as SetDestinations adds the port entry itself and never
        // removes entry 0.
        if (At(i).kind == Choice::Kind::Destination) entries.push_back(At(i).destination);
      }
      SetDestinations(entries);
      return;
    }
    showCurrent();
  }

  // Reads back the roles that SetDestinations wrote, so a role added there must be read here too,
  // or listed and showCurrent compare incomplete choices.
  Choice At(int index) const {
    Choice c;
    c.kind = static_cast<Choice::Kind>(itemData(index, kChoiceKindRole).toInt());
    if (c.kind == Choice::Kind::Destination) {
      c.destination.name = itemData(index, kChoiceNameRole).toString().toStdString();
      c.destination.layer = itemData(index, kChoiceLayerRole).toString().toStdString();
      c.destination.address = itemData(index, kChoiceAddressRole).toString().toStdString();
    }
    return c;
  }

 private:
  void openPopup() {
    waiting_ = false;
    QComboBox::showPopup();
  }

  bool listed(const Choice& c) const {
    for (int i = 0; i < count(); ++i) {
      if (At(i) == c) return true;
    }
    return false;
  }

  // Selects the entry equal to current_ and records its text as the one in force. Without such an
  // entry, index and property stay as they were.
  void showCurrent() {
    const QSignalBlocker block(this);
    for (int i = 0; i < count(); ++i) {
      if (At(i) == current_) {
        setCurrentIndex(i);
        setProperty(kChosenProperty, itemText(i));
        return;
      }
    }
  }

  player::Player& player_;
  Choice current_;
  bool waiting_ = false;
  int ticket_ = 0;
};

}  // namespace

QWidget* BuildOutputChoice(QMainWindow* window, player::Player& player) {
  auto* root = new QWidget;
  auto* label = new QLabel(tr("Output:"));
  auto* box = new ChoiceBox(player);
  box->setObjectName(kOutputChoice);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(16);
  label->setBuddy(box);
  // Entry 0 has to exist before the next calls, which rebuild only what follows it. SetCurrent
  // comes before SetDestinations so that the remembered choice is known when the port entry is
  // added and the selection made.
  box->addItem(synthText(player.SynthStatus()));
  box->setItemData(0, static_cast<int>(Choice::Kind::Synth), kChoiceKindRole);
  box->SetCurrent(player.Current());
  box->SetDestinations({});

  auto* row = new QHBoxLayout(root);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(label);
  row->addWidget(box, 1);

  // The window outlives the content, whose runner drops later notices.
  const auto say = [window](const QString& text) {
    QStatusBar* line = window->statusBar();
    line->setObjectName(kStatusLine);
    line->showMessage(text);
  };

  // activated comes from the user's picks alone, so setCurrentIndex in showCurrent does not send
  // the choice back to the player. The reference means that the player must outlive the box.
  QObject::connect(box, &QComboBox::activated, box,
                   [box, &player](int index) { player.Choose(box->At(index)); });

  std::shared_ptr<GuiRunner> runner = box->runner;
  KeepUntilDestroyed(box, player.OnSynthStatus([runner, box, say](synth::Status s) {
    runner->Run([box, say, s] {
      box->SetSynthStatus(s);
      // Only a device lost while running is announced; the other reasons show in the entry's text.
      if (s.kind == synth::Status::Kind::CannotPlay && s.reason == synth::Reason::AudioDeviceLost) {
        say(tr("The built-in synthesizer stopped: the audio device went away."));
      }
    });
  }));
  KeepUntilDestroyed(box, player.OnChoice([runner, box, say](Choice now, std::string error) {
    runner->Run([box, say, now, error] {
      box->SetCurrent(now);
      if (!error.empty()) {
        say(tr("Cannot play through this output: %1").arg(QString::fromStdString(error)));
      }
    });
  }));
  return root;
}

}  // namespace tembro::ui
