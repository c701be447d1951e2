/*
 * Puts the player on the D-Bus session bus under the MPRIS interfaces, where desktop media
 * controls read and steer it. MprisObject takes each message in handleMessage, acts through the
 * MprisHooks and then calls refresh, which compares a new look with the last one and signals the
 * differences. Changes made elsewhere reach refresh through the watch hook. ServeMpris registers
 * the object and then a bus name, and WindowHooks supplies hooks for a session and its window.
 * Those hooks hold both without owning them, so both must outlive the object.
 */
#include "ui/mpris.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include "player/player.h"
#include "player/session.h"
#include "ui/main_ui.h"

namespace tembro::ui {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using Repeat = MprisHooks::Repeat;

const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// A jump of the position by more than this between two looks, while the
// piece plays on, is a seek (the tempo control lets the position run faster
// than the clock, by less than this per look).
constexpr nanoseconds kJumpWhilePlaying = std::chrono::seconds(1);

// Only a description for clients: the behaviour is in call, set and all. A method or property
// added there must be added here too, or it works without being listed.
constexpr char kIntrospection[] = R"(  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek">
      <arg direction="in" type="x" name="Offset"/>
    </method>
    <method name="SetPosition">
      <arg direction="in" type="o" name="TrackId"/>
      <arg direction="in" type="x" name="Position"/>
    </method>
    <method name="OpenUri">
      <arg direction="in" type="s" name="Uri"/>
    </method>
    <signal name="Seeked">
      <arg type="x" name="Position"/>
    </signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Shuffle" type="b" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
)";

// Stopped leaves the switch for the last return, which also covers a value outside the enum.
// Without a default case, compilers can warn when a state is added.
QString statusName(play::State s) {
  switch (s) {
    case play::State::Playing:
      return QStringLiteral("Playing");
    case play::State::Paused:
      return QStringLiteral("Paused");
    case play::State::Stopped:
      break;
  }
  return QStringLiteral("Stopped");
}

// These names serve in both directions: set finds the wanted mode by comparing the client's text
// with each of them.
QString repeatName(Repeat r) {
  switch (r) {
    case Repeat::Track:
      return QStringLiteral("Track");
    case Repeat::Playlist:
      return QStringLiteral("Playlist");
    case Repeat::None:
      break;
  }
  return QStringLiteral("None");
}

qlonglong micros(nanoseconds t) {
  // MPRIS counts in microseconds. The cast cuts toward zero, so 1999 ns become 1.
  return static_cast<qlonglong>(std::chrono::duration_cast<microseconds>(t).count());
}

// Number 7 gives /org/tembro/Tembro/piece/7. setPosition compares this id, so a call meant for a
// piece with another number has no effect.
QString trackId(const MprisHooks::Piece& p) {
  return QStringLiteral("/org/tembro/Tembro/piece/%1").arg(p.number);
}

// What the desktop was last told, to find what changed since.
struct Seen {
  QString status;
  QString repeat;
  double volume = 0;
  bool hasNext = false;
  bool hasPrevious = false;
  QString path;
  // Compared together with the path, so the same file under a new number counts as another piece.
  std::uint64_t number = 0;
  nanoseconds length{0};
  nanoseconds position{0};
  // When `position` was read (QElapsedTimer's monotonic clock).
  qint64 atMs = 0;
};

// One object answers for both interfaces. As a virtual object it gets the raw messages, so
// signatures, unknown names and error replies are handled here by hand, not by Qt's meta-object
// system.
class MprisObject : public QDBusVirtualObject {
 public:
  MprisObject(MprisHooks hooks, QDBusConnection bus, QObject* owner)
      : QDBusVirtualObject(owner), hooks_(std::move(hooks)), bus_(std::move(bus)) {
    // The clock must run before the first look, which stamps the position with it. The watch comes
    // last, so that refresh finds a filled seen_ to compare with.
    clock_.start();
    seen_ = look();
    watching_ = hooks_.watch([this] { refresh(); });
  }
  ~MprisObject() override {
    // Ends the callback, which captures this, before the object leaves the bus.
    watching_.Cancel();
    bus_.unregisterService(service_);
    bus_.unregisterObject(QString::fromLatin1(kMprisPath));
  }
  MprisObject(const MprisObject&) = delete;
  MprisObject& operator=(const MprisObject&) = delete;

  // Called once a name has been granted; the destructor gives that name back.
  void SetService(const QString& name) { service_ = name; }

  QString introspect(const QString& path) const override {
    return path == QLatin1String(kMprisPath) ? QString::fromLatin1(kIntrospection) : QString();
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString iface = message.interface();
    if (iface == kIntrospectableInterface) return false;  // the bus library answers
    QDBusMessage reply;
    if (iface == kPropertiesInterface) {
      reply = properties(message);
    } else if (iface == kRootInterface || iface == kPlayerInterface || iface.isEmpty()) {
      // D-Bus lets a caller leave out the interface; call then looks for the method in both.
      reply = call(message);
    } else {
      reply = message.createErrorReply(QDBusError::UnknownInterface,
                                       QStringLiteral("No interface %1").arg(iface));
    }
    // A caller that wants no reply gets none, not even an error: a default QDBusMessage is of type
    // InvalidMessage, which the next line holds back.
    if (!message.isReplyRequired()) reply = QDBusMessage();
    if (reply.type() != QDBusMessage::InvalidMessage) connection.send(reply);
    // Finds what the call changed, should the watch not have told it. Changes already signalled
    // are in seen_ by now and are not sent again.
    refresh();
    return true;
  }

 private:
  QDBusMessage call(const QDBusMessage& m) {
    const QString name = m.member();
    const QList<QVariant> args = m.arguments();
    const QString sig = m.signature();
    // Runs the action only when the call has no arguments; otherwise the reply is an error and
    // nothing is done.
    auto noArgs = [&](auto&& action) {
      if (!sig.isEmpty()) return invalidArgs(m);
      action();
      return m.createReply();
    };
    // With an empty interface both flags are true, so a bare Raise and a bare Play are both found.
    // No method name occurs in both interfaces, so the order of the tests does not matter.
    const bool root = m.interface() != kPlayerInterface;
    const bool player = m.interface() != kRootInterface;
    if (root && name == QLatin1String("Raise")) return noArgs(hooks_.raise);
    if (root && name == QLatin1String("Quit")) {
      // The reply goes out before the window closes.
      if (!sig.isEmpty()) return invalidArgs(m);
      // Put off to the event loop, which gets its turn after handleMessage has sent the reply.
      // With this as context, the timer does nothing once the object is deleted.
      QTimer::singleShot(0, this, [this] { hooks_.quit(); });
      return m.createReply();
    }
    if (!player) return unknownMethod(m);
    if (name == QLatin1String("Play"))
      return noArgs([this] {
        // Without a piece, Play does nothing but still gets a normal reply.
        if (loaded()) hooks_.play();
      });
    if (name == QLatin1String("Pause")) return noArgs(hooks_.pause);
    if (name == QLatin1String("Stop")) return noArgs(hooks_.stop);
    if (name == QLatin1String("Next")) return noArgs(hooks_.next);
    if (name == QLatin1String("Previous")) return noArgs(hooks_.previous);
    if (name == QLatin1String("PlayPause")) {
      return noArgs([this] {
        // Playing turns to pause. Paused and Stopped both turn to play, provided a piece is
        // loaded.
        if (hooks_.state() == play::State::Playing) {
          hooks_.pause();
        } else if (loaded()) {
          hooks_.play();
        }
      });
    }
    if (name == QLatin1String("Seek")) {
      // The signature "x" stands for one 64-bit integer, so at(0) below is in range. Each method
      // with arguments checks this way before it reads them.
      if (sig != QLatin1String("x")) return invalidArgs(m);
      seekBy(microseconds(args.at(0).toLongLong()));
      return m.createReply();
    }
    if (name == QLatin1String("SetPosition")) {
      if (sig != QLatin1String("ox")) return invalidArgs(m);
      setPosition(args.at(0).value<QDBusObjectPath>().path(),
                  microseconds(args.at(1).toLongLong()));
      return m.createReply();
    }
    if (name == QLatin1String("OpenUri")) {
      if (sig != QLatin1String("s")) return invalidArgs(m);
      const QUrl url(args.at(0).toString());
      if (!url.isLocalFile()) {
        return m.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("Only file URIs can be opened: %1").arg(args.at(0).toString()));
      }
      if (!hooks_.open(url.toLocalFile())) {
        return m.createErrorReply(QDBusError::Failed,
                                  QStringLiteral("Cannot open %1").arg(url.toLocalFile()));
      }
      return m.createReply();
    }
    return unknownMethod(m);
  }

  QDBusMessage properties(const QDBusMessage& m) {
    const QString name = m.member();
    const QList<QVariant> args = m.arguments();
    const QString sig = m.signature();
    if (name == QLatin1String("GetAll")) {
      if (sig != QLatin1String("s")) return invalidArgs(m);
      const QString iface = args.at(0).toString();
      if (iface != kRootInterface && iface != kPlayerInterface) return noInterface(m, iface);
      return m.createReply(QVariant::fromValue(all(iface)));
    }
    if (name == QLatin1String("Get")) {
      if (sig != QLatin1String("ss")) return invalidArgs(m);
      const QString iface = args.at(0).toString();
      if (iface != kRootInterface && iface != kPlayerInterface) return noInterface(m, iface);
      // Get picks from the same map that GetAll returns, so the two cannot name different
      // properties.
      const QVariantMap props = all(iface);
      const auto it = props.find(args.at(1).toString());
      if (it == props.end()) return noProperty(m, args.at(1).toString());
      // Get answers with the D-Bus type v, so the value is wrapped in a QDBusVariant; without it
      // the reply would carry the bare type.
      return m.createReply(QVariant::fromValue(QDBusVariant(*it)));
    }
    if (name == QLatin1String("Set")) {
      if (sig != QLatin1String("ssv")) return invalidArgs(m);
      return set(m, args.at(0).toString(), args.at(1).toString(),
                 args.at(2).value<QDBusVariant>().variant());
    }
    return unknownMethod(m);
  }

  QDBusMessage set(const QDBusMessage& m, const QString& iface, const QString& prop,
                   const QVariant& value) {
    if (iface != kRootInterface && iface != kPlayerInterface) return noInterface(m, iface);
    // The names are checked first, so whatever reaches the last return exists and is read-only:
    // PlaybackStatus gives PropertyReadOnly, a misspelt name UnknownProperty.
    if (!all(iface).contains(prop)) return noProperty(m, prop);
    if (iface == kPlayerInterface && prop == QLatin1String("LoopStatus")) {
      const QString want = value.toString();
      for (Repeat r : {Repeat::None, Repeat::Track, Repeat::Playlist}) {
        // The type is tested as well as the text, because toString also converts values of other
        // types.
        if (value.metaType().id() == QMetaType::QString && want == repeatName(r)) {
          hooks_.setRepeat(r);
          return m.createReply();
        }
      }
      return m.createErrorReply(
          QDBusError::InvalidArgs,
          QStringLiteral("LoopStatus is None, Track or Playlist, not %1").arg(want));
    }
    if (iface == kPlayerInterface && prop == QLatin1String("Volume")) {
      const bool ok = value.metaType().id() == QMetaType::Double;
      const double v = value.toDouble();
      // NaN must be caught before the clamp, which would let it through as every comparison with
      // it is false. Other values are brought into range: 1.7 becomes 1.0 and -0.2 becomes 0.0.
      if (!ok || std::isnan(v)) {
        return m.createErrorReply(QDBusError::InvalidArgs,
                                  QStringLiteral("Volume is a number (type d)"));
      }
      hooks_.setVolume(std::clamp(v, 0.0, 1.0));
      return m.createReply();
    }
    return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                              QStringLiteral("%1 cannot be set").arg(prop));
  }

  // Besides the values, the keys of this map decide which properties exist, for Get as well as
  // Set.
  QVariantMap all(const QString& iface) const {
    if (iface == kRootInterface) {
      return {
          {QStringLiteral("CanQuit"), true},
          {QStringLiteral("CanRaise"), true},
          {QStringLiteral("HasTrackList"), false},
          {QStringLiteral("Identity"), QStringLiteral("Tembro")},
          {QStringLiteral("DesktopEntry"), QStringLiteral("org.tembro.Tembro")},
          {QStringLiteral("SupportedUriSchemes"), QStringList{QStringLiteral("file")}},
          {QStringLiteral("SupportedMimeTypes"),
           QStringList{QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi")}},
      };
    }
    // Without a piece, Position is 0 and CanPlay, CanPause and CanSeek are false. The three rates
    // stay at 1.0, so a changed tempo does not show in them.
    const bool has = loaded();
    return {
        {QStringLiteral("PlaybackStatus"), statusName(hooks_.state())},
        {QStringLiteral("LoopStatus"), repeatName(hooks_.repeat())},
        {QStringLiteral("Rate"), 1.0},
        {QStringLiteral("Shuffle"), false},
        {QStringLiteral("Metadata"), metadata(hooks_.piece())},
        {QStringLiteral("Volume"), hooks_.volume()},
        {QStringLiteral("Position"), micros(has ? hooks_.position() : nanoseconds{0})},
        {QStringLiteral("MinimumRate"), 1.0},
        {QStringLiteral("MaximumRate"), 1.0},
        {QStringLiteral("CanGoNext"), hooks_.hasNext()},
        {QStringLiteral("CanGoPrevious"), hooks_.hasPrevious()},
        {QStringLiteral("CanPlay"), has},
        {QStringLiteral("CanPause"), has},
        {QStringLiteral("CanSeek"), has},
        {QStringLiteral("CanControl"), true},
    };
  }

  // Takes the piece as an argument, so that refresh can describe the one it has just looked at
  // without asking the hooks again.
  static QVariantMap metadata(const MprisHooks::Piece& p) {
    if (p.path.isEmpty()) {
      return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
    }
    const QUrl url = QUrl::fromLocalFile(p.path);
    return {
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId(p)))},
        {QStringLiteral("mpris:length"), micros(p.length)},
        {QStringLiteral("xesam:title"), url.fileName()},
        {QStringLiteral("xesam:url"), url.toString(QUrl::FullyEncoded)},
    };
  }

  // An empty path is the sign for no piece throughout this class.
  bool loaded() const { return !hooks_.piece().path.isEmpty(); }

  // Seek: from the place now by `offset`; before the start is the start,
  // past the end is the next piece.
  void seekBy(microseconds offset) {
    const MprisHooks::Piece p = hooks_.piece();
    if (p.path.isEmpty()) return;
    // At 10 s of a 60 s piece, an offset of -15 s gives -5 s and so the start. An offset of +50 s
    // gives exactly 60 s, which already counts as past the end.
    const nanoseconds to = hooks_.position() + offset;
    if (to >= p.length) {
      hooks_.next();
      return;
    }
    seekTo(std::max(to, nanoseconds{0}));
  }

  // SetPosition: only for the piece that plays, and only within it.
  void setPosition(const QString& id, microseconds t) {
    const MprisHooks::Piece p = hooks_.piece();
    // A place equal to the length is still accepted here, unlike in seekBy. A refused call is
    // dropped silently, and the client gets a normal reply.
    if (p.path.isEmpty() || id != trackId(p) || t.count() < 0 || t > p.length) return;
    seekTo(t);
  }

  void seekTo(nanoseconds t) {
    hooks_.seek(t);
    // Brings seen_.position up to date, which emitSeeked sends. The signal is then sent outright,
    // because refresh takes a short seek during play for normal progress.
    refresh();
    emitSeeked();
  }

  void emitSeeked() {
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kMprisPath),
                                                     kPlayerInterface, QStringLiteral("Seeked"));
    // The position read at the last look is sent, not the one asked for, so clients hear where the
    // player really is.
    signal << micros(seen_.position);
    bus_.send(signal);
  }

  Seen look() const {
    Seen s;
    s.status = statusName(hooks_.state());
    s.repeat = repeatName(hooks_.repeat());
    s.volume = hooks_.volume();
    s.hasNext = hooks_.hasNext();
    s.hasPrevious = hooks_.hasPrevious();
    const MprisHooks::Piece p = hooks_.piece();
    s.path = p.path;
    s.number = p.number;
    s.length = p.length;
    s.position = p.path.isEmpty() ? nanoseconds{0} : hooks_.position();
    // Taken right after the position, because refresh works out the expected place from the two
    // together.
    s.atMs = clock_.elapsed();
    return s;
  }

  // Tells the desktop what changed since the last look.
  void refresh() {
    const Seen now = look();
    QVariantMap changed;
    if (now.status != seen_.status) changed.insert(QStringLiteral("PlaybackStatus"), now.status);
    if (now.repeat != seen_.repeat) changed.insert(QStringLiteral("LoopStatus"), now.repeat);
    // An exact comparison is enough: an unchanged volume gives the same double at each look.
    if (now.volume != seen_.volume) changed.insert(QStringLiteral("Volume"), now.volume);
    if (now.hasNext != seen_.hasNext) changed.insert(QStringLiteral("CanGoNext"), now.hasNext);
    if (now.hasPrevious != seen_.hasPrevious) {
      changed.insert(QStringLiteral("CanGoPrevious"), now.hasPrevious);
    }
    const bool samePiece = now.number == seen_.number && now.path == seen_.path;
    // The length is part of the metadata, so a change of it alone is announced too.
    if (!samePiece || now.length != seen_.length) {
      changed.insert(QStringLiteral("Metadata"),
                     metadata(MprisHooks::Piece{now.path, now.number, now.length}));
      const bool has = !now.path.isEmpty();
      // These three depend only on whether a piece is loaded, so going from one piece to another
      // does not announce them.
      if (has != !seen_.path.isEmpty()) {
        for (const char* p : {"CanPlay", "CanPause", "CanSeek"}) {
          changed.insert(QString::fromLatin1(p), has);
        }
      }
    }
    // The position is read, never announced, except for a jump.
    bool jumped = false;
    // A new piece or a new status may move the position by itself, so a jump is looked for only
    // when both have stayed the same.
    if (samePiece && now.status == seen_.status && !now.path.isEmpty()) {
      nanoseconds expected = seen_.position;
      nanoseconds allowed{0};
      if (now.status == QLatin1String("Playing")) {
        // Last seen at 10 s and looked at again 2000 ms later, a playing piece is expected at 12
        // s. A place of 12.6 s passes as progress, while 40 s or 3 s is a jump. When paused or
        // stopped nothing is allowed, so any move counts.
        expected += std::chrono::milliseconds(now.atMs - seen_.atMs);
        allowed = kJumpWhilePlaying;
      }
      const nanoseconds off = now.position - expected;
      jumped = off > allowed || -off > allowed;
    }
    // Stored before anything is sent, since emitSeeked reads the new position from here.
    seen_ = now;
    if (!changed.isEmpty()) {
      QDBusMessage signal =
          QDBusMessage::createSignal(QString::fromLatin1(kMprisPath), kPropertiesInterface,
                                     QStringLiteral("PropertiesChanged"));
      // The list at the end would name properties that changed without their value being told. It
      // is empty, as the values always go along.
      signal << kPlayerInterface << changed << QStringList{};
      bus_.send(signal);
    }
    if (jumped) emitSeeked();
  }

  static QDBusMessage invalidArgs(const QDBusMessage& m) {
    return m.createErrorReply(
        QDBusError::InvalidArgs,
        QStringLiteral("Wrong arguments (%1) for %2").arg(m.signature(), m.member()));
  }
  static QDBusMessage unknownMethod(const QDBusMessage& m) {
    return m.createErrorReply(QDBusError::UnknownMethod,
                              QStringLiteral("No method %1 in %2").arg(m.member(), m.interface()));
  }
  static QDBusMessage noInterface(const QDBusMessage& m, const QString& iface) {
    return m.createErrorReply(QDBusError::UnknownInterface,
                              QStringLiteral("No interface %1").arg(iface));
  }
  static QDBusMessage noProperty(const QDBusMessage& m, const QString& prop) {
    return m.createErrorReply(QDBusError::UnknownProperty,
                              QStringLiteral("No property %1").arg(prop));
  }

  MprisHooks hooks_;
  // Copies of a QDBusConnection refer to the same connection, so this is the bus that ServeMpris
  // registers with.
  QDBusConnection bus_;
  QString service_;
  QElapsedTimer clock_;
  Seen seen_;
  platform::Subscription watching_;
};

}  // namespace

platform::Error ServeMpris(MprisHooks hooks, QObject* owner) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return platform::Error("MPRIS: no session bus: " + bus.lastError().message().toStdString());
  }
  // From here on the owner deletes the object as its parent, unless a step below fails and deletes
  // it first.
  auto* object = new MprisObject(std::move(hooks), bus, owner);
  // The object comes before the name: clients watch for the name and may call as soon as it
  // appears.
  if (!bus.registerVirtualObject(QString::fromLatin1(kMprisPath), object)) {
    delete object;
    return platform::Error("MPRIS: the session bus refused the object " + std::string(kMprisPath));
  }
  const QString name = QString::fromLatin1(kMprisService);
  // The second choice, for when another process holds the plain name. With process id 4242 it ends
  // in .instance4242.
  const QString instance = name + QStringLiteral(".instance%1").arg(::getpid());
  for (const QString& n : {name, instance}) {
    if (bus.registerService(n)) {
      object->SetService(n);
      return {};
    }
  }
  // Copied before the delete, because the destructor uses the bus again and could replace the last
  // error.
  const std::string why = bus.lastError().message().toStdString();
  delete object;
  return platform::Error("MPRIS: the session bus gave no name: " + why);
}

MprisHooks WindowHooks(QWidget* window, player::Session& session) {
  MprisHooks h;
  player::Player& player = session.GetPlayer();
  h.state = [&session] { return session.Now().state; };
  h.play = [&session] { session.Play(); };
  h.pause = [&session] { session.Pause(); };
  h.stop = [&session] { session.Stop(); };
  h.next = [&session] { session.Next(); };
  h.previous = [&session] { session.Previous(); };
  h.hasNext = [&session] { return session.Now().hasNext; };
  h.hasPrevious = [&session] { return session.Now().hasPrevious; };
  h.position = [&player] { return player.Position(); };
  h.seek = [&session](nanoseconds t) { session.Seek(t); };
  h.piece = [&session] {
    const player::Snapshot& now = session.Now();
    return MprisHooks::Piece{QFile::decodeName(now.path.c_str()), now.number, now.length};
  };
  // Repeat one wins over Loop.
  h.repeat = [&session] {
    const player::Snapshot& now = session.Now();
    if (now.repeatOne) return Repeat::Track;
    return now.loop ? Repeat::Playlist : Repeat::None;
  };
  h.setRepeat = [&session](Repeat r) {
    // Track leaves Loop as it was, so the earlier choice is back when Repeat one is turned off.
    // None and Playlist settle both.
    session.SetRepeatOne(r == Repeat::Track);
    if (r != Repeat::Track) session.SetLoop(r == Repeat::Playlist);
  };
  // Converted to double before the division, which between integers would give 0 for every volume
  // below the maximum.
  h.volume = [&session] { return double(session.Now().volume) / player::kMaxVolume; };
  h.setVolume = [&session](double v) {
    // Rounded so that a volume read and set again stays the same: with a maximum of 100, 0.29
    // times 100 falls just short of 29, and a plain cast would make it 28.
    session.SetVolume(static_cast<int>(std::lround(v * player::kMaxVolume)));
  };
  h.watch = [&session](std::function<void()> changed) {
    // The snapshot is dropped, since refresh reads everything anew through the hooks.
    return session.OnChanged(
        [changed = std::move(changed)](const player::Snapshot&) { changed(); });
  };
  // Plays at once, whereas a single file from the dialog or a drop is only loaded.
  h.open = [&session](const QString& path) { return OpenPaths(session, QStringList{path}, true); };
  h.raise = [window] {
    // Only for a minimised window, since showNormal would also undo a maximised one.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
  };
  // Goes through the window's close event, just as when the user closes it.
  h.quit = [window] { window->close(); };
  return h;
}

}  // namespace tembro::ui
