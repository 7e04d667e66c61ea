/*
 * Answers for a home state that has no window. Questions and pickers finish at once with the value
 * that means dismissed, so a caller takes the same path as when a user closes the dialog, and the
 * remaining actions do nothing. A few calls have their default in `HomeWindow` itself, which
 * `NoHomeWindow` inherits. Only `chatInView` works its answer out, from the routes it is lent.
 */
#include "home/session/home_window.h"

#include "home/ports/group_notices.h"
#include "home/session/home_routes.h"
#include "core/chat_api.h"
#include "core/picked_file.h"
#include "core/read_times.h"
#include "media/media_opening.h"
#include "threads/thread.h"

QCoro::Task<void> NoHomeWindow::notice(QString, QString) { co_return; }

QCoro::Task<bool> NoHomeWindow::confirm(QString, QString, QString) { co_return false; }

QCoro::Task<bool> NoHomeWindow::confirmPlain(QString, QString, QString) { co_return false; }

QCoro::Task<bool> NoHomeWindow::confirmTwice(QString, QString, QString) { co_return false; }

void NoHomeWindow::micSettings(QString) {}
// Nobody could be asked, so no call goes out.
QCoro::Task<bool> NoHomeWindow::confirmCallMedia(bool) { co_return false; }

QCoro::Task<QString> NoHomeWindow::menu(QList<HomeMenuEntry>, QRect) { co_return QString(); }

QCoro::Task<QString> NoHomeWindow::choose(QString, QString, QList<HomeMenuEntry>) { co_return QString(); }

// None means the question was dismissed, which differs from false: refuse the request without
// blocking.
QCoro::Task<std::optional<bool>> HomeWindow::askRefuseRequest(QString) { co_return std::nullopt; }

void HomeWindow::openGroupNotice(GroupNoticeOpening) {}
void HomeWindow::openStickerStore() {}
void HomeWindow::openMyStickers() {}

void HomeWindow::openAutoDelete(AutoDeleteOpening) {}

// None is not the same as a `DeleteChoice` with both boxes unticked, which is still an answer to
// go ahead.
QCoro::Task<std::optional<DeleteChoice>> NoHomeWindow::askDelete(std::optional<QString>, QString,
                                                                 std::optional<QString>) {
  co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> NoHomeWindow::pickMuteSeconds(QRect) { co_return std::nullopt; }

QCoro::Task<std::optional<QString>> NoHomeWindow::reportReason(QString) { co_return std::nullopt; }

QCoro::Task<QList<Thread>> NoHomeWindow::pickForward(ForwardPick) { co_return QList<Thread>{}; }

QCoro::Task<bool> NoHomeWindow::joinSheet(JoinSheet) { co_return false; }

// The returned function is empty, and calling it would throw `std::bad_function_call`, so a caller
// has to test it first.
std::function<QCoro::Task<MenuPick>(MessageMenuContent)> NoHomeWindow::messageMenuAt(const MessagePeek&) {
  return {};
}

void NoHomeWindow::showReaders(QList<SeenReader>, int) {}

void NoHomeWindow::copyText(const QString&) {}

bool NoHomeWindow::hasPage(const QString&) { return false; }

// The outer optional is none because nothing was pushed; a page that was pushed and then left
// gives an engaged optional holding an empty `std::any`.
QCoro::Task<std::optional<std::any>> NoHomeWindow::pushPage(QString, QString) { co_return std::nullopt; }

QCoro::Task<std::optional<QString>> NoHomeWindow::pushSettings(QString) { co_return std::nullopt; }

QCoro::Task<void> NoHomeWindow::mediaComposer(QList<PickedFile>,
                                              std::function<QCoro::Task<QString>(QString, QList<PickedFile>)>) {
  co_return;
}

bool NoHomeWindow::openMediaPage(const MediaOpening&) { return false; }

void NoHomeWindow::openStickerPack(const QString&, const QString&) {}

void NoHomeWindow::openPushGuide() {}

void NoHomeWindow::toRoot() {}

bool NoHomeWindow::back() { return false; }

void NoHomeWindow::showList(bool) {}

bool NoHomeWindow::twoPanes() const { return true; }

bool NoHomeWindow::somethingAbove() const { return false; }

// No page is there to hold a write open, so leaving is never blocked here.
bool NoHomeWindow::sectionMayLeave() const { return true; }

bool NoHomeWindow::pageAbove() const { return false; }

// With two panes and no page above, this is true unless a side page or a visible section covers
// the chat. A section set while tab 2 is on gives false; the same section on tab 0 gives true.
bool NoHomeWindow::chatInView(const HomeRoutes& routes) const { return routes.chatOnTop(twoPanes()) && !pageAbove(); }

void NoHomeWindow::openHome(Session, QString, bool) {}

void NoHomeWindow::showSignIn() {}

QCoro::Task<std::optional<Session>> NoHomeWindow::signInAnother() { co_return std::nullopt; }
