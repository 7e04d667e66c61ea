#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_api.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/ports/forwarding.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"
#include "channels/channel_records.h"

namespace home_forward {

// Where a forwarded album member goes among the album's members of one
// forward: the album it came from, how many of them travel, its position.
struct AlbumPlace {
  QString album;
  int count = 0;
  int index = 0;
  bool operator==(const AlbumPlace&) const = default;
};

// The album fields a copy goes out with in one target.
struct AlbumFields {
  QString id;
  int index = 0;
  int count = 0;
  bool operator==(const AlbumFields&) const = default;
};

// One gateway send of a copy: a media send or a text send.
struct ForwardForm {
  bool media = false;
  QString text;
  ImGateway::TextOptions textOptions;
  ImGateway::MediaOptions mediaOptions;
};

inline constexpr int kPaceWindowMs = 10000;
inline constexpr int kPaceWindowSteps = 18;
inline constexpr int kPaceMinuteMs = 60000;
inline constexpr int kPaceMinuteSteps = 55;
inline constexpr int kPaceRecheckMs = 400;

// A photo or video of an album.
bool albumMedia(const TextMessage& message);
// `picked` widened by the uploaded photos and videos of their albums found
// in `all`, in `all`'s order; picked messages missing from `all` follow.
QList<TextMessage> withAlbumSiblings(const QList<TextMessage>& all, const QList<TextMessage>& picked);
// The most chats `n` messages may go to at once.
int forwardChatLimit(int n);
// Album places by message ID; an album of one travels as a single item.
QHash<QString, AlbumPlace> forwardAlbumPlaces(const QList<TextMessage>& messages);
// Whether a run paces itself and says it will take a while.
bool largeRun(int messages, int targets);
// Takes a paced step at `now` (ms) when both windows allow it: stamps a
// minute old go, and the step is stamped. False: ask again later.
bool paceStep(QList<qint64>& stamps, qint64 now);
// The send that puts a copy of `message` into `target`. `senderName` is
// the public name of the message's sender, used for ordinary messages.
ForwardForm forwardedForm(const Thread& target, const TextMessage& message, const std::optional<AlbumFields>& album,
                          const std::optional<ChannelInfo>& channel, const QString& forwardId,
                          const QString& senderName);

}  // namespace home_forward

// The forwarding family: copies of existing messages sent to the chats the
// user picks, one after another, paced when the run is large, each
// acknowledged copy filed into its thread, and one summary at the end.
class HomeForward : public Forwarding {
 public:
  using Sender = std::function<QCoro::Task<TextMessage>(home_forward::ForwardForm form)>;

  // `send` replaces the gateway (tests); empty: the account's gateway.
  explicit HomeForward(HomePageState& hub, Sender send = {});

  // Ends quietly when the hub goes.
  QCoro::Task<void> forward(TextMessage message, bool album) override;
  QCoro::Task<void> forwardMany(QList<TextMessage> messages) override;
  QList<TextMessage> withAlbums(const QList<TextMessage>& messages) const;
  QString forwardLimitNote(int n) const;
  QCoro::Task<void> forwardTo(QList<Thread> targets, QList<TextMessage> messages, bool clearReply = false);
  // Ends when the next paced step may go (or the state went), with the
  // stamps that step left.
  QCoro::Task<QList<qint64>> forwardPace(QList<qint64> stamps);
  // Files the copy in one repaint.
  Thread* acceptForward(const Thread& target, const TextMessage& copy) override;
  void revealForwarded(const Thread& target) override;
  QCoro::Task<TextMessage> sendForwarded(Thread target, TextMessage message,
                                         std::optional<home_forward::AlbumFields> album,
                                         std::optional<ChannelInfo> channel, QString forwardId);

  // Friends, then groups, latest activity first.
  QList<Thread> forwardTargets() const override;
  QCoro::Task<QList<Thread>> pickForwardTargets(QString note, QString subject, QString action = {}, int max = 1,
                                                std::optional<QList<Thread>> targets = std::nullopt,
                                                QString title = {});
  QCoro::Task<std::optional<Thread>> pickForwardTarget(QString action, QString note, QString subject, QString title,
                                                       std::optional<QList<Thread>> targets) override;

 private:
  // The forward itself: it ends at the first await after the hub went, and
  // so does a run of many that awaits it.
  QCoro::Task<void> forwardBound(TextMessage message, bool album);
  Thread* fileCopy(const Thread& target, const TextMessage& copy);
  // Refused when the message is a post of a channel that keeps its posts.
  bool channelRefuses(const TextMessage& message);
  // Microseconds now, never the same twice in one run of the account.
  qint64 nextMicros();
  Thread& liveThread(const Thread& target);

  HomePageState& hub_;
  Sender send_;
  qint64 lastMicros_ = 0;
};
