// Media going out: the checks and conversions of a picked file, the album,
// the two upload slots with their queue, the retries that keep an upload,
// the resend, and a large file streamed from its path.
#include <algorithm>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <atomic>
#include <cstddef>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The two conditions are nested because a preprocessor without __has_feature could not parse a
// call to it on the same line as the defined() test.
#define SANITIZED_HEAP 1
#include <sanitizer/allocator_interface.h>
#endif
#endif
#ifndef SANITIZED_HEAP
// Reached when the compiler has no __has_feature or reports no AddressSanitizer; residentKiB then
// reads the resident size.
#define SANITIZED_HEAP 0
#endif

#include "app_ends.h"
#include "core/native_channels.h"
#include "core/picked_file.h"
#include "engine/binary_messenger.h"
#include "host/qv_native.h"
#include "tests/host/av_probe.h"
#include "engine/private_folder.h"
#include "fake_host.h"
#include "gateway_store.h"
#include "home/families/home_cards.h"
#include "home/families/home_handover.h"
#include "home/families/home_outbox.h"
#include "home/families/home_send.h"
#include "home/session/people_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "media/download_center.h"
#include "media/media_work.h"
#include "media/visual_media.h"
#include "core/message_payload.h"
#include "object_storage.h"
#include "pb_fields.h"
#include "conversation/conversation_inputs.h"
#include "core/chat_api.h"
#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

#if SANITIZED_HEAP
// The bytes allocated and not yet freed since the program started, kept by
// the allocator's hooks. The sanitizer's own running total sums per-thread
// counters and, on a loaded machine, was seen to jump by the whole of a
// large upload for a moment with nothing live behind it.
std::atomic<qint64> liveBytes{0};
// Allocations come from several threads at once, hence the atomic counter.
void countAllocation(const volatile void*, std::size_t size) { liveBytes += static_cast<qint64>(size); }
// The hook is handed the pointer alone, so the size has to be asked of the allocator.
void countRelease(const volatile void* block) {
  liveBytes -= static_cast<qint64>(__sanitizer_get_allocated_size(block));
}
// Installed during static initialisation. Blocks allocated before that are missing from the count,
// so the figure is good for differences between two readings and not as an absolute size.
[[maybe_unused]] const int kCounting = __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);
#endif

// The heap this process holds, in KiB: under AddressSanitizer its live
// allocations (freed blocks it keeps in quarantine would hide a fault
// behind noise), else the resident size.
qint64 residentKiB() {
#if SANITIZED_HEAP
  return liveBytes.load() / 1024;
#else
  // The line has the form "VmRSS:   123456 kB". Dropping the six characters of the label,
  // trimming, and taking the part before the space leaves 123456, already in KiB.
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  }
  // Without a reading the result is 0 throughout, and a growth computed from it is 0 too.
  return 0;
#endif
}

// The buffer writes straight into out. One flat colour keeps the encoded picture small whatever
// its dimensions.
QByteArray pngOf(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

// A file the host answers with, in the private folder as the host's are.
QString hostAnswerFile(const QString& name, const QByteArray& content) {
  const QString path = QDir(engine::PrivateFolder::shared().path()).filePath(name);
  QFile file(path);
  // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
  return path;
}

// The file has bytes and no path, like a pasted picture, so the outbox cannot read it again from
// disk.
PickedFile picture(const QString& name, int w = 40, int h = 30) {
  PickedFile f;
  f.name = name;
  f.type = QStringLiteral("image/png");
  f.bytes = pngOf(w, h);
  return f;
}

TEST(MediaNames, ExtensionsSignatureAndKinds) {
  // The signature needs its third byte: FF D8 FF is accepted, while FF D8 alone is refused.
  EXPECT_TRUE(home_outbox::jpegMagic(QByteArray("\xFF\xD8\xFF\xE0", 4)));
  EXPECT_FALSE(home_outbox::jpegMagic(QByteArray("\xFF\xD8", 2)));
  struct Case {
    QString name, jpeg, png, mp4;
  };
  // An extension that already fits is kept with its own case, as "a.PNG" is for PNG and "x.Mp4"
  // for MP4; otherwise it is replaced. A name with no usable extension becomes "photo" plus the
  // new ending for pictures, but MP4 keeps the name and appends, so ".hidden" gives ".hidden.mp4".
  const QList<Case> cases{
      {"a.PNG", "a.jpg", "a.PNG", "a.mp4"},
      {"b.JPEG", "b.JPEG", "b.png", "b.mp4"},
      {".hidden", "photo.jpg", "photo.png", ".hidden.mp4"},
      {"noext", "photo.jpg", "photo.png", "noext.mp4"},
      {"clip.MOV", "clip.jpg", "clip.png", "clip.mp4"},
      {"x.Mp4", "x.jpg", "x.png", "x.Mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(home_outbox::jpegName(c.name), c.jpeg);
    EXPECT_EQ(home_outbox::pngName(c.name), c.png);
    EXPECT_EQ(home_outbox::mp4Name(c.name), c.mp4);
  }
  PickedFile f;
  f.name = QStringLiteral("movie.MOV");
  EXPECT_EQ(picked_file::mediaKindOf(f), QStringLiteral("video"));
  f.type = QStringLiteral("image/gif");
  EXPECT_EQ(picked_file::mediaKindOf(f), QStringLiteral("video")) << "a video's name wins over a picture's type";
  f.name = QStringLiteral("movie.gif");
  // The type is still image/gif from above; now that the name no longer says video, the type and
  // name agree on a picture.
  EXPECT_EQ(picked_file::mediaKindOf(f), QStringLiteral("image"));
  // Starts from an empty file so that the picture type set above cannot decide the kind of a text
  // file.
  f = PickedFile{};
  f.name = QStringLiteral("notes.txt");
  EXPECT_EQ(picked_file::mediaKindOf(f), QStringLiteral("file"));
}

class SendMediaE2E : public home_fixture::HomeServiceTest {
 protected:
  // Holding is switched off before the held answers are let go, so that an answer produced
  // meanwhile is not held in turn. A test that stops early may leave uploads waiting, and they
  // have to end before the service is torn down.
  void TearDown() override {
    storage().holdAnswers = false;
    while (storage().releaseOne()) {
    }
    HomeServiceTest::TearDown();
  }

  localservice::ObjectStorage& storage() { return localservice::ObjectStorage::of(service.state()); }

  // The media channel is copied into the environment here, so withHost() or the media member has
  // to be set before this runs. Setting either one later has no effect on the home already made.
  void start(const Session& a) {
    HomeEnvironment env = environment();
    env.media = host_ ? host_->media() : media;
    // The question before a resend is answered with yes at once, so retrySend in these tests goes
    // straight on to the sending.
    fakeWindow->onConfirmPlain = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    // The composer is replaced by a recorder of how many files it was given; nothing is sent from
    // it.
    fakeWindow->onMediaComposer = [this](QList<PickedFile> files,
                                        std::function<QCoro::Task<QString>(QString, QList<PickedFile>)>)
        -> QCoro::Task<void> {
      composed << files.size();
      co_return;
    };
    create(a, std::move(env));
    // The friend is added after polling has begun, to whatever list the home has by then, and the
    // list is then marked as loaded.
    ASSERT_TRUE(drive([&] { return hub->families().start().polling(); }));
    Person p;
    p.userID = peer.userID;
    hub->people().setFriends(hub->people().friends() + QList<Person>{p});
    hub->people().markFriendsLoaded();
  }

  // The friendship is written on the service side in both directions before the home starts. The
  // thread is inserted under "u:" plus the peer's id, the same key that thread() looks up.
  void startWithFriend() {
    me = account(QStringLiteral("amy"));
    peer = account(QStringLiteral("bob"));
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[me.userID].append({peer.userID, QString(), 1});
    inbox.friends[peer.userID].append({me.userID, QString(), 1});
    start(me);
    const QString key = QStringLiteral("u:") + peer.userID;
    hub->threads().insert(key, Thread(peer.userID, false, peer.userID));
    hub->ui().activeKey = key;
  }

  // The store is asked again on each call, so no reference is kept across changes. The lookup is
  // dereferenced unchecked: call it after startWithFriend() and before hub is reset.
  Thread& thread() { return *hub->threads().edit(QStringLiteral("u:") + peer.userID); }
  QString album(QList<PickedFile> files, const QString& caption = QString()) {
    auto sent = track(hub->families().outbox().sendAlbum(std::move(files), caption));
    EXPECT_TRUE(drive([&] { return sent->done; }, 0ms));
    return sent->value.value_or(QStringLiteral("<none>"));
  }

  // An empty status is a delivered or ordinary message; "pending" and "failed" are the other two
  // seen here.
  QStringList statuses() {
    QStringList out;
    for (const TextMessage& m : thread().messages) out << m.localStatus;
    return out;
  }

  // The media content of every 1003 frame the conversation stored.
  QList<json_read::Json> storedContents() {
    QList<json_read::Json> out;
    auto& store = service.state().messages();
    const QString conv = localservice::singleConversationID(me.userID, peer.userID);
    for (const auto& m : store.range(conv, 1, store.maxSeq(conv))) {
      const auto fields = localservice::pb::parseFields(m.record);
      if (!fields) continue;
      for (const auto& f : *fields) {
        // Field 12 of a stored record holds the message content. The view handed to the parser
        // points into f.bytes and is valid within this loop step.
        if (f.number == 12) out << message_payload::parseContent(std::string_view(f.bytes.constData(), f.bytes.size()));
      }
    }
    return out;
  }

  // Counts the requests that open an upload since the start of the test, so a repeated upload of
  // the same message shows as one more.
  int uploads() const { return requestsSince(0, QStringLiteral("/api/object/initiate_form_data")); }

  // A host for the home made next, outliving it.
  FakeHost& withHost() {
    // Call this before startWithFriend(), because start() picks the media channel once.
    host_ = std::make_unique<FakeHost>();
    return *host_;
  }

  Session me;
  Session peer;
  // One entry per opened composer, holding the number of files it was given.
  QList<qsizetype> composed;
  std::unique_ptr<FakeHost> host_;
  // The media channel of the home made next when it has no FakeHost.
  platform_bridge_io::HostMedia media;
};

TEST_F(SendMediaE2E, ThreePicturesUploadTwoAtATimeAndGoAsOneAlbum) {
  startWithFriend();
  TextMessage quoted = home_fixture::text(QStringLiteral("q1"), peer.userID, me.userID, 100, 1, QStringLiteral("ask"));
  thread().messages = {quoted};
  hub->ui().replyTo = quoted;
  // With the answers held, an upload that has begun keeps its slot until releaseOne(), which makes
  // the number running at once observable.
  storage().holdAnswers = true;

  EXPECT_EQ(album({picture("one.png"), picture("two.png"), picture("three.png")}, QStringLiteral("trip")), QString());
  // The quoted message and three echoes make four.
  ASSERT_EQ(thread().messages.size(), 4) << "all three echoed at once";
  EXPECT_FALSE(hub->ui().replyTo);
  ASSERT_TRUE(drive([&] { return storage().heldAnswers() == 2; }, 0ms));
  // Gives a wrongly started third upload the chance to show before the count is read.
  test_support::drainEvents();
  EXPECT_EQ(uploads(), 2) << "the third waits for a slot";
  EXPECT_EQ(storage().postsPeak(), 2);

  ASSERT_TRUE(storage().releaseOne());
  ASSERT_TRUE(drive([&] { return uploads() == 3 && storage().heldAnswers() == 2; }, 0ms))
      << "one ended, the third began";
  EXPECT_EQ(storage().postsPeak(), 2) << "never more than two at once";
  storage().holdAnswers = false;
  while (storage().releaseOne()) {
  }
  // The first empty status belongs to the quoted message, the other three to the pictures.
  ASSERT_TRUE(drive([&] { return statuses() == QStringList{"", "", "", ""}; }, 0ms));

  const QList<json_read::Json> stored = storedContents();
  ASSERT_EQ(stored.size(), 3);
  QList<qint64> indexes;
  QString albumID;
  // The uploads may finish in any order, so the checks go by albumIndex instead of by position in
  // the store, and the indexes are sorted before they are compared.
  for (const json_read::Json& c : stored) {
    indexes << json_read::intOrParsed(json_read::field(c, "albumIndex"));
    EXPECT_EQ(json_read::intOrParsed(json_read::field(c, "albumCount")), 3);
    const QString id = json_read::textOf(c, "albumId");
    EXPECT_TRUE(id.startsWith(u'a')) << id.toStdString();
    if (albumID.isEmpty()) albumID = id;
    EXPECT_EQ(id, albumID);
    const qint64 index = json_read::intOrParsed(json_read::field(c, "albumIndex"));
    // The caption goes with the last picture, index 2, and the quote with the first, index 0. The
    // other pictures carry neither, so the peer sees both once.
    EXPECT_EQ(json_read::textOf(c, "caption"), index == 2 ? QStringLiteral("trip") : QString());
    EXPECT_EQ(json_read::textOf(c, "quoteMsgID"), index == 0 ? QStringLiteral("q1") : QString());
  }
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (QList<qint64>{0, 1, 2}));
  // One frame per picture: nothing was sent twice.
  EXPECT_EQ(service.gateway().framesReceived(1003), 3);
}

TEST_F(SendMediaE2E, FailedAcknowledgementsKeepTheUploadAndAResendUploadsAgainUnderTheSameID) {
  startWithFriend();
  // A muted gateway leaves the sends unacknowledged while the upload itself still works, so the
  // failure falls on the message step alone.
  service.gateway().setMuted(true);
  EXPECT_EQ(album({picture("one.png")}), QString());
  ASSERT_TRUE(drive([&] { return statuses() == QStringList{"failed"}; }, 100ms));
  EXPECT_EQ(uploads(), 1) << "three attempts, one upload";
  EXPECT_EQ(toasts, QStringList{"发送失败，点红色感叹号重试"});
  // A copy, because the resend changes the message in the thread and its id is compared with this
  // one afterwards.
  const TextMessage failed = thread().messages[0];
  EXPECT_TRUE(failed.id.endsWith(u'0'));
  // A single picture is not an album and gets no album id.
  EXPECT_TRUE(failed.mediaAlbumID.isEmpty());

  // Acknowledgements are let through again before the gateway is woken, so the resend does not run
  // into the muted state.
  service.gateway().setMuted(false);
  hub->gateway().wake();
  auto again = track(hub->families().sending().retrySend(failed));
  ASSERT_TRUE(drive([&] { return again->done; }, 0ms));
  EXPECT_EQ(statuses(), QStringList{""});
  EXPECT_EQ(thread().messages[0].id, failed.id);
  EXPECT_EQ(uploads(), 2) << "a resend uploads again";
}

TEST_F(SendMediaE2E, AFailedPictureCannotBeResentAfterARestart) {
  startWithFriend();
  // The message keeps its kind and name but has nothing to read the picture from. The resend must
  // end with the message still failed and a text saying why, before any upload is opened.
  TextMessage lost = home_fixture::text(QStringLiteral("m1230"), me.userID, peer.userID, 100);
  lost.mediaKind = QStringLiteral("image");
  lost.mediaName = QStringLiteral("one.jpg");
  lost.localStatus = QStringLiteral("failed");
  thread().messages = {lost};  // as the cache restores it: no bytes, no path
  auto again = track(hub->families().sending().retrySend(lost));
  ASSERT_TRUE(drive([&] { return again->done; }, 0ms));
  EXPECT_EQ(statuses(), QStringList{"failed"});
  EXPECT_EQ(toasts, QStringList{"文件已经不在这台设备上，不能重发"});
  EXPECT_EQ(uploads(), 0);
}

TEST_F(SendMediaE2E, ConversionsAndRefusals) {
  FakeHost& host = withHost();
  startWithFriend();
  // The host turns the picture into a JPEG file.
  host.values.insert(QStringLiteral("compressImage"),
                     engine::EncodableValue(hostAnswerFile("qv-shrunk-test.jpg", QByteArray("\xFF\xD8\xFF\xE0jpeg", 8))));
  // The answer file begins with FF D8 FF, so the picture counts as a JPEG from here on: the echo
  // is renamed from shot.png to shot.jpg and the upload has to declare image/jpeg.
  EXPECT_EQ(album({picture("shot.png")}), QString());
  ASSERT_EQ(thread().messages.size(), 1);
  EXPECT_EQ(thread().messages[0].mediaName, QStringLiteral("shot.jpg"));
  ASSERT_TRUE(drive([&] { return statuses() == QStringList{""}; }, 0ms));
  bool jpegDeclared = false;
  // The loop leaves the finding of the last upload request, and there has been one so far.
  for (const auto& r : service.requestLog()) {
    if (r.path == u"/api/object/initiate_form_data") jpegDeclared = r.body.contains("image/jpeg");
  }
  EXPECT_TRUE(jpegDeclared);

  PickedFile gif;
  gif.name = QStringLiteral("big.gif");
  gif.type = QStringLiteral("image/gif");
  // 13,000,000 bytes are over 12 MB whether that is counted as 12,000,000 or as 12,582,912.
  gif.bytes = QByteArray(13000000, 'g');
  PickedFile mov;
  mov.name = QStringLiteral("Clip.MOV");
  mov.type = QStringLiteral("video/quicktime");
  mov.bytes = QByteArray(2000, 'v');
  PickedFile huge;
  huge.name = QStringLiteral("long.mp4");
  huge.type = QStringLiteral("video/mp4");
  // The path leads nowhere and size alone says 150,000,000 bytes. The limit check goes by the
  // stated size, and the host has no fitted video to offer, so the notice about compressing is
  // followed by the refusal.
  huge.path = QStringLiteral("/nonexistent/long.mp4");
  huge.size = 150000000;
  EXPECT_EQ(album({gif}), QStringLiteral("图片太大，压完还超过 12 MB")) << "a GIF is never shrunk";
  EXPECT_EQ(album({huge}), QStringLiteral("视频太大，压缩后还超过 100 MB，请剪短后再发"));
  EXPECT_TRUE(toasts.contains(QStringLiteral("视频超过 100 MB，正在压缩…")));
  EXPECT_EQ(thread().messages.size(), 1) << "nothing refused is echoed";

  // A small MOV is accepted, and the echo already carries the MP4 name.
  EXPECT_EQ(album({mov}), QString());
  ASSERT_EQ(thread().messages.size(), 2);
  EXPECT_EQ(thread().messages[1].mediaName, QStringLiteral("Clip.mp4"));
  EXPECT_EQ(thread().messages[1].mediaKind, QStringLiteral("video"));

  // The second of three refused: the first goes on, the third never starts.
  const int before = static_cast<int>(thread().messages.size());
  EXPECT_EQ(album({picture("a.png"), gif, picture("c.png")}), QStringLiteral("图片太大，压完还超过 12 MB"));
  ASSERT_EQ(thread().messages.size(), before + 1);
  // The picture that went keeps the place and count of the album as it was picked, 0 of 3,
  // although the other two never followed.
  EXPECT_EQ(thread().messages.last().mediaAlbumIndex, 0);
  EXPECT_EQ(thread().messages.last().mediaAlbumCount, 3);
  // Waits for the sending to end either way; the next line then tells success from failure.
  ASSERT_TRUE(drive([&] { return !statuses().contains(QStringLiteral("pending")); }, 0ms));
  EXPECT_FALSE(statuses().contains(QStringLiteral("failed")));
}

// The frame's size goes into the message, so sending waits for the host's answer, but no longer
// than five seconds. The two halves send the same clip, first with an answer and then with the
// answer held back.
TEST_F(SendMediaE2E, AVideoTakesItsFirstFrameSizeOrNoneAfterFiveSeconds) {
  FakeHost& host = withHost();
  startWithFriend();
  // Picked from the disk: the host reads the frame from the file itself.
  QTemporaryDir files;
  PickedFile clip;
  clip.name = QStringLiteral("walk.mp4");
  clip.type = QStringLiteral("video/mp4");
  clip.path = files.filePath(clip.name);
  QFile made(clip.path);
  ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  // The content is no real video. That does no harm, since the fake host answers for the frame and
  // nothing here decodes the file.
  made.write(QByteArray(4000, 'v'));
  made.close();
  clip.size = 4000;
  const engine::EncodableMap frame{
      {engine::EncodableValue("path"), engine::EncodableValue(hostAnswerFile("qv-frame-test.jpg", "\xFF\xD8\xFF"))},
      {engine::EncodableValue("width"), engine::EncodableValue(std::int32_t{640})},
      {engine::EncodableValue("height"), engine::EncodableValue(std::int32_t{360})}};
  host.values.insert(QStringLiteral("videoFrame"), engine::EncodableValue(frame));
  EXPECT_EQ(album({clip}), QString());
  ASSERT_TRUE(drive([&] { return statuses() == QStringList{""}; }, 0ms));
  EXPECT_EQ(json_read::intOrParsed(json_read::field(storedContents().last(), "snapshotWidth")), 640);
  ASSERT_EQ(host.named("videoFrame").size(), 1);
  // The host was given the picked path itself and not a copy.
  EXPECT_EQ(host.named("videoFrame").first().text("path"), clip.path);

  // A frame that never comes: sent after five seconds without a size.
  host.values.clear();
  host.holding.insert(QStringLiteral("videoFrame"));
  EXPECT_EQ(album({clip}), QString());
  // Both uploads have ended by now, so a message still pending can be waiting for nothing but the
  // frame.
  ASSERT_TRUE(drive([&] { return storage().postsEnded() == 2; }, 0ms));
  test_support::drainEvents();
  EXPECT_EQ(statuses().last(), QStringLiteral("pending")) << "waiting for the frame";
  ASSERT_TRUE(drive([&] { return statuses().last().isEmpty(); }, 100ms));
  // Without a frame the stored width reads as 0, and the message is delivered all the same.
  EXPECT_EQ(json_read::intOrParsed(json_read::field(storedContents().last(), "snapshotWidth")), 0);
  EXPECT_EQ(storedContents().size(), 2);
  // The held answers arrive after the message has gone out. A late answer must do no harm, and the
  // count of stored messages is taken before it.
  for (const auto& r : host.held) r->success();
  test_support::drainEvents();
}

TEST_F(SendMediaE2E, TwelveDroppedFilesOpenAComposerOfNine) {
  startWithFriend();
  // The files are handed over through the same callback that the conversation view receives.
  const ConversationInputs in = home_handover::inputsFor(*hub, thread(), true);
  ASSERT_TRUE(in.onComposeFiles);
  QList<PickedFile> files;
  for (int i = 0; i < 12; ++i) files << picture(QStringLiteral("p%1.png").arg(i));
  (*in.onComposeFiles)(files);
  test_support::drainEvents();
  EXPECT_EQ(toasts, QStringList{"一次最多 9 个"});
  // One entry of 9: the composer opened once, with the three files too many left out.
  EXPECT_EQ(composed, QList<qsizetype>{9});
}

// At the moment of leaving, two uploads are waiting for answers, a third is queued for a slot and
// a fourth picture is with the host. Each of them may still be answered once the home is gone.
TEST_F(SendMediaE2E, LeavingMidUploadOrMidShrinkTouchesNothing) {
  FakeHost& host = withHost();
  startWithFriend();
  storage().holdAnswers = true;
  EXPECT_EQ(album({picture("one.png"), picture("two.png"), picture("three.png")}), QString());
  ASSERT_TRUE(drive([&] { return storage().heldAnswers() == 2; }, 0ms));

  // A shrink the host never answers, left with the home state.
  host.holding.insert(QStringLiteral("compressImage"));
  auto shrinking = track(hub->families().outbox().sendPicked(QStringLiteral("image"), picture("four.png")));
  // The shrink has to have reached the host before the home goes, or there would be no answer left
  // to come late.
  ASSERT_TRUE(drive([&] { return !host.held.isEmpty(); }, 0ms));

  // The answers are released after this reset on purpose: they then arrive for a home that no
  // longer exists.
  hub.reset();
  storage().holdAnswers = false;
  while (storage().releaseOne()) {
  }
  for (const auto& r : host.held) r->success();
  ASSERT_TRUE(drive([&] { return shrinking->done; }, 0ms));
  // The task still has to finish, and it ends with an empty text, so leaving is not reported as a
  // refusal.
  EXPECT_EQ(shrinking->value, QString());
  test_support::drainEvents();
}

TEST_F(SendMediaE2E, ALargeFileStreamsFromItsPathAndArrivesWhole) {
  startWithFriend();
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("big.bin"));
  // 95 MiB are 99,614,720 bytes, just under that limit; 96 MiB would be 100,663,296 and too large.
  constexpr int kMiB = 95;  // the largest file sent is 100,000,000 bytes
  // Written on a worker thread, one block of 1 MiB at a time, so that the test never holds the
  // whole file either. An empty result stands for a failed write and is checked below.
  QFuture<QByteArray> written = QtConcurrent::run([path] {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QByteArray();
    QByteArray block(1 << 20, 'x');
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int i = 0; i < kMiB; ++i) {
      // The blocks differ in their first byte, 0 to 94, so a lost, repeated or swapped block
      // changes the digest.
      block[0] = static_cast<char>(i);
      if (file.write(block) != block.size()) return QByteArray();
      hash.addData(block);
    }
    return hash.result();
  });
  ASSERT_TRUE(test_support::spinUntil([&] { return written.isFinished(); }));
  const QByteArray digest = written.result();
  ASSERT_FALSE(digest.isEmpty());

  PickedFile big;
  big.name = QStringLiteral("big.bin");
  big.path = path;
  big.size = qint64(kMiB) << 20;
  // Read after the file is written, so the growth measured starts at the sending.
  const qint64 before = residentKiB();
  qint64 peak = before;
  auto sent = track(hub->families().outbox().sendPicked(QStringLiteral("file"), big));
  ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
  EXPECT_EQ(sent->value, QString());
  ASSERT_EQ(thread().messages.size(), 1);
  EXPECT_FALSE(thread().messages[0].localBytes) << "the echo holds no copy of a file read from its path";
  // The peak is sampled each time the condition is polled while the upload runs. A single reading
  // at the end would miss memory that was taken and given back.
  ASSERT_TRUE(drive(
      [&] {
        peak = std::max(peak, residentKiB());
        return statuses() == QStringList{""};
      },
      0ms));
  // 30 * 1024 KiB are 30 MiB, less than a third of the 95 MiB sent, so a whole copy in memory
  // could not pass.
  EXPECT_LT(peak - before, 30 * 1024) << "streamed, never held whole";
  EXPECT_EQ(thread().messages[0].mediaSize, qint64(kMiB) << 20);

  QString storedPath;
  for (const auto& o : storage().objects) storedPath = o.path;
  ASSERT_FALSE(storedPath.isEmpty());
  QFuture<QByteArray> arrived = QtConcurrent::run([storedPath] {
    QFile file(storedPath);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes from the device, so the stored file is not loaded whole here either.
    hash.addData(&file);
    return hash.result();
  });
  ASSERT_TRUE(test_support::spinUntil([&] { return arrived.isFinished(); }));
  EXPECT_EQ(arrived.result(), digest);
}

// False covers a program that cannot be started, a crash, an error code and a run longer than
// 300,000 ms, which is five minutes. The -y lets a half-made file from an earlier run be
// overwritten.
bool ffmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
  return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST_F(SendMediaE2E, AVideoOverTheLimitIsFittedByTheHostAndArrivesPlayable) {
  // A second and a half of full-HD noise, lossless: just over the limit.
  // Made once and kept in the build folder.
  const QString noise = QDir::current().filePath(QStringLiteral("send_media_noise_1080p.mp4"));
  // The size of a missing file is 0, so a fixture that was never made and one that is too small
  // both lead to making it.
  if (QFileInfo(noise).size() <= home_outbox::kFileLimit) {
    // Encoded under another name and renamed when complete, so an interrupted run leaves nothing
    // that later runs would take for the finished fixture.
    const QString making = noise + QStringLiteral(".part.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=1920x1080:r=24:d=1.5,geq=lum='random(1)*255':cb=128:cr=128", "-c:v",
                 "libx264", "-qp", "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p", making}) ||
        !QFile::rename(making, noise)) {
      GTEST_SKIP() << "no video fixture (ffmpeg missing or without H.264)";
    }
  }
  const qint64 size = QFileInfo(noise).size();
  ASSERT_GT(size, home_outbox::kFileLimit);
  // Just over the limit is what the later check of the picture size needs: a much larger clip
  // could need a lower quality to fit.
  ASSERT_LT(size, home_outbox::kFileLimit * 3 / 2);

  // Here the real host code answers in place of a FakeHost. QVNative listens on one end of the
  // connected pair and AppEnds speaks on the other.
  engine::BinaryMessenger hostSide, appSide;
  QVNative::reset();
  engine::BinaryMessenger::connectPair(&hostSide, &appSide);
  QVNative::registerMessenger(&hostSide);
  auto appEnds = std::make_unique<AppEnds>(&appSide);
  // Set before startWithFriend(), which copies it into the environment.
  media = appEnds->media();
  startWithFriend();
  PickedFile video;
  video.name = QStringLiteral("noise.mp4");
  video.type = QStringLiteral("video/mp4");
  video.path = noise;
  video.size = size;
  // The clip's length of 1.5 seconds, given in whole seconds.
  video.seconds = 2;
  auto sent = track(hub->families().outbox().sendPicked(QStringLiteral("video"), video));
  ASSERT_TRUE(drive([&] { return sent->done; }, 0ms));
  EXPECT_EQ(sent->value, QString());
  EXPECT_TRUE(toasts.contains(QStringLiteral("视频超过 100 MB，正在压缩…")));
  ASSERT_EQ(thread().messages.size(), 1);
  EXPECT_EQ(thread().messages[0].mediaName, QStringLiteral("clip.mp4"));
  ASSERT_TRUE(drive([&] { return statuses() == QStringList{""}; }, 0ms));
  // Both ends go before the messengers they use, which are locals of this test.
  appEnds.reset();
  QVNative::reset();

  EXPECT_EQ(uploads(), 1);
  QList<localservice::ObjectStorage::Stored> videos;
  // The storage may also hold a still picture for the video, so the objects are picked out by
  // content type.
  for (const auto& o : storage().objects) {
    if (o.contentType.startsWith(QStringLiteral("video/"))) videos << o;
  }
  ASSERT_EQ(videos.size(), 1);
  EXPECT_LE(videos[0].size, home_outbox::kFileLimit);
  EXPECT_GT(videos[0].size, 0);
  // What the peer fetches is a clip any player opens.
  const std::optional<av_probe::Video> clip = av_probe::video(videos[0].path);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->codec, QStringLiteral("h264"));
  // The source is 1920 by 1080, so a longer side of 1080 proves that the clip was scaled down.
  EXPECT_EQ(std::max(clip->width, clip->height), 1080) << "re-encoded at the first quality that fits";
  EXPECT_NEAR(clip->seconds, 1.5, 0.2);
  const QList<json_read::Json> stored = storedContents();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_FALSE(json_read::textOf(stored[0], "videoUrl").isEmpty());
  // The message has to state the size of the fitted file that was uploaded, not that of the picked
  // one.
  EXPECT_EQ(json_read::intOrParsed(json_read::field(stored[0], "videoSize")), videos[0].size);
}

TEST_F(SendMediaE2E, ASmallFileWithAPathKeepsNoBytesButCanBeResent) {
  startWithFriend();
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("notes.txt"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("hello notes");
  // Closed so that the content is on disk before the resend reads it from there.
  f.close();
  PickedFile small;
  small.name = QStringLiteral("notes.txt");
  small.path = path;
  // The file has both bytes and a path. The path is enough for a resend, so the echo does not keep
  // the bytes.
  small.bytes = QByteArray("hello notes");
  service.gateway().setMuted(true);
  auto sent = track(hub->families().outbox().sendPicked(QStringLiteral("file"), small));
  ASSERT_TRUE(drive([&] { return statuses() == QStringList{"failed"}; }, 100ms));
  EXPECT_FALSE(thread().messages[0].localBytes);
  service.gateway().setMuted(false);
  hub->gateway().wake();
  // The text file still lies in the temporary folder, which has to live until this resend has read
  // it.
  auto again = track(hub->families().sending().retrySend(thread().messages[0]));
  ASSERT_TRUE(drive([&] { return again->done; }, 0ms));
  EXPECT_EQ(statuses(), QStringList{""}) << "resent from its path";
}

TEST_F(SendMediaE2E, ASentPhotoIsKeptSoItOpensLocally) {
  QTemporaryDir folders;
  DownloadCenter::Setup setup;
  setup.store = &LocalStore::store();
  setup.endpoints = &endpoints;
  // The folder path is captured by value, so the callbacks do not depend on the temporary folder
  // object.
  setup.downloadsDir = [d = folders.path()] { return d; };
  setup.cacheDir = [c = folders.path()] { return c; };
  DownloadCenter centre(setup);
  // Set before the home is made. The centre is a local, so the pointer is cleared again at the end
  // of the test.
  downloads.centre = &centre;
  startWithFriend();
  EXPECT_EQ(album({picture("sent.png")}), QString());
  // Waits for both, since delivery of the message and the entry in the centre are separate
  // results.
  ASSERT_TRUE(drive([&] { return statuses() == QStringList{""} && !centre.items().isEmpty(); }, 0ms));
  const QString url = thread().messages[0].mediaURL;
  ASSERT_EQ(centre.items().size(), 1);
  const DownloadItem& kept = *centre.items()[0];
  EXPECT_EQ(kept.url, url);
  // The copy is kept for opening the photo and is not shown as a download of the user's.
  EXPECT_FALSE(kept.listed);
  EXPECT_EQ(kept.state, DownloadState::done);
  ASSERT_EQ(centre.cachedPath(url), kept.path);
  QFile file(kept.path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // One picture was sent, so the first stored object is the upload.
  QFile uploaded(storage().pathOf(storage().objects.begin().key()));
  ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll() == uploaded.readAll()) << "the bytes that went out";
  EXPECT_EQ(visual_media::rememberedMediaFile(url), kept.path);
  // The remembered path leads into a folder that is removed when this test ends, so it must not
  // stay in the shared cache.
  visual_media::clearVisualCaches();
  downloads.centre = nullptr;
}

}  // namespace
