#pragma once

#include <any>
#include <functional>
#include <optional>

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/picked_file.h"
#include "core/read_times.h"
#include "core/text_message.h"
#include "media/media_opening.h"
#include "threads/thread.h"

struct AutoDeleteOpening;
class HomeRoutes;
struct GroupNoticeOpening;
struct MessagePeek;

// An entry of a menu or a list of choices the home state asks the window
// to show: the word it answers with, its label and icon name; a danger
// entry is drawn red; a divider stands before an entry that asks for one.
struct HomeMenuEntry {
  QString word;
  QString label;
  QString icon;
  bool danger = false;
  bool dividerBefore = false;
};

// What the forward picker is shown with: the candidates, the heading, what
// is sent, an extra hint (may be empty), the confirm label and the most
// that may be chosen (1 or less: one).
struct ForwardPick {
  QList<Thread> targets;
  QString title;
  QString subject;
  QString note;
  QString action;
  int max = 1;
};

// The sheet that shows a group or channel before joining it, and the join
// its button runs. A ChatApiException of `join` is shown with the sheet
// kept open; the sheet answers true once `join` ended.
struct JoinSheet {
  QString title;
  QString face;
  QString subtitle;
  QString about;
  QString action;
  std::function<QCoro::Task<void>()> join;
};

// The answer of the deletion question: the two tick boxes.
struct DeleteChoice {
  bool first = false;
  bool second = false;
};

// The message menu as the window is asked to show it: the reaction row
// (none when empty), the entries, and the readers block after the entry
// whose word is `readersAfter` (no block when `readers` is none).
struct MessageMenuContent {
  QStringList reactions;
  QList<HomeMenuEntry> entries;
  std::optional<QList<SeenReader>> readers;  // oldest read first
  QString readersAfter;
};

// The message menu's answer: the word, and the pressed message's
// rectangle on screen, where a picker opened from the menu is anchored.
struct MenuPick {
  QString word;
  QRect global;
};

// What the account's logic asks of the window it is shown in: notices and
// questions, menus and pickers, pages pushed over it, and the hand-over of
// the window to another account or to the sign-in page.
//
// The page that answers may go with the account's state while a question
// is open. So a call's task never needs the port object once the call has
// returned (implementations capture what they need by value or through a
// guarded pointer), and the caller touches its state after the wait only
// when its alive token still holds.
class HomeWindow {
 public:
  virtual ~HomeWindow() = default;

  // ---- notices and questions; false, "" or none when dismissed.
  // A notice; ends when acknowledged.
  virtual QCoro::Task<void> notice(QString title, QString text) = 0;
  // A danger-styled confirmation.
  virtual QCoro::Task<bool> confirm(QString title, QString text, QString action) = 0;
  // A plain yes/no question whose action Enter chooses.
  virtual QCoro::Task<bool> confirmPlain(QString title, QString text, QString action) = 0;
  // The two-step confirmation of what cannot be undone.
  virtual QCoro::Task<bool> confirmTwice(QString title, QString text, QString action) = 0;
  // The prompt that sends the user to the system's microphone settings.
  virtual void micSettings(QString text) = 0;
  // Whether the microphone (and for video the camera) allow a call to go
  // on, asking the user where needed.
  virtual QCoro::Task<bool> confirmCallMedia(bool video) = 0;
  // A menu anchored at a rectangle on screen: the chosen entry's word.
  virtual QCoro::Task<QString> menu(QList<HomeMenuEntry> entries, QRect global) = 0;
  // A list of choices under a title: the chosen entry's word.
  virtual QCoro::Task<QString> choose(QString title, QString body, QList<HomeMenuEntry> choices) = 0;
  // The refusal of `name`'s friend request: whether to block as well.
  // A window without the dialog answers as dismissed.
  virtual QCoro::Task<std::optional<bool>> askRefuseRequest(QString name);
  // The deletion question with up to two tick boxes.
  virtual QCoro::Task<std::optional<DeleteChoice>> askDelete(std::optional<QString> firstLabel, QString title,
                                                            std::optional<QString> secondLabel) = 0;
  // A mute length in seconds, anchored at `global`.
  virtual QCoro::Task<std::optional<qint64>> pickMuteSeconds(QRect global) = 0;
  // A report's reason.
  virtual QCoro::Task<std::optional<QString>> reportReason(QString title) = 0;
  // The forward picker: the chosen chats in the order picked.
  virtual QCoro::Task<QList<Thread>> pickForward(ForwardPick pick) = 0;
  // The join sheet; false when closed without joining.
  virtual QCoro::Task<bool> joinSheet(JoinSheet sheet) = 0;

  // ---- the message menu. The window keeps the pressed message's peek
  // (the window's own type, which the logic only passes on) and answers
  // with what shows the menu there once its content is known; empty when
  // the window shows no message menu.
  virtual std::function<QCoro::Task<MenuPick>(MessageMenuContent content)> messageMenuAt(const MessagePeek& peek) = 0;
  virtual void showReaders(QList<SeenReader> readers, int top) = 0;
  virtual void copyText(const QString& text) = 0;

  // ---- pages over the window
  // Whether the window makes the page of a side-page kind ("addFriend",
  // "createGroup", "applies", "info", "downloads"); an entry that leads
  // to a kind it does not make is left out.
  virtual bool hasPage(const QString& kind) = 0;
  // Pushes the page of a side-page kind made with `arg`; the page's result
  // (empty when it was left), none when there is no window to push it on.
  virtual QCoro::Task<std::optional<std::any>> pushPage(QString kind, QString arg) = 0;
  // Pushes a settings section's page; its result ("" for none), none when
  // there is no window to push it on.
  virtual QCoro::Task<std::optional<QString>> pushSettings(QString section) = 0;
  // The media composer over the files, sending through `send`.
  virtual QCoro::Task<void> mediaComposer(
      QList<PickedFile> files, std::function<QCoro::Task<QString>(QString caption, QList<PickedFile> files)> send) = 0;
  // The viewer or the file page of a message's media; false when the
  // window has none and the caller opens it otherwise.
  virtual bool openMediaPage(const MediaOpening& opening) = 0;
  // A group's notice page and a chat's auto-delete page, pushed as full
  // pages; nothing where there is no window to push them on.
  virtual void openGroupNotice(GroupNoticeOpening opening);
  virtual void openAutoDelete(AutoDeleteOpening opening);
  // A sticker pack's sheet, by its ID or else its link name.
  virtual void openStickerPack(const QString& packID, const QString& name) = 0;
  // The sticker store and the own-stickers page; nothing where there is no
  // window to push them on.
  virtual void openStickerStore();
  virtual void openMyStickers();
  // The push-health guide, once the platform gives a health record; nothing
  // without one.
  virtual void openPushGuide() = 0;
  // Back to the window's first page.
  virtual void toRoot() = 0;
  // The home's own step back as the rail beside the window takes it, in
  // either layout; false when nothing was taken away.
  virtual bool back() = 0;
  // The chat list on top: the groups layer, the side page, the return
  // point and, unless `keepChat` (one is about to open in its place), the
  // pushed chat taken away.
  virtual void showList(bool keepChat) = 0;

  // ---- the layout. Whether the window shows two panes side by side, as
  // its last layout found; a state starts from two, and one shown in no
  // window keeps that.
  virtual bool twoPanes() const = 0;

  // ---- what lies over the home, asked whenever it matters and told by a
  // repaint when it changes. Nothing does in no window.
  // Anything at all, a dialog or menu as well as a page.
  virtual bool somethingAbove() const = 0;
  // A full page (not a dialog, menu or sheet), which hides the open chat.
  virtual bool pageAbove() const = 0;
  // Whether the open chat is in view: its route on top of the panes as
  // `routes` (the window's own, lent to the account) stand, in the window's
  // layout, with no full page over the home. Dialogs and sheets leave it
  // in view.
  virtual bool chatInView(const HomeRoutes& routes) const = 0;
  // Whether the settings section shown beside the list may be left now; a
  // page finishing a write holds it until it is done.
  virtual bool sectionMayLeave() const = 0;

  // ---- the window handed on. Each waits for the next turn, so the state
  // asking is never removed inside its own call.
  // A new home page for `session` in place of this one.
  virtual void openHome(Session session, QString openKey, bool freshSignIn) = 0;
  // The sign-in page of the start screen, with nothing below it.
  virtual void showSignIn() = 0;
  // The sign-in page in add mode over this one; the new account's session,
  // or none when left.
  virtual QCoro::Task<std::optional<Session>> signInAnother() = 0;
};

// The window of a home state that is shown in none (headless work, tests):
// every question is dismissed, every picker closed, no page is made and
// nothing is shown.
class NoHomeWindow : public HomeWindow {
 public:
  QCoro::Task<void> notice(QString title, QString text) override;
  QCoro::Task<bool> confirm(QString title, QString text, QString action) override;
  QCoro::Task<bool> confirmPlain(QString title, QString text, QString action) override;
  QCoro::Task<bool> confirmTwice(QString title, QString text, QString action) override;
  void micSettings(QString text) override;
  QCoro::Task<bool> confirmCallMedia(bool video) override;
  QCoro::Task<QString> menu(QList<HomeMenuEntry> entries, QRect global) override;
  QCoro::Task<QString> choose(QString title, QString body, QList<HomeMenuEntry> choices) override;
  QCoro::Task<std::optional<DeleteChoice>> askDelete(std::optional<QString> firstLabel, QString title,
                                                    std::optional<QString> secondLabel) override;
  QCoro::Task<std::optional<qint64>> pickMuteSeconds(QRect global) override;
  QCoro::Task<std::optional<QString>> reportReason(QString title) override;
  QCoro::Task<QList<Thread>> pickForward(ForwardPick pick) override;
  QCoro::Task<bool> joinSheet(JoinSheet sheet) override;
  std::function<QCoro::Task<MenuPick>(MessageMenuContent content)> messageMenuAt(const MessagePeek& peek) override;
  void showReaders(QList<SeenReader> readers, int top) override;
  void copyText(const QString& text) override;
  bool hasPage(const QString& kind) override;
  QCoro::Task<std::optional<std::any>> pushPage(QString kind, QString arg) override;
  QCoro::Task<std::optional<QString>> pushSettings(QString section) override;
  QCoro::Task<void> mediaComposer(
      QList<PickedFile> files, std::function<QCoro::Task<QString>(QString caption, QList<PickedFile> files)> send) override;
  bool openMediaPage(const MediaOpening& opening) override;
  void openStickerPack(const QString& packID, const QString& name) override;
  void openPushGuide() override;
  void toRoot() override;
  bool back() override;
  void showList(bool keepChat) override;
  bool twoPanes() const override;
  bool somethingAbove() const override;
  bool pageAbove() const override;
  bool chatInView(const HomeRoutes& routes) const override;
  bool sectionMayLeave() const override;
  void openHome(Session session, QString openKey, bool freshSignIn) override;
  void showSignIn() override;
  QCoro::Task<std::optional<Session>> signInAnother() override;
};
