/*
 * Works out, as plain values, what a message row shows and which taps it offers. `facts` is the
 * centre: it takes one index of the shown list, calls the album, forward and quote helpers, and
 * fills its result from top to bottom, where later fields read earlier ones, so the order of its
 * steps matters. The remaining functions are small separate rules for invitations, clicks, voice
 * bars, recording and reaction chips. Apart from `ClickTracker`, which remembers the last press,
 * nothing here keeps state between calls.
 */
#include "conversation/message_rows.h"

#include <algorithm>
#include <cmath>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "channels/channel_pages.h"
#include "conversation/chat_lines.h"
#include "kit/l10n.h"

using l10n::L;

namespace message_rows {

namespace {

bool visualKind(const TextMessage& m) {
  return m.mediaKind == QLatin1String("image") || m.mediaKind == QLatin1String("video");
}

// Only a signal with one of these actions becomes a call record in `facts`; other parsed signals
// go on to the ordinary choice of body.
bool endAction(const QString& action) {
  static const QStringList ends = {QStringLiteral("reject"), QStringLiteral("cancel"), QStringLiteral("hangup"),
                                   QStringLiteral("busy"),   QStringLiteral("timeout"), QStringLiteral("drop")};
  return ends.contains(action);
}

// A quote of a channel post: "chp:" + channel ID + ":" + seq.
bool channelPostQuote(const QString& quoteID) {
  // Exactly three parts are required, so an ID with a further colon is refused. The third part
  // itself is not checked.
  const QStringList parts = quoteID.split(QLatin1Char(':'));
  return parts.size() == 3 && parts[0] == QLatin1String("chp") && channel_api::isChannelID(parts[1]);
}

}  // namespace

bool isForwarded(const TextMessage& m) { return m.quoteName.contains(L(QStringLiteral("转发自"))); }

// Only earlier rows are searched, so the first visual item of an album stays and stands for the
// rest. Messages of other kinds that carry the same album ID neither fold nor cause folding.
// `index` must lie inside `shown`.
bool foldedAlbumItem(const QList<TextMessage>& shown, int index) {
  const TextMessage& m = shown[index];
  if (m.mediaAlbumID.isEmpty() || !visualKind(m)) return false;
  for (int i = 0; i < index; ++i) {
    if (shown[i].mediaAlbumID == m.mediaAlbumID && visualKind(shown[i])) return true;
  }
  return false;
}

// Keeps the order of `shown` and returns at least one item: a message without an album ID, or one
// whose album has no visual item in `shown`, comes back alone.
QList<TextMessage> albumItems(const QList<TextMessage>& shown, const TextMessage& m) {
  if (m.mediaAlbumID.isEmpty()) return {m};
  QList<TextMessage> out;
  for (const TextMessage& x : shown) {
    if (x.mediaAlbumID == m.mediaAlbumID && visualKind(x)) out << x;
  }
  if (out.isEmpty()) out << m;
  return out;
}

// Puts the current sender in front of a forward's origin: with the label "C", a quote name "A：转发自
// B" has the rest "B" and becomes "C：转发自 B". The last mark is used, so a name holding several
// keeps only the final origin. If nothing follows the mark, the name is returned unchanged;
// without a label function the raw sender ID stands in.
QString shownQuote(const TextMessage& m, const std::function<QString(const QString&)>& senderLabel) {
  static const QString mark = QStringLiteral("转发自 ");
  const int at = m.quoteName.lastIndexOf(mark);
  if (at >= 0) {
    const QString rest = m.quoteName.mid(at + mark.size()).trimmed();
    if (!rest.isEmpty()) {
      const QString who = senderLabel ? senderLabel(m.sendID) : m.sendID;
      return who + QStringLiteral("：") + L(mark) + rest;
    }
  }
  return m.quoteName;
}

// The cases are ordered: announcements and channel posts are settled by their IDs first, because
// any quote ID that reaches the lookup and is not found in `messages` is reported as deleted.
QString quoteStamp(const TextMessage& m, const QList<TextMessage>& messages) {
  const QString details = L(QStringLiteral("查看详情"));
  if (announce::isAnnounceID(m.quoteMsgID) || m.quoteMsgID.startsWith(QLatin1String("ann:"))) return details;
  if (m.quoteName.contains(L(QStringLiteral("官方公告"))) && m.quoteText == details) return details;
  if (channelPostQuote(m.quoteMsgID)) return L(QStringLiteral("查看频道"));
  // No ID and no text means there is no quote; the empty stamp also switches off the jump in
  // `facts`.
  if (m.quoteMsgID.isEmpty() && m.quoteText.isEmpty()) return {};
  // A quote with text but no ID cannot be looked up, so its text is shown as it is.
  if (!m.quoteMsgID.isEmpty()) {
    const bool present =
        std::any_of(messages.begin(), messages.end(), [&](const TextMessage& x) { return x.id == m.quoteMsgID; });
    if (!present) return L(QStringLiteral("原消息已删除"));
  }
  return m.quoteText;
}

// Each picture gets an ID of its own derived from the message, counted from 0, while the file name
// counts from 1: message "42" gives "42-notice-0" with "notice-1.jpg".
QList<TextMessage> noticeViewerItems(const TextMessage& m) {
  QList<TextMessage> out;
  const QList<group_notice::Picture> pictures = group_notice::groupNoticePictures(m);
  for (int i = 0; i < pictures.size(); ++i) {
    TextMessage x;
    x.id = m.id + QStringLiteral("-notice-") + QString::number(i);
    x.sendID = m.sendID;
    x.sendTime = m.sendTime;
    x.groupID = m.groupID;
    x.mediaKind = QStringLiteral("image");
    x.mediaURL = pictures[i].url;
    x.mediaWidth = pictures[i].width;
    x.mediaHeight = pictures[i].height;
    x.mediaName = QStringLiteral("notice-") + QString::number(i + 1) + QStringLiteral(".jpg");
    out << x;
  }
  return out;
}

// `index` must be valid for `shown`, which holds the rows on display; quotes are looked up in
// `in.messages` instead.
RowFacts facts(const QList<TextMessage>& shown, int index, const ConversationInputs& in, const PaneFacts& pane,
               const CardClassifier& cards) {
  RowFacts f;
  const TextMessage& m = shown[index];
  // A folded album item leaves with the defaults: body `empty`, no date chip, no taps.
  if (foldedAlbumItem(shown, index)) return f;
  // The test for index 0 comes first so that the first row does not read before the list.
  f.dateChip = index == 0 || !chat_lines::sameDay(shown[index - 1].sendTime, m.sendTime);

  f.service = m.isService();
  if (social_api::isGroupInvite(m)) {
    f.invite = social_api::groupInvitePayload(m.text);
    if (f.invite) f.card = GroupCard::from(m.text);
  }
  if (auto signal = CallSignal::tryParse(m); signal && endAction(signal->action)) f.call = signal;
  // A call record takes its side from the direction of the call, not from whoever sent the closing
  // signal.
  f.mine = f.call ? f.call->outgoingFor(in.myID) : m.sendID == in.myID;
  const QList<TextMessage> peerMessages = in.isGroup ? QList<TextMessage>{} : in.messages;
  f.checks = chat_lines::deliveryChecks(m, chat_lines::maxSeenSeq(in.seen), in.myID, peerMessages);
  f.forwarded = isForwarded(m);
  if (in.isGroup && !f.service && in.senderLabel) f.senderLabel = in.senderLabel(m.sendID);
  // A forward already names its sender in the quote line, so the separate label is dropped, and
  // with it the role below.
  f.shownSender = f.forwarded ? QString() : f.senderLabel;
  if (!f.shownSender.isEmpty()) f.role = in.roles.value(m.sendID);
  f.quoteName = shownQuote(m, in.senderLabel);
  f.quoteStamp = quoteStamp(m, in.messages);
  f.reactions = pane.reactions.value(m.id);
  f.edited = pane.edited.contains(m.id);
  if (in.channelViews && in.channelViews->contains(m.id) && !f.service) {
    f.views = channel_pages::channelViewsLabel(in.channelViews->value(m.id));
  }
  f.withAvatar = in.isGroup && !f.mine && !f.service && !f.invite;
  if (in.isGroup) {
    f.notice = group_notice::groupNoticeBody(m);
    if (f.notice) f.noticePictures = group_notice::groupNoticePictures(m);
  }
  if (f.service || m.isMedia() || !in.mentionView) {
    f.display = f.notice ? group_notice::groupNoticeShownText(m) : m.text;
  } else {
    // The mention ranges must fit the text that is displayed, so a notice's shown text is put into
    // a copy before the mentions are worked out.
    TextMessage shownCopy = m;
    if (f.notice) shownCopy.text = group_notice::groupNoticeShownText(m);
    const auto [ids, ranges, text] = in.mentionView(shownCopy);
    f.mentionIDs = ids;
    f.mentionRanges = ranges;
    f.display = text;
  }

  std::optional<Body> card;
  if (!f.service && !m.isMedia() && cards) card = cards(m);
  // Rows become selectable only once a selection exists. An empty `card` compares unequal to
  // `channelCard`, so a row without a card passes that test.
  f.selectable = !in.selected.isEmpty() && !f.service && !f.invite && m.localStatus != QLatin1String("failed") &&
                 card != Body::channelCard;
  f.selected = in.selected.contains(m.id);
  // The emptiness tests keep a message with an empty ID from matching a pane field that is not
  // set.
  f.highlighted = (!pane.jumpedID.isEmpty() && m.id == pane.jumpedID) || (!pane.hitID.isEmpty() && m.id == pane.hitID);
  f.hidden = (!pane.liftedID.isEmpty() && m.id == pane.liftedID) || pane.dusting.contains(m.id);
  f.arrives = pane.openedAt > 0 && m.sendTime >= pane.openedAt;

  // The order is the precedence: a claimed card wins over an invitation, which wins over a call
  // record, then media, text and service. Service and media messages were not offered to the
  // classifier, so they have no card here.
  if (card) {
    f.body = *card;
  } else if (f.invite) {
    f.body = Body::invite;
  } else if (f.call) {
    f.body = Body::call;
  } else if (!f.service && m.isMedia()) {
    f.body = Body::visual;
    if (visualKind(m)) f.albumItems = albumItems(shown, m);
    else f.albumItems = {m};
  } else if (!f.service) {
    f.body = Body::text;
  } else {
    f.body = Body::service;
  }

  const bool nothingSelected = in.selected.isEmpty();
  f.mayReply = bool(in.onReply) && !pane.searching && !in.blocked && !in.replyOff && in.channelID.isEmpty();
  // Compares with the very text `quoteStamp` returns for a missing original; if the wording
  // changes in one place only, deleted quotes would offer a jump.
  f.mayJumpToQuote = !f.quoteStamp.isEmpty() && f.quoteStamp != L(QStringLiteral("原消息已删除"));
  // While rows are selected, only a call can still be opened.
  switch (f.body) {
    case Body::invite: f.mayOpen = !in.blocked && nothingSelected && bool(in.onOpenGroupCard); break;
    case Body::call: f.mayOpen = !in.blocked && bool(in.onCall); break;
    case Body::visual: f.mayOpen = nothingSelected && bool(in.onOpenMedia); break;
    default: f.mayOpen = nothingSelected; break;
  }
  f.mayOpenMember = in.onOpenMember.has_value() && bool(*in.onOpenMember);
  f.mayReact = !in.replyOff && bool(in.onToggleReaction);
  f.mayRetry = m.localStatus == QLatin1String("failed") && bool(in.onRetry);
  return f;
}

bool missedCall(const CallSignal& s) {
  static const QStringList missed = {QStringLiteral("reject"), QStringLiteral("timeout"), QStringLiteral("busy"),
                                     QStringLiteral("drop")};
  return missed.contains(s.action) || (s.action == QLatin1String("hangup") && s.seconds < 1);
}

InviteFace inviteFace(const QString& name, qint64 members, bool sentByMe, bool joined,
                      const std::optional<GroupCard>& card) {
  InviteFace f;
  const bool plain = !card || (card->code.isEmpty() && card->ticket.isEmpty());
  // `plain` is tested first because it also covers a missing card, which must not be dereferenced.
  const bool isPublic = !plain && card->isPublic;
  if (plain) {
    f.header = sentByMe ? L(QStringLiteral("进群邀请")) : L(QStringLiteral("邀请你加入群聊"));
    f.subtitle = members < 1 ? L(QStringLiteral("群聊")) : L(QStringLiteral("%s 位成员"), members);
  } else {
    f.icon = isPublic ? InviteFace::Icon::group : InviteFace::Icon::lock;
    f.header = isPublic ? L(QStringLiteral("公开群"))
               : sentByMe ? L(QStringLiteral("私有群邀请"))
                          : L(QStringLiteral("邀请你加入私有群"));
    f.subtitle = (isPublic ? L(QStringLiteral("公开群")) : L(QStringLiteral("私有群"))) + QStringLiteral(" · ") +
                 L(QStringLiteral("%s 位成员"), members);
  }
  f.name = name.isEmpty() ? L(QStringLiteral("群聊")) : name;
  // Order matters: membership wins over everything, and a public group offers joining even to the
  // member who sent the invitation.
  if (joined) f.button = L(QStringLiteral("已加入，点开查看"));
  else if (isPublic) f.button = L(QStringLiteral("加入群聊"));
  else if (sentByMe) f.button = plain ? L(QStringLiteral("等待对方确认")) : L(QStringLiteral("等待对方加入"));
  else f.button = L(QStringLiteral("加入"));
  // Matches the buttons that only report a state: already joined, or waiting for the other side.
  f.muted = joined || (sentByMe && !isPublic);
  return f;
}

// Pairs two presses on one row less than 300 ms and less than 100 units apart: stamps 1000 and
// 1299 pair, 1000 and 1300 do not. An ignored press leaves the remembered one in place. The stamps
// are unsigned, so their order is tested before subtracting.
bool ClickTracker::press(const QString& messageID, quint64 timestampMs, QPointF at, bool primaryAlone) {
  if (!primaryAlone) return false;
  const QPointF d = at - pos_;
  const bool isDouble = !id_.isEmpty() && id_ == messageID && timestampMs >= at_ && timestampMs - at_ < 300 &&
                        std::hypot(d.x(), d.y()) < 100;
  if (isDouble) {
    // Forgetting the row makes a quick third press start a new pair instead of completing another.
    id_.clear();
    return true;
  }
  id_ = messageID;
  at_ = timestampMs;
  pos_ = at;
  return false;
}

// Grows linearly from 148 at 1 second to 208 at 60: 30 seconds give 148 + 60 * 29 / 59, about
// 177.5. Lengths outside that range take the nearer end.
double voiceBarWidth(qint64 seconds) {
  if (seconds < 1) return 148;
  if (seconds > 60) return 208;
  return 148 + 60.0 * static_cast<double>(seconds - 1) / 59.0;
}

// Minutes are not carried into hours, so 3600 gives "60:00"; negative lengths count as 0.
QString voiceLength(qint64 seconds) {
  const qint64 s = std::max<qint64>(0, seconds);
  return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString draftLength(qint64 seconds) {
  const qint64 s = std::max<qint64>(0, seconds);
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The count starts at 540 seconds with 60 left and stays at 0 from 600 on.
QPair<QString, bool> recordingHint(qint64 elapsed) {
  if (elapsed < 540) return {L(QStringLiteral("松手结束")), false};
  return {L(QStringLiteral("还剩 %s 秒"), std::max<qint64>(600 - elapsed, 0)), true};
}

// A slot counts as played once progress reaches its right end: slot 0 at 1/18, slot 17 only at 1.
bool slotPlayed(int slot, double progress) { return progress >= static_cast<double>(slot + 1) / kWaveSlots; }

// The remainder spreads fixed heights that look irregular: slots 0, 1 and 2 give 0, 7 and 4, so
// slot 1 rests at 7 / 18 + 0.35, about 0.74. Playing adds 0 to 0.25, with the slot shifting the
// wave so that neighbours do not move in step. The clamp is needed, as 0.85 + 0.25 would pass 1.
double barFactor(int slot, bool playing, double phase) {
  double f = static_cast<double>((17 * slot) % 10) / 18.0 + 0.35;
  if (playing) f += (std::sin(slot + 2 * M_PI * phase) * 0.5 + 0.5) * 0.25;
  return std::clamp(f, 0.25, 1.0);
}

// Three rings run a third of a cycle apart. As `m` goes from 0 towards 1, the radius grows from 40
// to 132, the stroke thins from 14 to 6 and the opacity fades from 0.5 to 0.
QList<Ring> micRings(double pulse) {
  QList<Ring> out;
  for (int k = 0; k < 3; ++k) {
    double m = k / 3.0 + pulse;
    // Keeps the fraction only: at pulse 0.5 the third ring has 1.167 and starts over at 0.167.
    m -= std::floor(m);
    out << Ring{40 + 92 * m, 14 - 8 * m, (1 - m) * 0.5};
  }
  return out;
}

// Seven people give "+3"; four or fewer give an empty string.
QString chipOverflow(const ReactionChip& chip) {
  if (chip.people.size() <= kChipFaces) return {};
  return QStringLiteral("+") + QString::number(chip.people.size() - kChipFaces);
}

bool chipBurst(const ConversationInputs& in, const QString& messageID, const QString& emoji, qint64 nowMs) {
  return in.reactionBurst == messageID + QLatin1Char('|') + emoji && nowMs - in.reactionBurstAt < 1500;
}

// The burst's time is part of the key, so a new burst yields a new key and whatever acts once per
// key, as `RowMotions::popIn` does, acts again. Without a burst the key ends in 0 and stays the
// same.
QString chipKey(const ConversationInputs& in, const QString& messageID, const QString& emoji) {
  const bool burst = in.reactionBurst == messageID + QLatin1Char('|') + emoji;
  return QStringLiteral("chip-") + emoji + QLatin1Char('-') + QString::number(burst ? in.reactionBurstAt : 0);
}

}  // namespace message_rows
