// The in-app media clip: what it keeps of a message, and where and for how
// long it is offered.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "media/media_clip.h"

namespace {

// Fills a message well beyond its media fields, then checks which values survive a copy into the
// clip and where the clip is offered. Both tests give the clip a FakeClock, so its five minutes
// pass through advance() alone, and a QSignalSpy counts changed. State builds up within a test:
// what offerIn answers for a chat depends on the copy, used and quiet calls made before it, and on
// the time since the copy.
TextMessage photo() {
  TextMessage m;
  m.id = QStringLiteral("m1");
  m.sendID = QStringLiteral("amy");
  m.recvID = QStringLiteral("bob");
  m.text = QStringLiteral("look");
  m.sendTime = 1'700'000'000'000;
  m.groupID = QStringLiteral("g1");
  m.quoteName = QStringLiteral("bob");
  m.quoteText = QStringLiteral("hi");
  m.quoteMsgID = QStringLiteral("q1");
  m.seq = 42;
  m.isRead = true;
  m.serviceKind = QStringLiteral("none");
  m.mediaKind = QStringLiteral("image");
  m.mediaURL = QStringLiteral("https://x/p.jpg");
  m.mediaName = QStringLiteral("p.jpg");
  m.mediaSize = 1234;
  m.mediaSeconds = 3;
  m.mediaWidth = 640;
  m.mediaHeight = 480;
  m.mediaAlbumID = QStringLiteral("a1");
  m.mediaAlbumIndex = 2;
  m.mediaAlbumCount = 3;
  m.senderName = QStringLiteral("Amy");
  m.localStatus = QStringLiteral("pending");
  m.localBytes = QByteArray("jpeg");
  m.card = QStringLiteral("{}");
  return m;
}

TEST(MediaClipTest, KeepsTheMediaAloneAndIsOfferedForFiveMinutesWhereNotYetUsed) {
  FakeClock clock;
  MediaClip clip(clock);
  EXPECT_FALSE(clip.offerIn(QStringLiteral("u:bob")));
  // The spy is attached before used and quiet run on the empty clip, so a signal from either would
  // be counted.
  QSignalSpy changes(&clip, &MediaClip::changed);
  clip.used(QStringLiteral("u:bob"));
  clip.quiet();
  EXPECT_EQ(changes.count(), 0) << "an empty clip tells no one";
  EXPECT_FALSE(clip.current());

  clip.copy(photo());
  ASSERT_TRUE(clip.current());
  // Starts from a default message and sets the media fields alone; the checks below expect ids,
  // text, album and sender back at their defaults.
  TextMessage want;
  want.mediaKind = QStringLiteral("image");
  want.mediaURL = QStringLiteral("https://x/p.jpg");
  want.mediaName = QStringLiteral("p.jpg");
  want.mediaSize = 1234;
  want.mediaSeconds = 3;
  want.mediaWidth = 640;
  want.mediaHeight = 480;
  const TextMessage& got = *clip.current();
  EXPECT_EQ(got.id, QString());
  EXPECT_EQ(got.text, QString());
  EXPECT_EQ(got.sendTime, 0);
  EXPECT_EQ(got.seq, 0);
  EXPECT_FALSE(got.isRead);
  EXPECT_EQ(got.mediaAlbumID, QString());
  EXPECT_EQ(got.mediaAlbumIndex, 0);
  EXPECT_EQ(got.localStatus, QString());
  EXPECT_FALSE(got.localBytes);
  EXPECT_EQ(got.card, QString());
  EXPECT_TRUE(got.mentions.isEmpty());
  // Comparing in a loop lets a failure print the name of the field that differs.
  for (const auto& [field, a, b] : std::initializer_list<std::tuple<const char*, QString, QString>>{
           {"kind", got.mediaKind, want.mediaKind}, {"url", got.mediaURL, want.mediaURL},
           {"name", got.mediaName, want.mediaName}, {"quote", got.quoteMsgID, QString()},
           {"group", got.groupID, QString()}, {"sender", got.senderName, QString()}}) {
    EXPECT_EQ(a, b) << field;
  }
  EXPECT_EQ(got.mediaSize, 1234);
  EXPECT_EQ(got.mediaSeconds, 3);
  EXPECT_EQ(got.mediaWidth, 640);
  EXPECT_EQ(got.mediaHeight, 480);

  // 299'999 ms is one short of five minutes (300'000 ms). The next millisecond reaches the limit
  // exactly, and the offer is already over there.
  clock.advance(std::chrono::milliseconds(299'999));
  EXPECT_TRUE(clip.offerIn(QStringLiteral("u:bob")));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(clip.offerIn(QStringLiteral("u:bob")));
}

TEST(MediaClipTest, UseRetiresOneChatQuietAllAndANewCopyReopensEvery) {
  FakeClock clock;
  MediaClip clip(clock);
  QSignalSpy changes(&clip, &MediaClip::changed);
  clip.copy(photo());
  clip.used(QStringLiteral("u:bob"));
  EXPECT_FALSE(clip.offerIn(QStringLiteral("u:bob")));
  EXPECT_TRUE(clip.offerIn(QStringLiteral("g:team")));
  clip.quiet();
  EXPECT_FALSE(clip.offerIn(QStringLiteral("g:team")));
  EXPECT_TRUE(clip.current()) << "the clip stays after its offer ends";
  // The same message copied again counts as a new copy: it reopens the chat that used it as well
  // as those that quiet closed.
  clip.copy(photo());
  EXPECT_TRUE(clip.offerIn(QStringLiteral("u:bob")));
  EXPECT_TRUE(clip.offerIn(QStringLiteral("g:team")));
  // Four calls changed the clip: copy, used, quiet and copy. The offerIn queries between them add
  // no signal.
  EXPECT_EQ(changes.count(), 4);
}

}  // namespace
