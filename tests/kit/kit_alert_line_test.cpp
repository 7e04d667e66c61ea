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
  using alert_line::alertCardLine;
  EXPECT_FALSE(alertCardLine(msg(QStringLiteral("hello")), QStringLiteral("me")).has_value());
  // A card that is no channel card and no notice gives none.
  EXPECT_FALSE(alertCardLine(msg(QStringLiteral("x"), {}, {}, QStringLiteral(R"({"type":"other"})")), {}).has_value());

  // Media first, even with a channel card.
  const TextMessage photo = msg(QString(), {}, QStringLiteral("image"), kChannel.arg(QStringLiteral("true")));
  EXPECT_EQ(alertCardLine(photo, {}), photo.mediaLabel());

  EXPECT_EQ(*alertCardLine(msg(QString(), {}, {}, kChannel.arg(QStringLiteral("true"))), {}), QStringLiteral("[公开频道] News"));
  EXPECT_EQ(*alertCardLine(msg(QString(), {}, {}, kChannel.arg(QStringLiteral("false"))), {}),
            QStringLiteral("[私有频道邀请] News"));
  // A channel ID out of shape is no channel card.
  EXPECT_FALSE(alertCardLine(msg(QString(), {}, {}, QStringLiteral(R"({"type":"channel","channelID":"ch-XYZ","name":"N"})")), {}));

  const QString ttl = QStringLiteral(R"({"days":7})");
  EXPECT_EQ(alertCardLine(msg(ttl, QStringLiteral("ttl")), {}), zk_style::ttlLine(ttl));

  // Calls are worded by the call subsystem once it registers.
  EXPECT_EQ(*alertCardLine(msg(QStringLiteral("raw"), QStringLiteral("call")), QStringLiteral("me")), QStringLiteral("raw"));
  alert_line::setCallPreview([](const TextMessage&, const QString& me) { return QStringLiteral("call for ") + me; });
  EXPECT_EQ(*alertCardLine(msg(QStringLiteral("raw"), QStringLiteral("call")), QStringLiteral("me")), QStringLiteral("call for me"));
  alert_line::setCallPreview({});
}

TEST_F(AlertLine, GroupInvitationsAreReadByTheRegisteredReader) {
  const TextMessage card = msg(QStringLiteral(R"({"groupID":"g1","name":"Team"})"), QStringLiteral("group_invite"));
  // Without a reader an invitation is ordinary text.
  EXPECT_FALSE(alert_line::alertCardLine(card, QStringLiteral("me")).has_value());

  QList<bool> mine;
  alert_line::setGroupInviteReader(
      {[](const TextMessage& m) { return m.serviceKind == QLatin1String("group_invite"); },
       [&mine](const TextMessage& m, bool fromMe) {
         mine << fromMe;
         return QStringLiteral("invite: ") + m.text;
       }});
  EXPECT_EQ(alert_line::alertCardLine(card, QStringLiteral("me")), QStringLiteral("invite: ") + card.text);
  EXPECT_EQ(mine, QList<bool>{false});
  // A media message is still worded as media first.
  TextMessage photo = card;
  photo.mediaKind = QStringLiteral("image");
  EXPECT_EQ(alert_line::alertCardLine(photo, {}), photo.mediaLabel());
  alert_line::setGroupInviteReader({});
  EXPECT_FALSE(alert_line::alertCardLine(card, {}).has_value());
}
