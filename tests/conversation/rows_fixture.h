/*
 * Builds group inputs whose callbacks write IDs and other details into a record, and hosts a
 * message list fed with them. A test fills the list with set, shows it, clicks a part of a row by
 * message ID and then reads what was recorded. The helpers make the special rows: call records,
 * group invitations and group card texts. The inputs keep a pointer to the record, so the record
 * must outlive them and stay where it is.
 */
#pragma once

// A message list over a hand-made group thread, with every callback the
// rows use recorded.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include "core/call_signal.h"
#include "conv_fixture.h"
#include "conversation/message_list.h"
#include "core/clock.h"
#include "kit/message_menu.h"
#include "test_support.h"

namespace rows_test {

using conv_test::message;

inline constexpr qint64 kDay = 1'700'000'000'000;

struct Recorded {
  QStringList jumps, cards, members, retries, replies, toggles, media;
  QList<QPair<QString, QString>> reactions;
  QStringList calls;
  QList<QPair<QString, QRectF>> menus;
  std::optional<MessagePeek> lastPeek;  // its card already gone
};

// The other side is derived from the sender: a call from "me" goes to "ann", and one from anybody
// else goes to "me". The sender is also the caller, and the encoded signal becomes the message
// text.
inline TextMessage callRecord(const QString& id, const QString& action, const QString& kind, qint64 seconds,
                              const QString& from, qint64 t) {
  CallSignal s;
  s.action = action;
  s.callID = id + QStringLiteral("-call");
  s.kind = kind;
  s.from = from;
  s.to = from == QLatin1String("me") ? QStringLiteral("ann") : QStringLiteral("me");
  s.caller = from;
  s.seconds = seconds;
  TextMessage m = message(id, from, s.to, s.encode(), 0, t);
  m.serviceKind = QStringLiteral("call");
  return m;
}

inline TextMessage invite(const QString& id, const QString& from, const QString& text, qint64 t) {
  TextMessage m = message(id, from, QStringLiteral("me"), text, 0, t);
  m.serviceKind = QStringLiteral("group_invite");
  return m;
}

// A public group's card carries a code and a private one a ticket, never both.
inline QString cardText(const QString& group, const QString& name, int members, bool isPublic) {
  GroupCard c;
  c.groupID = group;
  c.name = name;
  c.members = members;
  c.isPublic = isPublic;
  if (isPublic) c.code = QStringLiteral("open123");
  else c.ticket = QStringLiteral("tk-1");
  return c.toText();
}

// Group inputs with every row callback recording into `r`.
inline ConversationInputs groupInputs(Recorded* r) {
  ConversationInputs in = conv_test::inputsFor(conv_test::Kind::group);
  in.senderLabel = [](const QString& id) {
    if (id == QLatin1String("me")) return QStringLiteral("我");
    if (id == QLatin1String("ann")) return QStringLiteral("Ann");
    return QStringLiteral("Bo");
  };
  in.roles = {{QStringLiteral("ann"), QStringLiteral("管理员")}};
  in.mentionView = [](const TextMessage& m) {
    // Reports no mentions and hands the text back unchanged, so rows show exactly what the test
    // wrote.
    return std::tuple<QStringList, QList<QPair<int, int>>, QString>{{}, {}, m.text};
  };
  in.groupKnown = [](const QString&) { return false; };
  in.onReply = [r](const TextMessage& m) { r->replies << m.id; };
  in.onOpenGroupCard = [r](const TextMessage& m) { r->cards << m.id; };
  in.onCall = [r](const QString& kind) { r->calls << kind; };
  in.onOpenMember = [r](const QString& id) { r->members << id; };
  in.onToggleReaction = [r](const TextMessage& m, const QString& e) { r->reactions << qMakePair(m.id, e); };
  in.onRetry = [r](const TextMessage& m) { r->retries << m.id; };
  in.onToggleSelect = [r](const TextMessage& m) { r->toggles << m.id; };
  in.onOpenMedia = [r](const TextMessage& m) { r->media << m.id; };
  in.onMessageMenu = [r](const TextMessage& m, const MessagePeek& peek) {
    r->menus << qMakePair(m.id, peek.rect);
    // The callback owns the card and deletes it here. The kept copy of the peek then has its
    // pointer cleared, so no test can follow it to the deleted widget.
    delete peek.card;
    r->lastPeek = peek;
    r->lastPeek->card = nullptr;
  };
  return in;
}

// A shown list with its inputs and the pane's own fields.
struct ListHost {
  explicit ListHost(TimerSource& timers) : list(nullptr, timers) {
    list.resize(460, 720);
    list.onJumpToQuote = [this](const TextMessage& m) { rec.jumps << m.id; };
  }
  void set(const QList<TextMessage>& rows, const message_rows::PaneFacts& pane = {}) {
    in.messages = rows;
    list.setRows(in, rows, pane);
  }
  void show() {
    list.show();
    test_support::drainEvents();
  }
  int indexOf(const QString& id) const {
    for (int i = 0; i < list.rows().size(); ++i) {
      if (list.rows()[i].id == id) return i;
    }
    return -1;
  }
  // Scrolls until the row is in view, then clicks a part of it.
  bool click(const QString& id, RowHit::Kind kind, Qt::MouseButton button = Qt::LeftButton, int part = 0) {
    // The ID must belong to a row already set: bringIntoView uses the index directly, with no
    // check for -1. A row lacking the wanted part makes click return false without pressing
    // anything.
    const int i = indexOf(id);
    bringIntoView(i);
    const auto at = list.pointOf(i, kind, part);
    if (!at) return false;
    QTest::mouseClick(list.viewport(), button, Qt::NoModifier, *at);
    test_support::drainEvents();
    return true;
  }
  void bringIntoView(int index) {
    list.setPosition({list.rows()[index].id, 0});
    test_support::drainEvents();
  }

  Recorded rec;
  // Declared after rec, whose address it takes, and before the list, so both outlive the list when
  // the host is destroyed.
  ConversationInputs in = groupInputs(&rec);
  MessageList list;
};

}  // namespace rows_test
