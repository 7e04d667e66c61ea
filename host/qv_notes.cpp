/*
 * Posts desktop notifications over D-Bus, publishes the unread count to the launcher and turns a
 * click into a thread target for QVNative. A note first gets its picture, downloaded or drawn on a
 * pool thread, then goes through enqueue, post and send, which hold it back while an earlier one
 * of its thread is unanswered or the service's capabilities are unknown. posted_ maps the
 * service's ids to threads; replacing, clearing and clicks rely on it. Replies arrive later, so
 * the posting callbacks compare busTurn_ with the value they captured and stop if the bus was
 * changed.
 */
#include "qv_notes.h"

#include <array>
#include <utility>

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include "engine/private_folder.h"
#include "host_log.h"
#include "main_window.h"
#include "qv_image.h"
#include "qv_native.h"

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";

// The download bounds how late a notification with a picture appears.
constexpr int kFaceTimeMs = 6000;
// A sender picture is small; a body past this is no picture of a face.
constexpr qint64 kFaceBytes = 8 * 1024 * 1024;
constexpr int kFaceEdge = 512;
constexpr int kLetterEdge = 192;
// The values carry no alpha, which is fine because QColor::fromRgb ignores it and gives an opaque
// colour.
constexpr std::array<QRgb, 7> kLetterPalette = {0xE17076, 0xFAA774, 0xA695E7, 0x7BC862,
                                                0x6EC9CB, 0x65AADD, 0xEE7AAE};

QString threadOfGroup(const QString& group) {
  // A plain title is no target: only keys such as "u:42" lead somewhere.
  return group.contains(QLatin1Char(':')) ? group : QString();
}

}  // namespace

QVNotes::QVNotes(QObject* parent)
    : QObject(parent), bus_(QDBusConnection::sessionBus()), faceTimeMs_(kFaceTimeMs), faceBytes_(kFaceBytes) {}

QVNotes& QVNotes::shared() {
  static QVNotes* instance = new QVNotes();  // lives as long as the process
  return *instance;
}

// Raising busTurn_ makes replies from the old bus stale, and stale replies return before they tidy
// up. The queues and flags therefore have to be emptied here: a thread left in inFlight_ would
// hold back its later notes for good. Clearing listening_ lets the next notify subscribe on the
// new bus.
void QVNotes::useBus(const QDBusConnection& bus) {
  bus_ = bus;
  ++busTurn_;
  listening_ = false;
  posted_.clear();
  inFlight_.clear();
  bodyMarkup_.reset();
  askingCapabilities_ = false;
  awaitingCapabilities_.clear();
}

void QVNotes::resetForTest() {
  useBus(QDBusConnection::sessionBus());
  setFaceLimitsForTest(kFaceTimeMs, kFaceBytes);
}

void QVNotes::setFaceLimitsForTest(int timeMs, qint64 bytes) {
  faceTimeMs_ = timeMs;
  faceBytes_ = bytes;
}

void QVNotes::listen() {
  // The flag is set only once the bus is connected, so a call without a bus leaves the
  // subscription to be tried again.
  if (listening_ || !bus_.isConnected()) return;
  listening_ = true;
  // The empty service name accepts the signal from whichever program owns the service, so a
  // restarted one is still heard. Ids that were not posted here are sorted out in the slots.
  bus_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"),
               this, SLOT(actionInvoked(uint, QString)));
  bus_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
               QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
}

QString QVNotes::escapeMarkup(const QString& body) {
  QString escaped;
  escaped.reserve(body.size());
  for (const QChar c : body) {
    if (c == QLatin1Char('&')) {
      escaped += QLatin1String("&amp;");
    } else if (c == QLatin1Char('<')) {
      escaped += QLatin1String("&lt;");
    } else if (c == QLatin1Char('>')) {
      escaped += QLatin1String("&gt;");
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void QVNotes::notify(const QString& title, const QString& body, const QString& icon, const QString& thread,
                     const QString& faceName) {
  if (!bus_.isConnected()) return;
  listen();
  // With neither a web address nor a name there is nothing to download or draw, so the note skips
  // the pool thread.
  if (!icon.startsWith(QLatin1String("http")) && faceName.trimmed().isEmpty()) {
    enqueue({title, body, thread, QString()});
    return;
  }
  const quint64 turn = busTurn_;
  faceFile(icon, faceName, [this, title, body, thread, turn](const QString& image) {
    if (turn != busTurn_) return;  // the bus was given up meanwhile
    enqueue({title, body, thread, image});
  });
}

// Lets one note per thread be on its way at a time, because the id to replace is known only from
// the reply. An entry in inFlight_ marks the thread as busy, and its value is the note that waits.
// If A, B and C come quickly, A is sent, B waits, C overwrites B, and C follows once A is
// answered. Notes without a thread are independent and go straight on.
void QVNotes::enqueue(const Note& note) {
  if (!note.thread.isEmpty()) {
    const auto waiting = inFlight_.find(note.thread);
    if (waiting != inFlight_.end()) {
      waiting->second = note;
      return;
    }
    inFlight_.emplace(note.thread, std::nullopt);
  }
  post(note);
}

void QVNotes::post(const Note& note) {
  if (bodyMarkup_) {
    send(note, *bodyMarkup_);
    return;
  }
  // The note waits here until the service has said whether it reads markup, because that decides
  // how the body is written.
  awaitingCapabilities_.push_back(note);
  askCapabilities();
}

void QVNotes::askCapabilities() {
  // One question serves all the notes that gather while it is open.
  if (askingCapabilities_) return;
  askingCapabilities_ = true;
  const QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
      QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  const quint64 turn = busTurn_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, turn](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // Must come before the flag is cleared, as the new bus may have a question of its own open.
    if (turn != busTurn_) return;
    askingCapabilities_ = false;
    const QDBusPendingReply<QStringList> reply = *w;
    // A service that does not say is taken to read markup: escaped text at
    // worst shows an entity, markup read by mistake can show a stranger's
    // picture or link. Only an answer is kept; the next notification asks
    // again, as the service may just be starting.
    bool markup = true;
    if (!reply.isError()) {
      markup = reply.value().contains(QStringLiteral("body-markup"));
      bodyMarkup_ = markup;
    }
    const std::vector<Note> waiting = std::exchange(awaitingCapabilities_, {});
    for (const Note& note : waiting) send(note, markup);
  });
}

void QVNotes::send(const Note& note, bool markup) {
  // Zero asks the service for a new notification; an id makes it update the one already shown for
  // this thread.
  std::uint32_t replaces = 0;
  if (!note.thread.isEmpty()) {
    for (const auto& [id, posted] : posted_) {
      if (posted.thread == note.thread) replaces = id;
    }
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  // The host plays its own sound before it posts, so the service is asked to stay silent.
  hints.insert(QStringLiteral("suppress-sound"), true);
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pavlor"));
  if (!note.image.isEmpty()) hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(note.image).toString());
  // The order and the types are fixed by the Notify call, hence the casts. Actions come in pairs
  // of key and label: "default" is the key that a click sends back to actionInvoked. The -1 leaves
  // the time on screen to the service.
  call << QStringLiteral("Pavlor") << static_cast<uint>(replaces) << QString() << note.title
       << (markup ? escapeMarkup(note.body) : note.body) << QStringList{QStringLiteral("default"), QString()} << hints
       << static_cast<int>(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // Captured by value for the reply, since the id is not known yet. A note without a thread keeps
  // its title as the group, which clearAlerts can match.
  const Posted posted{note.thread, note.thread.isEmpty() ? note.title : note.thread};
  const quint64 turn = busTurn_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, posted, replaces, turn](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // A reply from a bus given up since (tests switch buses) is stale.
            if (turn != busTurn_) return;
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              qCDebug(lcHost).noquote() << "notification not shown:" << reply.error().name();
            } else {
              // The old id goes before the new one is stored, because the service may return the
              // same id: replacing 7 and getting 7 back, the other order would delete the fresh
              // entry.
              if (replaces != 0) posted_.erase(replaces);
              posted_[reply.value()] = posted;
            }
            if (posted.thread.isEmpty()) return;
            const auto waiting = inFlight_.find(posted.thread);
            if (waiting == inFlight_.end()) return;
            const std::optional<Note> next = waiting->second;
            // Nothing came in meanwhile, so the thread is free again. This also runs after a
            // failed post, so that an error does not block the thread.
            if (!next) {
              inFlight_.erase(waiting);
              return;
            }
            // The entry is emptied, not erased: post bypasses enqueue, so the thread has to stay
            // marked as busy until the next reply comes through here.
            waiting->second.reset();
            post(*next);
          });
}

// Draws the first letter of the name, white on a colour, and returns nothing for a blank name. It
// touches no member, which lets bake call it on a pool thread.
std::optional<QByteArray> QVNotes::letterJPEG(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // Cuts at a whole visible character instead of one 16-bit unit, so an emoji made of two units or
  // a letter with a combining accent is not split.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype end = graphemes.toNextBoundary();
  const QString letter = trimmed.left(end > 0 ? end : 1).toUpper();
  // The colour follows the name as given, spaces included.
  std::size_t index = 0;
  // Taking the remainder at every step keeps the sum small and the index in range. "Ab" gives 65 %
  // 7 = 2, then (2 + 98) % 7 = 2; " Ab" starts with 32 % 7 = 4 and ends at 6, another colour.
  for (const QChar unit : name) index = (index + unit.unicode()) % kLetterPalette.size();

  QImage image(kLetterEdge, kLetterEdge, QImage::Format_RGB32);
  if (image.isNull()) return std::nullopt;
  // At 72 dots per inch a point is a pixel, so the size is the same on every screen.
  image.setDotsPerMeterX(2835);
  image.setDotsPerMeterY(2835);
  image.fill(QColor::fromRgb(kLetterPalette[index]));
  QFont font;
  // This is 0.42 of the 192-pixel edge, so a change of kLetterEdge needs a new size here.
  font.setPointSizeF(80.64);
  font.setWeight(QFont::DemiBold);
  {
    // The inner block ends the painter before the image is encoded below.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(font, &image);
    const QSizeF size(metrics.horizontalAdvance(letter), metrics.height());
    // Centres the text box: a letter 60 wide and 96 high starts at (66, 48).
    const QPointF at((kLetterEdge - size.width()) * 0.5, (kLetterEdge - size.height()) * 0.5);
    painter.drawText(QRectF(at, size), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, letter);
  }
  return QVImage::jpeg(image, 0.9);
}

// Ends in bake on each path. A picture that is not on the web, fails to load or is too large
// becomes an empty one, for which bake draws the letter.
void QVNotes::faceFile(const QString& icon, const QString& faceName, std::function<void(const QString&)> done) {
  const QUrl url(icon, QUrl::StrictMode);
  if (!icon.startsWith(QLatin1String("http")) || !url.isValid() || url.isRelative()) {
    bake({}, faceName, std::move(done));
    return;
  }
  if (net_ == nullptr) {
    net_ = new QNetworkAccessManager(this);
    // This object lives as long as the process, but the pool's thread must
    // stop while the application object still stands.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delete std::exchange(net_, nullptr); });
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(faceTimeMs_);
  QNetworkReply* reply = net_->get(request);
  const qint64 limit = faceBytes_;
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
    // Checks the announced total as well as the bytes received, so a large body is stopped early.
    // Aborting still raises finished, where the error leaves the picture empty.
    if (received > limit || total > limit) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, limit, faceName, done = std::move(done)]() mutable {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray picture;
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299) {
      // A small body can land whole before its size was checked.
      picture = reply->read(limit + 1);
      if (picture.size() > limit) picture.clear();
    }
    bake(picture, faceName, std::move(done));
  });
}

void QVNotes::bake(const QByteArray& picture, const QString& faceName, std::function<void(const QString&)> done) {
  // Drawing, decoding and writing stay off the UI thread.
  QPointer<QVNotes> self(this);
  QThreadPool::globalInstance()->start([self, picture, faceName, done = std::move(done)]() mutable {
    std::optional<QByteArray> jpeg;
    // A drawn letter takes the same way through decoding and encoding as a download. If a download
    // cannot be turned into a JPEG, the letter is tried below; with a blank name as well, the path
    // stays empty and the note goes out without a picture.
    const std::optional<QByteArray> bytes = picture.isEmpty() ? letterJPEG(faceName) : std::optional(picture);
    if (bytes) {
      jpeg = QVImage::jpeg(QVImage::decode(*bytes, kFaceEdge), 0.82);
      if (!jpeg) jpeg = letterJPEG(faceName);
    }
    QString path;
    const QString folder = engine::PrivateFolder::shared().path();
    if (jpeg && !folder.isEmpty()) {
      // The random name gives each note a file of its own, so a picture already handed to the
      // service is not overwritten.
      path = QDir(folder).filePath(QStringLiteral("qv-face-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                   QStringLiteral(".jpg"));
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(*jpeg) != jpeg->size()) {
        file.remove();
        path.clear();
      }
    }
    // Brings the answer back to the UI thread, where the queues are used without a lock. It is
    // posted to the application object because this one may be gone, which is tested on arrival.
    QMetaObject::invokeMethod(
        qApp,
        [self, path, done = std::move(done)] {
          if (self) done(path);
        },
        Qt::QueuedConnection);
  });
}

void QVNotes::clearAlerts(const QString& thread) {
  if (!bus_.isConnected()) return;
  for (auto it = posted_.begin(); it != posted_.end();) {
    if (thread.isEmpty() || it->second.thread == thread || it->second.group == thread) {
      QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                         QString::fromLatin1(kInterface),
                                                         QStringLiteral("CloseNotification"));
      call << static_cast<uint>(it->first);
      bus_.asyncCall(call);
      // The entry goes at once, without waiting for the service; the closed signal that follows
      // then finds nothing to erase. Continuing from the returned iterator keeps the loop valid.
      it = posted_.erase(it);
    } else {
      ++it;
    }
  }
}

void QVNotes::setBadge(std::int64_t count) {
  // Kept as given and capped only when sent. Each update carries both the count and the urgent
  // flag, so setting one does not lose the other, and a value set without a bus goes out with the
  // next update.
  badge_ = count;
  sendLauncherEntry();
}

void QVNotes::setUrgent(bool urgent) {
  urgent_ = urgent;
  sendLauncherEntry();
}

void QVNotes::sendLauncherEntry() {
  if (!bus_.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/pavlor/launcher"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap props;
  // The launcher draws its own label; it is handed the count capped as the
  // label would be, so that "999+" never becomes a longer number.
  const std::int64_t count = badge_;
  // So 999 stays 999, 1500 is sent as 1000, and -3 is sent as 0 with the label hidden.
  props.insert(QStringLiteral("count"), static_cast<qint64>(count > 999 ? 1000 : (count < 0 ? 0 : count)));
  props.insert(QStringLiteral("count-visible"), count > 0);
  props.insert(QStringLiteral("urgent"), urgent_);
  signal << QString::fromLatin1(kLauncherUri) << props;
  bus_.send(signal);
}

// Reports "granted" if the notification service is running or can be started on demand, otherwise
// "denied". The questions go to the bus itself, not to the service, so asking does not start it. A
// failed reply to the first leads on to the second, and a failed second counts as "denied".
void QVNotes::state(std::function<void(const QString&)> done) {
  if (!bus_.isConnected()) {
    done(QStringLiteral("denied"));
    return;
  }
  const QString service = QString::fromLatin1(kService);
  auto ask = [](const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
  };
  QDBusMessage there = ask(QStringLiteral("NameHasOwner"));
  there << service;
  // The second question goes to the bus the first one went to.
  const QDBusConnection bus = bus_;
  const QDBusMessage startable = ask(QStringLiteral("ListActivatableNames"));
  auto* first = new QDBusPendingCallWatcher(bus_.asyncCall(there), this);
  connect(first, &QDBusPendingCallWatcher::finished, this,
          [this, bus, startable, service, done](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<bool> owned = *w;
            if (!owned.isError() && owned.value()) {
              done(QStringLiteral("granted"));
              return;
            }
            // A service that starts on demand counts as there.
            QDBusConnection on = bus;
            auto* second = new QDBusPendingCallWatcher(on.asyncCall(startable), this);
            connect(second, &QDBusPendingCallWatcher::finished, this, [service, done](QDBusPendingCallWatcher* w2) {
              w2->deleteLater();
              const QDBusPendingReply<QStringList> names = *w2;
              const bool can = !names.isError() && names.value().contains(service);
              done(can ? QStringLiteral("granted") : QStringLiteral("denied"));
            });
          });
}

QString QVNotes::targetOf(std::uint32_t id) const {
  const auto it = posted_.find(id);
  if (it == posted_.end()) return {};
  return it->second.thread.isEmpty() ? threadOfGroup(it->second.group) : it->second.thread;
}

void QVNotes::actionInvoked(uint id, const QString& action) {
  if (action != QLatin1String("default")) return;
  // Another program's notification has an id this run never posted.
  if (posted_.find(id) == posted_.end()) return;
  // Needs the entry in posted_, which closed removes. The window is brought forward even when the
  // note leads to no thread.
  const QString target = targetOf(id);
  if (MainWindow* window = QVNative::mainWindow()) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
  }
  if (!target.isEmpty()) QVNative::offerThread(target);
}

// Drops the id whatever the reason for closing, so the next note of that thread opens a new
// notification instead of replacing one that is gone.
void QVNotes::closed(uint id, uint) { posted_.erase(id); }
