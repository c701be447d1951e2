/*
 * Shows the play queue with its two check boxes and passes the user's actions on through optional
 * callbacks. Show fills the list from the paths it is given; activating, deleting and dragging are
 * reported as row numbers, so the receiver's queue must match the rows shown. RestOfFolder stands
 * apart from the widget and works out which files follow a given one in its folder.
 */
#include "ui/queue_row.h"

#include <QCheckBox>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>

#include "i18n/i18n.h"
#include "ui/open_file.h"
#include "ui/text.h"

namespace tembro::ui {
namespace {

// Takes Delete for the selected piece.
class QueueList : public QListWidget {
 public:
  std::function<void(int)> onDelete;

 protected:
  // Delete is used up here only with a current row and a handler; otherwise the base class gets
  // the key. The row itself is not removed, only reported.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Delete && currentRow() >= 0 && onDelete) {
      onDelete(currentRow());
      return;
    }
    QListWidget::keyPressEvent(e);
  }
};

}  // namespace

QueueRow::QueueRow(QWidget* parent) : QWidget(parent) {
  repeatOne_ = new QCheckBox(Text("Repeat one"));
  repeatOne_->setObjectName(kRepeatOneCheckBox);
  repeatOne_->setToolTip(Text("Play this piece again instead of the next one"));
  folder_ = new QCheckBox(Text("Then the rest of the folder"));
  folder_->setObjectName(kFolderCheckBox);
  folder_->setToolTip(Text("A single file that is opened is followed by the files after it"));
  auto* list = new QueueList;
  list_ = list;
  list_->setObjectName(kQueueList);
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setToolTip(Text("Drag to change the order; double-click to play; Delete to remove"));
  list_->setVisible(false);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  choices_ = new QHBoxLayout;
  choices_->addWidget(repeatOne_);
  choices_->addWidget(folder_);
  choices_->addStretch(1);
  rows->addLayout(choices_);
  rows->addWidget(list_);

  connect(repeatOne_, &QCheckBox::toggled, this, [this](bool on) {
    if (onRepeatOne) onRepeatOne(on);
  });
  connect(folder_, &QCheckBox::toggled, this, [this](bool on) {
    if (onFolder) onFolder(on);
  });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    if (onActivate) onActivate(list_->row(item));
  });
  list->onDelete = [this](int row) {
    if (onRemove) onRemove(row);
  };
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
            if (filling_ || !onMove) return;
            // `row` is the place before which it went, counted before the
            // move.
            onMove(start, row > start ? row - 1 : row);
          });
}

// Replaces all rows, with the file name as text and the full path as tooltip. A `current` outside
// the list, such as -1, leaves no row bold. With fewer than two pieces the list is hidden.
void QueueRow::Show(const std::vector<std::string>& paths, int current) {
  filling_ = true;
  list_->clear();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const QString path = QFile::decodeName(paths[i].c_str());
    auto* item = new QListWidgetItem(QString::fromStdString(BaseName(paths[i])));
    item->setToolTip(path);
    if (static_cast<int>(i) == current) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
    }
    list_->addItem(item);
  }
  list_->setVisible(paths.size() > 1);
  filling_ = false;
}

// A real change emits toggled and so calls onFolder, just as a click does; setting the same value
// again calls nothing. SetRepeatOne behaves alike with onRepeatOne.
void QueueRow::SetFolder(bool on) {
  folder_->setChecked(on);
}

bool QueueRow::Folder() const {
  return folder_->isChecked();
}

void QueueRow::AddToChoices(QWidget* w) {
  choices_->addWidget(w);
}

void QueueRow::SetRepeatOne(bool on) {
  repeatOne_->setChecked(on);
}

bool QueueRow::RepeatOne() const {
  return repeatOne_->isChecked();
}

// Gives the MIDI files that sort after `path`, without entering subfolders. With 1.mid, 2.mid and
// 10.mid, 2.mid yields 10.mid alone. The result is empty for the last file, and also when `path`
// is not among the readable MIDI files.
std::vector<std::string> RestOfFolder(const std::string& path) {
  const QFileInfo info(QFile::decodeName(path.c_str()));
  QStringList names;
  for (const QFileInfo& f : info.dir().entryInfoList(QDir::Files | QDir::Readable)) {
    if (IsMidiFileName(f.fileName())) names.push_back(f.fileName());
  }
  // Numbers by value needs a real locale's collation; the C locale only
  // compares code points.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
  QCollator order(locale);
  order.setNumericMode(true);
  order.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(names.begin(), names.end(),
            [&order](const QString& a, const QString& b) { return order.compare(a, b) < 0; });
  std::vector<std::string> rest;
  bool after = false;
  for (const QString& name : names) {
    // Tested before the match below, so the file itself is left out.
    if (after) rest.push_back(QFile::encodeName(info.dir().filePath(name)).toStdString());
    if (name == info.fileName()) after = true;
  }
  return rest;
}

}  // namespace tembro::ui
