/*
 * Puts one pattern over the window's calls: note the name, then let the matching `on...` script
 * answer, and if it is empty pass the call to `base()`. That is the `fallback` window when one is
 * set, else the built-in `NoHomeWindow`. The questions about layout and about what lies above are
 * answered without a note, from `fallback` or from the plain flags a test sets. Tests read `calls`
 * and `count` afterwards, or act in the middle of a call through `heard`.
 */
#pragma once

// A window for a home state under test: it records every call by name and
// answers with the script a test gives the call, else as `fallback` does
// (a page's own window it was put over), else as no window does.
#include <any>
#include <functional>
#include <optional>

#include <QStringList>

#include "home/ports/group_notices.h"
#include "home/session/home_routes.h"
#include "home/session/home_window.h"
#include "core/chat_api.h"
#include "core/picked_file.h"
#include "core/read_times.h"
#include "media/media_opening.h"
#include "threads/thread.h"

namespace home_fixture {

class FakeHomeWindow : public HomeWindow {
 public:
  using Send = std::function<QCoro::Task<QString>(QString caption, QList<PickedFile> files)>;

  // Every call but `hasPage` (which views ask on every build), in order,
  // by its name; and a hook that hears each as it comes.
  QStringList calls;
  // Runs inside the call, once the name is in `calls` and before any script or fallback answers. A
  // test can use it to change the scripts or the home at that very moment, and the change already
  // holds for the answer to this call.
  std::function<void(const QString& name)> heard;
  // Null means that no other window lies beneath. When set, it also takes over `somethingAbove`,
  // `pageAbove` and `sectionMayLeave`, so the flags `above`, `pageOver` and `sectionLeaves` then
  // have no effect.
  std::shared_ptr<HomeWindow> fallback;
  // The calls named `name`.
  qsizetype count(const QString& name) const { return calls.count(name); }

  // ---- scripts; each left empty answers dismissed, false or none.
  std::function<QCoro::Task<void>(QString title, QString text)> onNotice;
  // The three confirmations have separate scripts and names: a script for one does not answer the
  // others, so a flow that may ask in several ways needs each of them set.
  std::function<QCoro::Task<bool>(QString title, QString text, QString action)> onConfirm;
  std::function<QCoro::Task<bool>(QString title, QString text, QString action)> onConfirmPlain;
  std::function<QCoro::Task<bool>(QString title, QString text, QString action)> onConfirmTwice;
  std::function<void(QString text)> onMicSettings;
  std::function<QCoro::Task<bool>(bool video)> onConfirmCallMedia;
  std::function<QCoro::Task<QString>(QList<HomeMenuEntry> entries, QRect global)> onMenu;
  std::function<QCoro::Task<QString>(QString title, QString body, QList<HomeMenuEntry> choices)> onChoose;
  std::function<QCoro::Task<std::optional<DeleteChoice>>(std::optional<QString> first, QString title,
                                                         std::optional<QString> second)>
      onAskDelete;
  std::function<QCoro::Task<std::optional<qint64>>(QRect global)> onPickMuteSeconds;
  std::function<QCoro::Task<std::optional<QString>>(QString title)> onReportReason;
  std::function<QCoro::Task<QList<Thread>>(ForwardPick pick)> onPickForward;
  std::function<QCoro::Task<bool>(JoinSheet sheet)> onJoinSheet;
  // Handed out whole by `messageMenuAt` and run later by whoever got it, so it is the one script
  // here that is not called inside the window's method.
  std::function<QCoro::Task<MenuPick>(MessageMenuContent content)> onMessageMenu;
  std::function<void(QList<SeenReader> readers, int top)> onShowReaders;
  std::function<void(const QString& text)> onCopyText;
  // Answers a call that leaves no name in `calls`, so a test that wants to count these has to
  // count inside the script.
  std::function<bool(const QString& kind)> onHasPage;
  std::function<QCoro::Task<std::optional<std::any>>(QString kind, QString arg)> onPushPage;
  std::function<QCoro::Task<std::optional<QString>>(QString section)> onPushSettings;
  std::function<QCoro::Task<void>(QList<PickedFile> files, Send send)> onMediaComposer;
  std::function<bool(const MediaOpening& opening)> onOpenMediaPage;
  std::function<void(GroupNoticeOpening opening)> onOpenGroupNotice;
  std::function<void(AutoDeleteOpening opening)> onOpenAutoDelete;
  std::function<void(const QString& packID, const QString& name)> onOpenStickerPack;
  std::function<void()> onOpenPushGuide;
  std::function<void()> onToRoot;
  std::function<void(Session session, QString openKey, bool freshSignIn)> onOpenHome;
  std::function<void()> onShowSignIn;
  // What lies over the home where no fallback answers: something, and
  // whether it is a full page.
  bool above = false;
  // Has a say only while `above` is true: with `above` false and `pageOver` true, `pageAbove`
  // still answers false.
  bool pageOver = false;
  // Whether a settings section beside the list may be left, where no
  // fallback answers.
  bool sectionLeaves = true;
  // The window's layout: two panes unless a test narrows it.
  bool split = true;
  // An answer of nullopt stands for a sign-in that gave no session.
  std::function<QCoro::Task<std::optional<Session>>()> onSignInAnother;

  // Like the other methods here that return a task, this is a plain function and not a coroutine:
  // the name is noted at the call itself, even if the task is awaited later.
  QCoro::Task<void> notice(QString title, QString text) override {
    note(QStringLiteral("notice"));
    // Only the chosen side of the conditional is evaluated, so the moves happen when the script
    // takes the arguments and the fallback side still gets them whole.
    return onNotice ? onNotice(std::move(title), std::move(text)) : base().notice(title, text);
  }
  QCoro::Task<bool> confirm(QString title, QString text, QString action) override {
    note(QStringLiteral("confirm"));
    return onConfirm ? onConfirm(std::move(title), std::move(text), std::move(action))
                     : base().confirm(title, text, action);
  }
  QCoro::Task<bool> confirmPlain(QString title, QString text, QString action) override {
    note(QStringLiteral("confirmPlain"));
    return onConfirmPlain ? onConfirmPlain(std::move(title), std::move(text), std::move(action))
                          : base().confirmPlain(title, text, action);
  }
  QCoro::Task<bool> confirmTwice(QString title, QString text, QString action) override {
    note(QStringLiteral("confirmTwice"));
    return onConfirmTwice ? onConfirmTwice(std::move(title), std::move(text), std::move(action))
                          : base().confirmTwice(title, text, action);
  }
  void micSettings(QString text) override {
    note(QStringLiteral("micSettings"));
    // Returning the script's void result ends the method here, so a scripted call does not reach
    // the fallback as well. The other void methods with a script do the same.
    if (onMicSettings) return onMicSettings(std::move(text));
    base().micSettings(text);
  }
  QCoro::Task<bool> confirmCallMedia(bool video) override {
    note(QStringLiteral("confirmCallMedia"));
    return onConfirmCallMedia ? onConfirmCallMedia(video) : base().confirmCallMedia(video);
  }
  QCoro::Task<QString> menu(QList<HomeMenuEntry> entries, QRect global) override {
    note(QStringLiteral("menu"));
    return onMenu ? onMenu(std::move(entries), global) : base().menu(entries, global);
  }
  QCoro::Task<QString> choose(QString title, QString body, QList<HomeMenuEntry> choices) override {
    note(QStringLiteral("choose"));
    return onChoose ? onChoose(std::move(title), std::move(body), std::move(choices))
                    : base().choose(title, body, choices);
  }
  QCoro::Task<std::optional<DeleteChoice>> askDelete(std::optional<QString> first, QString title,
                                                    std::optional<QString> second) override {
    note(QStringLiteral("askDelete"));
    return onAskDelete ? onAskDelete(std::move(first), std::move(title), std::move(second))
                       : base().askDelete(first, title, second);
  }
  QCoro::Task<std::optional<qint64>> pickMuteSeconds(QRect global) override {
    note(QStringLiteral("pickMuteSeconds"));
    return onPickMuteSeconds ? onPickMuteSeconds(global) : base().pickMuteSeconds(global);
  }
  QCoro::Task<std::optional<QString>> reportReason(QString title) override {
    note(QStringLiteral("reportReason"));
    return onReportReason ? onReportReason(std::move(title)) : base().reportReason(title);
  }
  QCoro::Task<QList<Thread>> pickForward(ForwardPick pick) override {
    note(QStringLiteral("pickForward"));
    return onPickForward ? onPickForward(std::move(pick)) : base().pickForward(pick);
  }
  QCoro::Task<bool> joinSheet(JoinSheet sheet) override {
    note(QStringLiteral("joinSheet"));
    return onJoinSheet ? onJoinSheet(std::move(sheet)) : base().joinSheet(sheet);
  }
  // Gives back the function that opens the menu, not a choice. The note therefore marks that a
  // menu was prepared, and opening it adds no second note. A script replaces the whole function
  // and `peek` is then dropped; a test that needs the peek has to use a fallback.
  std::function<QCoro::Task<MenuPick>(MessageMenuContent content)> messageMenuAt(const MessagePeek& peek) override {
    note(QStringLiteral("messageMenuAt"));
    return onMessageMenu ? onMessageMenu : base().messageMenuAt(peek);
  }
  void showReaders(QList<SeenReader> readers, int top) override {
    note(QStringLiteral("showReaders"));
    if (onShowReaders) return onShowReaders(std::move(readers), top);
    base().showReaders(readers, top);
  }
  void copyText(const QString& text) override {
    note(QStringLiteral("copyText"));
    if (onCopyText) return onCopyText(text);
    base().copyText(text);
  }
  // Kept out of `calls` so that the number of view builds does not change what a test compares.
  bool hasPage(const QString& kind) override { return onHasPage ? onHasPage(kind) : base().hasPage(kind); }
  QCoro::Task<std::optional<std::any>> pushPage(QString kind, QString arg) override {
    note(QStringLiteral("pushPage"));
    return onPushPage ? onPushPage(std::move(kind), std::move(arg)) : base().pushPage(kind, arg);
  }
  QCoro::Task<std::optional<QString>> pushSettings(QString section) override {
    note(QStringLiteral("pushSettings"));
    return onPushSettings ? onPushSettings(std::move(section)) : base().pushSettings(section);
  }
  QCoro::Task<void> mediaComposer(QList<PickedFile> files, Send send) override {
    note(QStringLiteral("mediaComposer"));
    return onMediaComposer ? onMediaComposer(std::move(files), std::move(send)) : base().mediaComposer(files, send);
  }
  bool openMediaPage(const MediaOpening& opening) override {
    note(QStringLiteral("openMediaPage"));
    return onOpenMediaPage ? onOpenMediaPage(opening) : base().openMediaPage(opening);
  }
  void openGroupNotice(GroupNoticeOpening opening) override {
    note(QStringLiteral("openGroupNotice"));
    if (onOpenGroupNotice) return onOpenGroupNotice(std::move(opening));
    base().openGroupNotice(std::move(opening));
  }
  void openAutoDelete(AutoDeleteOpening opening) override {
    note(QStringLiteral("openAutoDelete"));
    if (onOpenAutoDelete) return onOpenAutoDelete(std::move(opening));
    base().openAutoDelete(std::move(opening));
  }
  void openStickerPack(const QString& packID, const QString& name) override {
    note(QStringLiteral("openStickerPack"));
    if (onOpenStickerPack) return onOpenStickerPack(packID, name);
    base().openStickerPack(packID, name);
  }
  // Has no script, like `openMyStickers`, `back` and `showList`: a test learns of the call from
  // `calls` or `heard`, and only a fallback can act on it.
  void openStickerStore() override {
    note(QStringLiteral("openStickerStore"));
    base().openStickerStore();
  }
  void openMyStickers() override {
    note(QStringLiteral("openMyStickers"));
    base().openMyStickers();
  }
  void openPushGuide() override {
    note(QStringLiteral("openPushGuide"));
    if (onOpenPushGuide) return onOpenPushGuide();
    base().openPushGuide();
  }
  void toRoot() override {
    note(QStringLiteral("toRoot"));
    if (onToRoot) return onToRoot();
    base().toRoot();
  }
  bool back() override {
    note(QStringLiteral("back"));
    // The answer comes from the fallback or from `NoHomeWindow`; no flag of this class changes it.
    return base().back();
  }
  void showList(bool keepChat) override {
    // The flag is folded into the name, and `count` compares whole names: after one call with true
    // and one with false, `count("showList")` is 1, not 2.
    note(keepChat ? QStringLiteral("showList.keepChat") : QStringLiteral("showList"));
    base().showList(keepChat);
  }
  // Not noted: the logic asks these whenever it repaints.
  bool twoPanes() const override { return split; }
  // With a fallback its answer wins even if `above` is set. The test's own flag counts only where
  // this window stands alone.
  bool somethingAbove() const override { return fallback ? fallback->somethingAbove() : above; }
  bool pageAbove() const override { return fallback ? fallback->pageAbove() : above && pageOver; }
  // Worked out here and not asked of the fallback, so that `split` decides the layout even over a
  // page's own window. What lies above still comes through `pageAbove`, and so from the fallback
  // if there is one. A part over the home that is no full page (`above` true, `pageOver` false)
  // does not hide the chat.
  bool chatInView(const HomeRoutes& routes) const override { return routes.chatOnTop(twoPanes()) && !pageAbove(); }
  bool sectionMayLeave() const override { return fallback ? fallback->sectionMayLeave() : sectionLeaves; }
  void openHome(Session session, QString openKey, bool freshSignIn) override {
    note(QStringLiteral("openHome"));
    if (onOpenHome) return onOpenHome(std::move(session), std::move(openKey), freshSignIn);
    base().openHome(session, openKey, freshSignIn);
  }
  void showSignIn() override {
    note(QStringLiteral("showSignIn"));
    if (onShowSignIn) return onShowSignIn();
    base().showSignIn();
  }
  QCoro::Task<std::optional<Session>> signInAnother() override {
    note(QStringLiteral("signInAnother"));
    return onSignInAnother ? onSignInAnother() : base().signInAnother();
  }

 private:
  // Looked up anew at each call, so a fallback set or taken away during a test counts from the
  // next call on. The reference is valid only while that window lives, so use it at once and do
  // not keep it.
  HomeWindow& base() { return fallback ? *fallback : static_cast<HomeWindow&>(none_); }
  void note(const QString& name) {
    // The name goes in before the hook runs, so a hook that reads `calls` or `count` finds the
    // present call already included.
    calls << name;
    if (heard) heard(name);
  }

  // Held by value, so `base()` has a window to return even when `fallback` is null.
  NoHomeWindow none_;
};

}  // namespace home_fixture
