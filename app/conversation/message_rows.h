#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/call_signal.h"
#include "conversation/conversation_inputs.h"
#include "core/group_notice.h"
#include "core/text_message.h"
#include "social/group_card.h"

// What one message of the open chat shows as a row of the message list,
// worked out without a display: the kind of body, the side, the sender
// and quote lines, the marks and the taps it offers. Recomputed whenever
// the pane's inputs change; views only paint what these say.
namespace message_rows {

// The pane's own fields a row reads besides the home state's inputs.
struct PaneFacts {
  QSet<QString> edited;
  QHash<QString, QList<ReactionChip>> reactions;
  QString jumpedID, hitID, liftedID;
  QSet<QString> dusting;
  bool searching = false;
  qint64 openedAt = 0;
};

enum class Body { empty, sticker, channelCard, moment, invite, call, visual, text, service };

struct RowFacts {
  Body body = Body::empty;
  bool dateChip = false;
  bool mine = false;
  bool service = false;
  std::optional<GroupInvitePayload> invite;
  std::optional<GroupCard> card;
  std::optional<CallSignal> call;  // a call record only
  int checks = 0;
  bool forwarded = false;
  QString senderLabel, shownSender, role;
  QString quoteName, quoteStamp;
  bool edited = false;
  QString views;
  bool withAvatar = false;
  std::optional<QString> notice;  // a group notice's body
  QList<group_notice::Picture> noticePictures;
  QStringList mentionIDs;
  QList<QPair<int, int>> mentionRanges;
  QString display;
  QList<TextMessage> albumItems;  // the visual body's items
  bool selectable = false;
  bool selected = false;
  bool highlighted = false;
  bool hidden = false;
  bool arrives = false;  // sent after the thread opened
  QList<ReactionChip> reactions;
  // Taps offered by this row; each false where its callback is absent.
  bool mayReply = false;
  bool mayJumpToQuote = false;
  bool mayOpen = false;
  bool mayOpenMember = false;
  bool mayReact = false;
  bool mayRetry = false;
};

// Card kinds of other subsystems: the first that claims a message's card
// decides its body. None installed means no card body.
using CardClassifier = std::function<std::optional<Body>(const TextMessage&)>;

RowFacts facts(const QList<TextMessage>& shown, int index, const ConversationInputs& in, const PaneFacts& pane,
               const CardClassifier& cards = {});

// A later item of an album already drawn at its first item.
bool foldedAlbumItem(const QList<TextMessage>& shown, int index);
QList<TextMessage> albumItems(const QList<TextMessage>& shown, const TextMessage& message);
QString shownQuote(const TextMessage& message, const std::function<QString(const QString&)>& senderLabel);
QString quoteStamp(const TextMessage& message, const QList<TextMessage>& messages);
bool isForwarded(const TextMessage& message);

// The picture viewer's items of a group notice: one image message per picture.
QList<TextMessage> noticeViewerItems(const TextMessage& message);

// A call record counts as missed: refused, unanswered, busy, dropped, or
// hung up before a second passed. A cancel is not missed.
bool missedCall(const CallSignal& signal);

// The group invitation's wording.
struct InviteFace {
  enum class Icon { none, group, lock };
  Icon icon = Icon::none;
  QString header, name, subtitle, button;
  bool muted = false;  // the button face: faint, else blue
};
InviteFace inviteFace(const QString& name, qint64 members, bool sentByMe, bool joined,
                      const std::optional<GroupCard>& card);

// Double click to reply, by the events' own time stamps.
class ClickTracker {
 public:
  // One pointer press of a row; true when it completes a double click.
  // Presses other than the primary mouse button alone are ignored.
  bool press(const QString& messageID, quint64 timestampMs, QPointF at, bool primaryAlone);

 private:
  QString id_;
  quint64 at_ = 0;
  QPointF pos_;
};

// Voice: the waveform column's width, the lengths as written.
double voiceBarWidth(qint64 seconds);
QString voiceLength(qint64 seconds);  // "00:07", "01:15"
QString draftLength(qint64 seconds);  // "0:07", "1:15"
// The recording banner's hint and whether it is the red count.
QPair<QString, bool> recordingHint(qint64 elapsed);

// The 18-slot waveform.
inline constexpr int kWaveSlots = 18;
bool slotPlayed(int slot, double progress);
double barFactor(int slot, bool playing, double phase);

// A ring behind the record button at a pulse value: (radius, stroke, opacity).
struct Ring {
  double radius, stroke, opacity;
};
QList<Ring> micRings(double pulse);

// Reaction chips: the avatars shown and the "+n" beyond them.
inline constexpr int kChipFaces = 4;
QString chipOverflow(const ReactionChip& chip);
// Whether a chip pops in now: the burst names this message and emoji less
// than 1500 ms ago.
bool chipBurst(const ConversationInputs& in, const QString& messageID, const QString& emoji, qint64 nowMs);
QString chipKey(const ConversationInputs& in, const QString& messageID, const QString& emoji);

}  // namespace message_rows
