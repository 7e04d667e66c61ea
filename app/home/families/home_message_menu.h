#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/families/home_media.h"
#include "home/ports/message_menu.h"
#include "home/session/home_page_state.h"
#include "core/read_times.h"
#include "home/session/home_window.h"
#include "social/group_room.h"

// The message menu of a chat row and the notice menu of a service line:
// which entries a message offers, and the action each one starts. Also
// holds the media actions of messages the menu and the views share.
class HomeMessageMenu : public MessageMenu {
 public:
  explicit HomeMessageMenu(HomePageState& hub) : hub_(hub), media_(hub) {}

  // The quick reactions of the menu's header, in order.
  static const QStringList& reactionSet();

  // What one opening worked out: the menu, and what its actions need.
  struct Facts {
    QString key;
    QString threadID;
    bool group = false;
    std::optional<GroupRoom> room;
    std::optional<GroupMember> member;
    QList<SeenReader> readers;
    int seenTop = 10;
  };
  struct Built {
    MessageMenuContent content;
    Facts facts;
  };
  // What the menu offers for `message`, after the loads it waits for;
  // none when it is not to open here (the page went, a channel's post).
  QCoro::Task<std::optional<Built>> build(TextMessage message);
  // A channel's post goes to the channel family's menu; any other message
  // gets its menu where the window shows it for the peek.
  void messageMenu(const TextMessage& message, const MessagePeek& peek) override;
  void noticeMenu(const TextMessage& message, const MessagePeek& peek) override;
  using Shower = std::function<QCoro::Task<MenuPick>(MessageMenuContent content)>;
  // The peek stays with the window, which shows the menu through `show`.
  QCoro::Task<void> messageMenu(TextMessage message, Shower show);
  QCoro::Task<void> noticeMenu(TextMessage message, Shower show);
  // The album item last pressed when `message` is of its album, else the
  // message.
  TextMessage tileOf(const TextMessage& message) const;
  static QString copyTextOf(const Endpoints& endpoints, const TextMessage& message);
  // The conversation's report of the album item a pointer went down on.
  void pickTile(const TextMessage& tile) override { pressedTile_ = tile; }
  void openMedia(const TextMessage& message) override { media_.openMedia(message); }
  QCoro::Task<bool> confirm(QString title, QString text, QString action, bool danger);

  HomeMedia& media() { return media_; }

 private:
  QCoro::Task<void> act(QString word, QRect global, TextMessage message, Facts facts);
  // Toasts the outcome by the state before the toggle.
  QCoro::Task<void> toggleFav(TextMessage message);

  HomePageState& hub_;
  HomeMedia media_;
  std::optional<TextMessage> pressedTile_;
};
