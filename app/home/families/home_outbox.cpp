/*
 * Turns picked files into chat messages and delivers them. A file is prepared (a large video
 * compressed, a picture shrunk), checked against its size limit and added to the thread as a
 * pending message before its delivery starts, and that delivery is not awaited. Deliveries share
 * slots, and those that find none free queue on promises in order of arrival. A delivery uploads
 * the file, sends its URL through the gateway or as a channel post, then settles the message or
 * marks it failed. The page can go away during a co_await, so owner guards and fresh lookups by
 * key stand between a wait and the state.
 */
#include "home/families/home_outbox.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QFuture>
#include <QPromise>
#include <QSize>
#include <QStringList>

#include <qcoro/qcorofuture.h>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/net_client.h"
#include "core/platform_bridge.h"
#include "core/scoped_sleep.h"
#include "core/with_timeout.h"
#include "home/ports/history.h"
#include "home/ports/standing_rules.h"
#include "conversation/chat_lines.h"
#include "home/ports/sending.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "media/download_center.h"
#include "media/media_work.h"
#include "social/social_api.h"
#include "social/stranger.h"
#include "core/clock.h"
#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

using l10n::L;
using namespace std::chrono_literals;

namespace home_outbox {

// Tests the bytes FF D8 FF that open a JPEG. The size check guards the indexing, and the casts
// matter because a signed char holding FF would compare as -1 and never equal 0xFF.
bool jpegMagic(const QByteArray& bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

namespace {

// Keeps a name that already has an accepted ending, whatever its case; otherwise swaps the last
// extension. With ".jpg", "trip.heic" becomes "trip.jpg".
QString withExtension(const QString& name, const QStringList& kept, const QString& ext, const QString& fallback) {
  const QString lower = name.toLower();
  for (const QString& k : kept) {
    if (lower.endsWith(k)) return name;
  }
  const qsizetype dot = name.lastIndexOf(u'.');
  // A dot at position 0 is not an extension: ".heic" has nothing before it to keep, so it takes
  // the fallback, as a name without a dot does.
  if (dot > 0) return name.left(dot) + ext;
  return fallback;
}

}  // namespace

QString jpegName(const QString& name) {
  return withExtension(name, {QStringLiteral(".jpg"), QStringLiteral(".jpeg")}, QStringLiteral(".jpg"),
                       QStringLiteral("photo.jpg"));
}

QString pngName(const QString& name) {
  return withExtension(name, {QStringLiteral(".png")}, QStringLiteral(".png"), QStringLiteral("photo.png"));
}

// Unlike the picture names there is no fallback: "holiday" keeps its text and becomes
// "holiday.mp4", and "holiday.mov" becomes the same.
QString mp4Name(const QString& name) {
  if (name.toLower().endsWith(QStringLiteral(".mp4"))) return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  return (dot > 0 ? name.left(dot) : name) + QStringLiteral(".mp4");
}

// Voice clips and unknown kinds fall under the image limit; only files and videos get the larger
// one.
qint64 limitOf(const QString& kind) {
  return kind == u"file" || kind == u"video" ? kFileLimit : kImageLimit;
}

// The sizes are written into the texts, so a change to kFileLimit or kImageLimit has to be made
// here too.
QString refusalOf(const QString& kind) {
  if (kind == u"file") return L(QStringLiteral("文件不能超过 100 MB"));
  if (kind == u"video") return L(QStringLiteral("视频太大，压缩后还超过 100 MB，请剪短后再发"));
  if (kind == u"image") return L(QStringLiteral("图片太大，压完还超过 12 MB"));
  return L(QStringLiteral("文件太大，先压小一点"));
}

// Rebuilds the content type for a retry from the kind and the name's ending, because sendPicked
// does not store the type on the message.
QString resendType(const TextMessage& message) {
  const QString& kind = message.mediaKind;
  if (kind == u"video") return QStringLiteral("video/mp4");
  if (kind == u"voice") return QStringLiteral("audio/mp4");
  if (kind == u"file") return QStringLiteral("application/octet-stream");
  return message.mediaName.toLower().endsWith(QStringLiteral(".png")) ? QStringLiteral("image/png")
                                                                       : QStringLiteral("image/jpeg");
}

}  // namespace home_outbox

namespace {

// These are source texts, kept untranslated; L() is applied where they are used, so the wording is
// not fixed at program start.
const QString kBusy = QStringLiteral("正在发送别的内容");
const QString kDmOff = QStringLiteral("对方只接收好友的消息");
const QString kBlockedByPeer = QStringLiteral("你已经被对方拉黑");

// Accepts the source text or its translation, so the match holds in whichever form the text
// arrives.
bool says(const QString& text, const QString& source) { return text == source || text == L(source); }

bool isChannel(const Thread& thread) { return !thread.isGroup && channel_api::isChannelID(thread.id); }

// The sending family's rule: a non-friend who takes messages from friends
// only, or the announcement account, may not be written to.
bool strangerMayWrite(HomePageState& hub, const Thread& thread) {
  if (thread.isGroup || thread.id == hub.session().userID || isChannel(thread)) return true;
  if (announce::isAnnounceID(thread.id)) return false;
  // Until the friend list has loaded, a friend cannot be told from a stranger, so everyone passes
  // here.
  if (!hub.people().friendsLoaded() || hub.keys().isFriend(thread.id)) return true;
  // A peer with no stored answer counts as open. Only a stored false refuses, such as the one
  // pushMedia records after a refusal.
  return hub.people().dmOpen().value(thread.id, true);
}

// Picks the name that goes out with a quote: the user's own nick, then a friend's nickname, then
// the cached name, then the name the message carried, and last the bare ID.
QString publicName(const HomePageState& hub, const QString& userID, const QString& carried) {
  if (userID == hub.session().userID) return hub.profile().myNick();
  for (const Person& p : hub.people().friends()) {
    if (p.userID == userID && !p.nickname.trimmed().isEmpty()) return p.nickname;
  }
  const QString cached = hub.people().nameCache().value(userID).trimmed();
  // A cached name equal to the ID tells no more than the ID, so the carried name gets its chance
  // first.
  if (!cached.isEmpty() && cached != userID) return cached;
  return carried.isEmpty() ? userID : carried;
}

// The sort has to be stable: album files stamped in the same millisecond then stay in the order
// they were added.
void sortByTime(Thread& thread) {
  std::stable_sort(thread.messages.begin(), thread.messages.end(),
                   [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });
}

// What one attempt ended with: the acknowledged record, or the text of a
// gateway or server refusal ("" for any other failure) and whether it
// was a restriction.
struct Attempt {
  std::optional<TextMessage> record;
  QString error;
  bool restricted = false;
};

}  // namespace

// The two seats and the queue. Shared with every delivery, so one that
// ends after the home state went still frees its slot.
struct HomeOutbox::Slots {
  // Counts deliveries holding a slot. The delivery itself raises it in dispatchMediaBound, and
  // release() lowers it.
  int running = 0;
  std::deque<std::shared_ptr<QPromise<void>>> waiting;

  // Lowers the count and wakes the longest-waiting delivery. The slot is not handed over: the
  // woken delivery raises the count itself.
  void release() {
    --running;
    if (waiting.empty()) return;
    const std::shared_ptr<QPromise<void>> next = waiting.front();
    // Popped before finish(), so that whatever the wake-up sets off finds the queue already
    // without this entry.
    waiting.pop_front();
    next->finish();
  }
};

namespace {

// Frees a taken slot when the delivery's frame ends, however it ends.
class SlotHold {
 public:
  explicit SlotHold(std::shared_ptr<void> seats, std::function<void()> release)
      : slots_(std::move(seats)), release_(std::move(release)) {}
  // A copy would run the release a second time and lower the count for a slot that was taken once.
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold() { release_(); }

 private:
  std::shared_ptr<void> slots_;
  std::function<void()> release_;
};

}  // namespace

HomeOutbox::HomeOutbox(HomePageState& hub) : hub_(hub), slots_(std::make_shared<Slots>()) {}

HomeOutbox::~HomeOutbox() {
  // Deliveries still queued wake, find their owner gone and end; each
  // wakes the next as it frees the slot it took.
  std::deque<std::shared_ptr<QPromise<void>>> waiting;
  // The shared queue is emptied first, so a release() set off by a woken delivery cannot change
  // the container this loop walks.
  waiting.swap(slots_->waiting);
  for (const auto& w : waiting) w->finish();
}

QCoro::Task<QString> HomeOutbox::sendPicked(QString kind, PickedFile file) {
  // The default Place has no album ID, so the file goes out as a message of its own.
  return owner_bound::quietly(sendPicked(std::move(kind), std::move(file), Place{}));
}

QCoro::Task<QString> HomeOutbox::sendAlbum(QList<PickedFile> files, QString caption) {
  return owner_bound::quietly(sendAlbumBound(std::move(files), std::move(caption)));
}

QCoro::Task<void> HomeOutbox::attachSheet(std::function<QRectF()> anchor) {
  return owner_bound::quietly(attachSheetBound(std::move(anchor)));
}

QCoro::Task<void> HomeOutbox::dispatchMedia(QString key, TextMessage message, QByteArray bytes, QString kind,
                                           QString name, qint64 size, QString type, QString path,
                                           QString uploadedURL) {
  return owner_bound::quietly(dispatchMediaBound(std::move(key), std::move(message), std::move(bytes), std::move(kind),
                                                 std::move(name), size, std::move(type), std::move(path),
                                                 std::move(uploadedURL)));
}

int HomeOutbox::running() const { return slots_->running; }
int HomeOutbox::waiting() const { return static_cast<int>(slots_->waiting.size()); }

// Gives strictly rising numbers even within one millisecond or when the clock steps back: two
// calls at 5000 ms give 5000000 and 5000001.
QString HomeOutbox::nextMicros() {
  lastMicros_ = std::max(hub_.timers().nowMs() * 1000, lastMicros_ + 1);
  return QString::number(lastMicros_);
}

// ---------------------------------------------------------------- menu

QCoro::Task<void> HomeOutbox::attachSheetBound(std::function<QRectF()> anchor) {
  HomePageState& h = hub_;
  if (!h.shown() || !anchor) co_return;
  const QRectF box = anchor();
  // Without a rectangle there is nothing to place the menu against.
  if (box.isNull()) co_return;
  const OwnerBound live = hub_guard::whileShown(h);
  QList<HomeMenuEntry> entries{
      {QStringLiteral("album"), L(QStringLiteral("图片和视频")), QStringLiteral("photo")},
      {QStringLiteral("camera"), L(QStringLiteral("拍照")), QStringLiteral("camera")},
      {QStringLiteral("camera-video"), L(QStringLiteral("拍小视频")), QStringLiteral("video")},
      {QStringLiteral("file"), L(QStringLiteral("文件")), QStringLiteral("file")},
  };
  const QString word = co_await live(h.window().menu(std::move(entries), box.toAlignedRect()));
  // An empty word means no entry was chosen.
  if (word.isEmpty()) co_return;
  if (word == u"album") {
    platform_bridge::PickedFiles picked;
    try {
      picked = co_await h.files().pickMany(home_outbox::kAlbumMax);
    } catch (const platform_bridge::PickException& e) {
      if (live && !e.message().isEmpty()) h.toast(e.message());
      co_return;
    } catch (...) {
      // A file that could not be read: nothing to send and nothing worded.
      co_return;
    }
    if (!live) co_return;
    if (picked.more > 0) h.toast(L(QStringLiteral("一次最多 %s 个"), QString::number(home_outbox::kAlbumMax)));
    if (picked.files.isEmpty()) co_return;
    co_await openComposer(picked.files);
    co_return;
  }
  // The native pickers: "camera" photos, "camera-video" videos, "*/*" any file.
  const QString filter = word == u"file" ? QStringLiteral("*/*") : word;
  std::optional<PickedFile> file;
  // Only a PickException leaves a text here. After any other failure both file and error stay
  // empty, and usePicked then does nothing.
  QString error;
  try {
    file = co_await h.files().pickOne(filter);
  } catch (const platform_bridge::PickException& e) {
    error = e.message();
  } catch (...) {
  }
  if (!live) co_return;
  usePicked(std::move(file), std::move(error));
}

void HomeOutbox::usePicked(std::optional<PickedFile> file, QString error) {
  if (file) {
    // Not awaited: a QCoro task starts when called and runs on after its Task object is dropped.
    openComposer({*file});
  } else if (!error.isEmpty()) {
    hub_.toast(error);
  }
}

QCoro::Task<void> HomeOutbox::openComposer(QList<PickedFile> files) {
  HomePageState& h = hub_;
  if (!h.shown() || files.isEmpty()) co_return;
  if (files.size() > home_outbox::kAlbumMax) files = files.mid(0, home_outbox::kAlbumMax);
  // Bound to the state being alive, not shown, so that a send from the composer still goes through
  // to the outbox, whose own checks then decide.
  const OwnerBound held = hub_guard::whileAlive(h);
  HomePageState* hub = &h;
  // The composer may outlive this state by a turn: its send asks the
  // state only while it lives.
  auto send = [hub, held](QString caption, QList<PickedFile> picked) -> QCoro::Task<QString> {
    if (!held) co_return L(kBusy);
    // The captures live in the lambda object, not in the coroutine frame, so hub and held are used
    // only before the first co_await; what follows it needs locals alone.
    auto sending = owner_bound::orElse(hub->families().outbox().sendAlbum(std::move(picked), std::move(caption)), QString());
    const QString answer = co_await std::move(sending);
    co_return answer;
  };
  co_await h.window().mediaComposer(std::move(files), std::move(send));
}

// ---------------------------------------------------------------- album and one file

QCoro::Task<QString> HomeOutbox::sendAlbumBound(QList<PickedFile> files, QString caption) {
  HomePageState& h = hub_;
  // An edit being saved refuses the album once, here. The enqueue flag set below then carries each
  // file past the same check in sendPicked, so an edit begun midway does not cut the album short.
  if (h.ui().composer.editSaving) co_return L(kBusy);
  if (files.size() > home_outbox::kAlbumMax) files = files.mid(0, home_outbox::kAlbumMax);
  if (files.isEmpty()) co_return L(QStringLiteral("没有可以发送的内容"));
  const OwnerBound held = hub_guard::whileAlive(h);
  const qint64 count = files.size();
  // Only two or more files form an album; a single one gets an empty ID. At 1700 ms the ID is
  // "a1700000".
  const QString albumId = count >= 2 ? QStringLiteral("a") + QString::number(h.timers().nowMs() * 1000) : QString();
  for (qint64 i = 0; i < count; ++i) {
    if (!held) co_return QString();
    Place place;
    // The caption goes on the last file only, so it appears once.
    place.caption = i == count - 1 ? caption : QString();
    place.albumId = albumId;
    place.albumIndex = i;
    place.albumCount = count;
    place.enqueue = true;
    const PickedFile file = files.at(i);
    const QString refusal = co_await sendPicked(picked_file::mediaKindOf(file), file, place);
    // The first refusal ends the loop but takes nothing back: if the third of five files is
    // refused, the first two are already in the thread and on their way.
    if (!refusal.isEmpty()) co_return refusal;
  }
  co_return QString();
}

// Returns the text of a refusal, or an empty string once the message is in the thread, and also
// when the page or thread went away meanwhile. An empty answer therefore does not mean delivered.
QCoro::Task<QString> HomeOutbox::sendPicked(QString kind, PickedFile file, Place place) {
  HomePageState& h = hub_;
  Thread* open = h.keys().editActive();
  if (!h.shown() || !open || (h.ui().composer.editSaving && !place.enqueue)) co_return L(kBusy);
  if (const std::optional<QString> note = h.families().standingRules().blockNote(*open)) co_return *note;
  if (isChannel(*open)) {
    const std::optional<QString> role = h.channelApi().channelRole(*open);
    // An empty role compares unequal to "owner", so an unknown role is refused as well.
    if (role != u"owner") co_return L(QStringLiteral("只有博主可以发内容"));
  }
  if (!strangerMayWrite(h, *open)) co_return L(kDmOff);
  // The key is copied because the thread pointer must not be relied on across the waits below; the
  // thread is fetched again by this key before the message is added.
  const QString key = open->key();
  const OwnerBound live = hub_guard::whileShown(h);

  QString type = file.type.isEmpty() ? QStringLiteral("application/octet-stream") : file.type;
  QString name = file.name.isEmpty() ? kind : file.name;
  qint64 seconds = file.seconds;
  QByteArray bytes = file.bytes;
  QString path = file.path;
  // What can be read from its file is never held in memory: only pictures
  // (which are shrunk) and voice clips keep their bytes.
  if (!path.isEmpty() && kind != u"image" && kind != u"voice") bytes = QByteArray();
  qint64 size = file.length();

  if (kind == u"video" && size > home_outbox::kFileLimit) {
    h.toast(L(QStringLiteral("视频超过 100 MB，正在压缩…")));
    std::optional<TrimmedClip> clip = co_await media_work::fitVideo(h.hostMedia(), bytes, path, seconds);
    if (!live) co_return QString();
    if (!clip) co_return home_outbox::refusalOf(QStringLiteral("video"));
    bytes = clip->bytes;
    // A clip that reports no length keeps the seconds of the picked file.
    if (clip->seconds > 0) seconds = clip->seconds;
    size = clip->length();
    path = clip->path;
    name = QStringLiteral("clip.mp4");
  }
  // A GIF skips the shrinking and goes out as picked. Type and name are both asked, because a file
  // without a type was given the generic one above.
  const bool gif = type.contains(QStringLiteral("gif"), Qt::CaseInsensitive) ||
                   name.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive);
  if (kind == u"image" && !gif) {
    std::optional<QByteArray> shrunk;
    try {
      shrunk = co_await media_work::shrinkImage(h.hostMedia(), bytes, path);
    } catch (...) {
    }
    if (!live) co_return QString();
    // A shrink that threw leaves the result empty and ends here too, with the same text.
    if (!shrunk || shrunk->isEmpty()) co_return L(QStringLiteral("图片打不开"));
    // The resulting bytes decide name and type, not what the picked file claimed: "a.png" that
    // came back as JPEG becomes "a.jpg".
    if (home_outbox::jpegMagic(*shrunk)) {
      name = home_outbox::jpegName(name);
      type = QStringLiteral("image/jpeg");
    } else if (shrunk->size() != bytes.size()) {
      // Not a JPEG and of another length than the input, so it is labelled PNG. An equal length is
      // taken as an unchanged picture, which keeps its name and type.
      name = home_outbox::pngName(name);
      type = QStringLiteral("image/png");
    }
    bytes = *shrunk;
  }
  if (kind == u"video") {
    type = QStringLiteral("video/mp4");
    name = home_outbox::mp4Name(name);
  }
  // Bytes in hand give the true size after shrinking; otherwise the length reported for the file
  // or clip stands. The limit is checked only now, so a picture is judged by its shrunk size.
  if (!bytes.isEmpty()) size = bytes.size();
  if (size > home_outbox::limitOf(kind)) co_return home_outbox::refusalOf(kind);
  // Anything but a picture starts at 0 by 0; a video gets its measures from its first frame during
  // delivery.
  QSize dims(0, 0);
  if (kind == u"image" && !bytes.isEmpty()) {
    dims = co_await media_work::imageSize(bytes);
  }
  if (!live) co_return QString();
  Thread* thread = h.threads().edit(key);
  if (!thread) co_return QString();

  TextMessage m;
  // At 1700 ms with album index 2 this gives "m17000002". The ID finds the message again later,
  // keys its local path and goes to the gateway as the client ID.
  m.id = QStringLiteral("m") + nextMicros() + QString::number(place.albumIndex);
  m.sendID = h.session().userID;
  m.recvID = thread->isGroup ? QString() : thread->id;
  m.groupID = thread->isGroup ? thread->id : QString();
  m.text = place.caption;
  m.sendTime = h.timers().nowMs();
  // The reply is cleared when the message is added, so the next files of an album do not repeat
  // the quote.
  if (h.ui().replyTo) {
    m.quoteName = publicName(h, h.ui().replyTo->sendID, h.ui().replyTo->senderName);
    m.quoteText = chat_lines::quoteLabel(*h.ui().replyTo);
    m.quoteMsgID = h.ui().replyTo->id;
  }
  m.mediaKind = kind;
  m.mediaName = name;
  m.mediaSize = size;
  m.mediaSeconds = seconds;
  m.mediaWidth = dims.width();
  m.mediaHeight = dims.height();
  m.mediaAlbumID = place.albumId;
  m.mediaAlbumIndex = place.albumId.isEmpty() ? 0 : place.albumIndex;
  m.mediaAlbumCount = place.albumId.isEmpty() ? 0 : place.albumCount;
  m.senderName = h.profile().myNick();
  m.localStatus = QStringLiteral("pending");
  // Kept for retryMedia, which needs either these bytes or the path stored below.
  if (!bytes.isEmpty()) m.localBytes = bytes;
  h.update([&] {
    thread->messages.append(m);
    sortByTime(*thread);
    h.ui().replyTo.reset();
    h.ui().composer.smileOpen = false;
  });
  h.cache().remember();
  if (!path.isEmpty()) localPaths_.insert(m.id, path);
  // Not awaited, so the caller gets its answer while the upload still runs or waits for a slot.
  dispatchMediaBound(key, m, bytes, kind, name, size, type, path, QString());
  co_return QString();
}

// ---------------------------------------------------------------- delivery

QCoro::Task<void> HomeOutbox::dispatchMediaBound(QString key, TextMessage message, QByteArray bytes, QString kind,
                                                QString name, qint64 size, QString type, QString path,
                                                QString uploadedURL) {
  // A local share of the slots, since the outbox may be destroyed while this delivery waits and
  // the slot must still be given back.
  const std::shared_ptr<Slots> seats = slots_;
  const OwnerBound held = hub_guard::whileAlive(hub_);
  if (seats->running < home_outbox::kSlots) {
    ++seats->running;
  } else {
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    seats->waiting.push_back(waiter);
    QFuture<void> turn = waiter->future();
    co_await turn;
    // The waker only lowered the count, so the woken delivery takes its slot here.
    ++seats->running;
  }
  // Created directly after the count was raised, so each way out below gives the slot back, the
  // early return included.
  const SlotHold hold(seats, [seats] { seats->release(); });
  // Comes before any use of members: a delivery woken by the destructor resumes with its outbox
  // gone and must end here.
  if (!held) co_return;
  try {
    co_await pushMedia(std::move(key), std::move(message), std::move(bytes), std::move(kind), std::move(name),
                       std::move(path), size, std::move(type), std::move(uploadedURL));
  } catch (...) {
    // A delivery's own failures are handled inside it; nothing else may
    // keep the slot.
  }
}

// Looks the message up again by key and ID, as either may have gone during the delivery; if so,
// nothing happens.
void HomeOutbox::markFailed(const QString& key, const QString& id) {
  Thread* thread = hub_.threads().edit(key);
  if (!thread) return;
  for (TextMessage& m : thread->messages) {
    if (m.id != id) continue;
    hub_.update([&] { m.localStatus = QStringLiteral("failed"); });
    break;
  }
}

QCoro::Task<void> HomeOutbox::pushMedia(QString key, TextMessage message, QByteArray bytes, QString kind, QString name,
                                       QString path, qint64 size, QString type, QString uploadedURL) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const ScopeToken scope = h.scope();
  TimerSource& timers = h.timers();
  const Thread* thread = h.threads().find(key);
  if (!thread) co_return;
  const bool channel = isChannel(*thread);
  const bool group = thread->isGroup;
  // What the delivery needs from the thread is copied before the first wait; later changes fetch
  // the thread by key again.
  const QString target = thread->id;
  const QString id = message.id;

  // The first frame is read while the upload runs.
  std::optional<QCoro::Task<std::optional<platform_bridge_io::VideoFrame>>> frame;
  // With an uploadedURL no frame is read, and the message's own width and height are sent.
  if (kind == u"video" && uploadedURL.isEmpty()) frame.emplace(media_work::videoFrame(h.hostMedia(), bytes, path));

  if (!channel) {
    const std::optional<QString> refusal = co_await live(h.families().sending().readyToWrite(key, message, false));
    if (refusal) {
      markFailed(key, id);
      h.toast(*refusal);
      h.cache().remember();
      co_return;
    }
  }
  if (channel) {
    // Up through the channel's own paths, so subscribers may fetch it; the
    // post itself is the channel family's.
    const qint64 declared = size < 1 ? bytes.size() : size;
    QString url = uploadedURL;
    if (url.isEmpty()) {
      try {
        QCoro::Task<QString> upload = h.social().uploadChannelBytes(target, bytes, type, name, path, declared);
        QString got = co_await live(std::move(upload));
        url = std::move(got);
      } catch (const ChatApiException& e) {
        markFailed(key, id);
        h.toast(e.message);
        h.cache().remember();
        co_return;
      } catch (const net_client::HttpFailure&) {
        markFailed(key, id);
        h.cache().remember();
        co_return;
      }
    }
    if (frame) {
      try {
        // The frame only supplies width and height, so a slow or failed read is given up after
        // five seconds and the post goes on without them.
        auto grabbed = co_await withTimeout(std::move(*frame), 5s, timers);
        if (grabbed) {
          message.mediaWidth = grabbed->width;
          message.mediaHeight = grabbed->height;
        }
      } catch (...) {
      }
      if (!live) co_return;
    }
    message.mediaKind = kind;
    message.mediaName = name;
    QCoro::Task<bool> posting = h.channelApi().postChannelMedia(key, message, url, declared);
    const bool posted = co_await live(std::move(posting));
    if (!posted) {
      markFailed(key, id);
      h.cache().remember();
    }
    co_return;
  }

  // Lives outside the loop, so once an upload succeeded later attempts send the same URL instead
  // of uploading again.
  std::optional<QString> url;
  if (!uploadedURL.isEmpty()) url = uploadedURL;
  const qint64 declared = size < 1 ? bytes.size() : size;
  bool forcedGate = false;
  bool frameRead = false;
  qint64 width = message.mediaWidth;
  qint64 height = message.mediaHeight;
  QString failure;
  bool delivered = false;
  bool restricted = false;

  // At most three attempts. Known refusals break out early; other failures are tried again after a
  // pause.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Attempt result;
    try {
      if (!url) {
        QCoro::Task<QString> upload =
            h.social().uploadBytes(bytes, type, name, path, declared);
        QString got = co_await live(std::move(upload));
        url = std::move(got);
      }
      if (frame && !frameRead) {
        // The frame task is moved out when awaited and can be read only once, while the optional
        // still counts as filled. This flag keeps a second attempt off it.
        frameRead = true;
        width = 0;
        height = 0;
        try {
          auto grabbed = co_await withTimeout(std::move(*frame), 5s, timers);
          if (grabbed) {
            width = grabbed->width;
            height = grabbed->height;
          }
        } catch (...) {
        }
        if (!live) co_return;
      }
      ImGateway::MediaOptions options;
      options.albumCount = message.mediaAlbumCount;
      options.albumId = message.mediaAlbumID;
      options.albumIndex = message.mediaAlbumIndex;
      options.caption = message.text;
      options.groupID = group ? target : QString();
      options.recvUserID = group ? QString() : target;
      options.kind = kind;
      options.name = name;
      options.size = declared;
      options.seconds = message.mediaSeconds;
      options.url = *url;
      options.width = width;
      options.height = height;
      options.quoteMsgID = message.quoteMsgID;
      options.quoteName = message.quoteName;
      options.quoteText = message.quoteText;
      // The same ID on each attempt and on a later retry, so they all name one message.
      options.clientMsgID = id;
      QCoro::Task<TextMessage> sending = h.gateway().sendMedia(std::move(options));
      TextMessage acked = co_await std::move(sending);
      result.record = std::move(acked);
    } catch (const GatewayException& e) {
      result.error = e.message;
      result.restricted = e.kind == GatewayException::Kind::restricted;
    } catch (const ChatApiException& e) {
      result.error = e.message;
      result.restricted = e.kind == ChatApiException::Kind::restricted;
    } catch (...) {
    }
    if (!live) co_return;

    if (result.record) {
      TextMessage acked = *result.record;
      if (Thread* t = h.threads().edit(key)) {
        for (TextMessage& m : t->messages) {
          if (m.id != id) continue;
          h.update([&] {
            m = HomeCache::mergeKept(m, acked);
            m.localStatus.clear();
          });
          break;
        }
      }
      h.cache().remember();
      h.families().history().pullHistory(true);
      delivered = true;
      break;
    }

    // The order of the checks below matters: a restriction ends the delivery before its text is
    // compared with the known refusals.
    const QString blocked = h.families().standingRules().blockedText(result.error);
    if (result.restricted) {
      failure = result.error;
      restricted = true;
      break;
    }
    if (stranger::isDmOff(result.error)) {
      // Remembered so that strangerMayWrite refuses the next file before any work is done on it.
      if (!group) h.people().setDmOpen(target, false);
      failure = blocked;
      break;
    }
    if (says(blocked, kBlockedByPeer)) {
      failure = blocked;
      break;
    }
    // The server does not count the two as friends. One forced check may clear this; a second such
    // refusal ends the delivery. The repeat follows without a pause but uses up one of the three
    // attempts.
    if (!group && stranger::isDmNotFriend(result.error)) {
      if (forcedGate) {
        failure = result.error;
        break;
      }
      forcedGate = true;
      const std::optional<QString> again = co_await live(h.families().sending().readyToWrite(key, message, true));
      if (again) {
        failure = *again;
        break;
      }
      continue;
    }
    if (attempt < 2) {
      // Waits 400 ms after the first failure and 800 ms after the second; after the third there is
      // nothing left to wait for.
      co_await live(sleepWithin(timers, attempt == 0 ? 400ms : 800ms, scope));
    }
  }
  if (delivered) {
    // The sent file opens from this copy from now on; nothing waits for it.
    if (DownloadCenter* center = h.downloads().center()) center->keepLocal(*url, bytes, name, path, declared);
    co_return;
  }

  markFailed(key, id);
  // Empty when the attempts ran out without one of the refusals handled above; the user then gets
  // the general text.
  if (failure.isEmpty()) {
    h.toast(L(QStringLiteral("发送失败，点红色感叹号重试")));
  } else {
    h.toast(failure);
    if (restricted) h.families().standingRules().checkStandingOf(false);
  }
  h.cache().remember();
}

QCoro::Task<void> HomeOutbox::retryMedia(QString key, TextMessage message) {
  HomePageState& h = hub_;
  const std::optional<QByteArray> held = message.localBytes;
  const QString path = localPaths_.value(message.id);
  // Either source is enough: pictures keep their bytes on the message, while a large file may have
  // only its path in localPaths_.
  if ((!held || held->isEmpty()) && path.isEmpty()) {
    h.toast(L(QStringLiteral("文件已经不在这台设备上，不能重发")));
    markFailed(key, message.id);
    co_return;
  }
  const QString type = home_outbox::resendType(message);
  const QString name = message.mediaName.isEmpty() ? message.mediaKind : message.mediaName;
  const QByteArray bytes = held.value_or(QByteArray());
  // Goes through the slots like a first send and, with no uploaded URL, uploads again. The message
  // keeps its ID, so its entry in localPaths_ still fits.
  co_await dispatchMediaBound(key, message, bytes, message.mediaKind, name, message.mediaSize, type, path, QString());
}
