/*
 * Gives a hub harmless versions of five port interfaces. Each coroutine body is a lone co_return,
 * so it suspends nowhere and a caller that awaits it goes on in the same turn, without the event
 * loop. The plain methods return either an empty value or an argument unchanged, so text and
 * labels pass through as the caller gave them. The structs hold no state, so instances are
 * independent and an override in one affects no other.
 */
#pragma once

// Stand-ins for the families of sending, mentions, media, cards and
// forwarding: each does nothing and answers as a chat with nothing to send
// would. A test derives from one to watch or steer the calls it cares about
// and hands it to the hub through `HomeEnvironment::fakes`.
#include <optional>
#include <tuple>
#include <utility>

#include "home/ports/cards.h"
#include "home/ports/forwarding.h"
#include "home/ports/mentions.h"
#include "home/ports/outbox.h"
#include "home/ports/sending.h"
#include "stickers/sticker_api.h"
#include "conversation/mention_book.h"
#include "core/picked_file.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"

struct QuietMentions : Mentioning {
  bool maySummonAll(const QString&, const QString&) const override { return false; }
  QCoro::Task<void> loadMentionPool(QString) override { co_return; }
  QList<GroupMember> mentionPool(const QString&) const override { return {}; }
  // The user ID is ignored and the caller's own fallback comes back, so a label in a test is
  // whatever text the calling code offered.
  QString mentionLabel(const QString&, const QString& fallback) const override { return fallback; }
  std::pair<Mentions, QString> resolveMentions(const Thread&, const QString& text) override { return {{}, text}; }
  MentionBook mentionBook(const Thread*) override { return MentionBook::empty(); }
  std::tuple<QStringList, QList<QPair<int, int>>, QString> mentionView(const Thread&, const TextMessage& message,
                                                                       bool) override {
    // Both lists are empty and the text is the message's own: a message "hi @bo" comes back as "hi
    // @bo" with no ranges to mark.
    return {{}, {}, message.text};
  }
};

struct QuietSending : Sending {
  QCoro::Task<void> send(QString) override { co_return; }
  QCoro::Task<void> dispatchText(QString, TextMessage) override { co_return; }
  QCoro::Task<void> retrySend(TextMessage) override { co_return; }
  // Answers with no string at all, which a caller can tell apart from an empty one.
  QCoro::Task<std::optional<QString>> readyToWrite(QString, TextMessage, bool) override { co_return std::nullopt; }
  bool replyOff(const Thread&) const override { return false; }
  // The label is the bare user ID, so expectations need no profile or nickname.
  QString senderLabel(const QString& userID) const override { return userID; }
  void clearComposer() override {}
  int outgoingChecks(const Thread&) const override { return 0; }
};

struct QuietOutbox : Outbox {
  QCoro::Task<void> openComposer(QList<PickedFile>) override { co_return; }
  QCoro::Task<QString> sendPicked(QString, PickedFile) override { co_return QString(); }
  QCoro::Task<void> retryMedia(QString, TextMessage) override { co_return; }
  QCoro::Task<void> attachSheet(std::function<QRectF()>) override { co_return; }
  QCoro::Task<QString> sendAlbum(QList<PickedFile>, QString) override { co_return QString(); }
  QCoro::Task<void> dispatchMedia(QString, TextMessage, QByteArray, QString, QString, qint64, QString, QString,
                                  QString) override {
    co_return;
  }
};

struct QuietCards : Cards {
  QCoro::Task<void> sendPasted(QString, TextMessage, QString) override { co_return; }
  std::optional<std::pair<QString, QString>> pastedInvite(const QString&) override { return std::nullopt; }
  QCoro::Task<bool> sendPastedInvite(QString, QString, QString) override { co_return false; }
  QCoro::Task<void> sendSticker(Sticker) override { co_return; }
};

struct QuietForwarding : Forwarding {
  QCoro::Task<void> forwardMany(QList<TextMessage>) override { co_return; }
  QCoro::Task<void> forward(TextMessage, bool) override { co_return; }
  // No thread comes back, so a test that follows a forwarded message into its chat has to override
  // this.
  Thread* acceptForward(const Thread&, const TextMessage&) override { return nullptr; }
  void revealForwarded(const Thread&) override {}
  QList<Thread> forwardTargets() const override { return {}; }
  QCoro::Task<std::optional<Thread>> pickForwardTarget(QString, QString, QString, QString,
                                                       std::optional<QList<Thread>>) override {
    // Ends at once with no thread chosen, whatever list of targets was passed in.
    co_return std::nullopt;
  }
};
