// The one-line alert preview of non-text messages.
#include <gtest/gtest.h>

#include "core/text_message.h"
#include "kit/alert_line.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"

namespace {

TextMessage msg(QString text, QString service = {}, QString media = {}, QString card = {}) {
  TextMessage m;
  m.text = std::move(text);
  m.serviceKind = std::move(service);
  m.mediaKind = std::move(media);
  m.card = std::move(card);
  return m;
}

const QString kChannel = QStringLiteral(R"({"type":"channel","channelID":"ch-0123456789ab","name":"News","public":%1})");

// The source language, so expectations read as the rule writes them.
class AlertLine : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

}  // namespace

TEST_F(AlertLine, PicksTheFirstRuleThatApplies) {
  const alert_line::GroupInviteReader none;
  auto line = [&none](const TextMessage& m, const QString& me = {}) { return alert_line::alertCardLine(m, me, none); };
  EXPECT_FALSE(line(msg(QStringLiteral("hello")), QStringLiteral("me")).has_value());
  // A card that is no channel card and no notice gives none.
  EXPECT_FALSE(line(msg(QStringLiteral("x"), {}, {}, QStringLiteral(R"({"type":"other"})"))).has_value());

  // Media first, even with a channel card.
  const TextMessage photo = msg(QString(), {}, QStringLiteral("image"), kChannel.arg(QStringLiteral("true")));
  EXPECT_EQ(line(photo), photo.mediaLabel());

  EXPECT_EQ(*line(msg(QString(), {}, {}, kChannel.arg(QStringLiteral("true")))), QStringLiteral("[公开频道] News"));
  EXPECT_EQ(*line(msg(QString(), {}, {}, kChannel.arg(QStringLiteral("false")))), QStringLiteral("[私有频道邀请] News"));
  // A channel ID out of shape is no channel card.
  EXPECT_FALSE(line(msg(QString(), {}, {}, QStringLiteral(R"({"type":"channel","channelID":"ch-XYZ","name":"N"})"))));

  const QString ttl = QStringLiteral(R"({"days":7})");
  EXPECT_EQ(line(msg(ttl, QStringLiteral("ttl"))), zk_style::ttlLine(ttl));
}

TEST_F(AlertLine, CallRecordsAreWordedForTheReader) {
  // A call record reads as the call from the reader's side, not as the
  // signal's wire text.
  TextMessage call = msg(QString(), QStringLiteral("call"));
  call.text = QStringLiteral(R"({"action":"hangup","callID":"c1","kind":"video","from":"u1","to":"me","seconds":65})");
  EXPECT_EQ(alert_line::alertCardLine(call, QStringLiteral("me"), {}),
            QStringLiteral("来电 视频通话 通话结束  通话时间 1:05"));
  // A call text that is no signal stays as it came.
  EXPECT_EQ(alert_line::alertCardLine(msg(QStringLiteral("raw"), QStringLiteral("call")), QStringLiteral("me"), {}),
            QStringLiteral("raw"));
}

TEST_F(AlertLine, GroupInvitationsAreReadByTheReaderHandedIn) {
  const TextMessage card = msg(QStringLiteral(R"({"groupID":"g1","name":"Team"})"), QStringLiteral("group_invite"));
  // Without a reader an invitation is ordinary text.
  EXPECT_FALSE(alert_line::alertCardLine(card, QStringLiteral("me"), {}).has_value());

  QList<bool> mine;
  const alert_line::GroupInviteReader reader{
      [](const TextMessage& m) { return m.serviceKind == QLatin1String("group_invite"); },
      [&mine](const TextMessage& m, bool fromMe) {
        mine << fromMe;
        return QStringLiteral("invite: ") + m.text;
      }};
  EXPECT_EQ(alert_line::alertCardLine(card, QStringLiteral("me"), reader), QStringLiteral("invite: ") + card.text);
  EXPECT_EQ(mine, QList<bool>{false});
  // A media message is still worded as media first.
  TextMessage photo = card;
  photo.mediaKind = QStringLiteral("image");
  EXPECT_EQ(alert_line::alertCardLine(photo, {}, reader), photo.mediaLabel());
}
