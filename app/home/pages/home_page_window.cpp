/*
 * Puts the home state's requests for dialogs, menus, pages and viewers on the live window, and
 * hands its answers back as plain values. Those that wait for an answer go from a HomePageWindow
 * method to a coroutine, mostly a free one above the class, which takes its own guarded pointer to
 * the page and its own copies of the arguments. Pages go on a PageStack found from the page, so a
 * missing stack ends such a request early. Queries about panes and routes are passed to the page,
 * with a fixed answer for when it is gone. Changes of account or sign-in go to the host.
 */
#include "home/pages/home_page_window.h"

#include <QClipboard>
#include <QGuiApplication>

#include "calls/call_permission.h"
#include "channels/invite_join_sheet.h"
#include "home/pages/android_push_guide_page.h"
#include "home/views/chat_list.h"
#include "home/views/forward_picker.h"
#include "home/pages/home_page.h"
#include "home/ports/group_notices.h"
#include "home/ports/side_pages.h"
#include "home/views/message_menu_views.h"
#include "kit/l10n.h"
#include "kit/message_menu.h"
#include "channels/channel_api.h"
#include "home/ports/cards.h"
#include "home/session/home_families.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "media/file_page.h"
#include "media/media_composer.h"
#include "media/media_viewer.h"
#include "moments/moments_compose.h"
#include "social/info_pages_notice.h"
#include "social/info_pages_settings.h"
#include "social/mute_picker.h"
#include "social/readers_dialog.h"
#include "social/refuse_dialog.h"
#include "social/report_dialog.h"
#include "stickers/sticker_pages.h"
#include "kit/leave_guard.h"
#include "core/chat_api.h"
#include "core/picked_file.h"
#include "core/read_times.h"
#include "core/text_message.h"
#include "home/session/home_routes.h"
#include "home/session/home_window.h"
#include "media/media_opening.h"
#include "stickers/sticker_api.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace {

// The window's dialogs for the home state's families. Each ends with an
// empty answer when the page went meanwhile.
QCoro::Task<QString> showEntries(QPointer<HomePage> page, QList<HomeMenuEntry> entries, QRect global) {
  // The pointer is checked here because the page may have gone before the request arrived. After
  // the wait below the page is not touched again, so it may also go while the menu is open.
  if (!page) co_return QString();
  QList<QWidget*> items;
  for (const HomeMenuEntry& e : entries) {
    if (e.dividerBefore) items.append(new ZkMenuDivider);
    // The tap handler needs the row it belongs to, which does not exist until its constructor
    // returns. The shared holder is filled right after, and its guarded pointer turns null if the
    // row is destroyed first.
    auto holder = std::make_shared<QPointer<ZkMenuAction>>();
    // Copied out of the entry because the painter and the tap handler run long after this loop's
    // reference has ended.
    const QString icon = e.icon, word = e.word;
    auto* row = new ZkMenuAction(
        [icon](QPainter& p, const QRectF& box, const QColor& color) { chat_list::paintActionIcon(p, icon, box, color); },
        e.label, [holder, word] { if (*holder) zk_style::closeRoute(*holder, word); }, e.danger);
    *holder = row;
    items.append(row);
  }
  QWidget* window = page->window();
  // The menu is anchored in window coordinates, so only the corner is mapped and the size stays.
  // With the window's origin at (100, 50) on screen, a 40 by 20 rectangle at (340, 250) becomes
  // one of the same size at (240, 200).
  const QRectF anchor(window->mapFromGlobal(global.topLeft()), global.size());
  const std::optional<QString> word = co_await zk_style::showAnchoredMenu<QString>(page.data(), anchor, items);
  // A menu closed without a choice gives the empty string, so an entry whose word is empty could
  // not be told from a dismissal.
  co_return word.value_or(QString());
}

// The words serve as the choices' values, so the caller gets back the word of the entry picked, or
// an empty string when none was. Title and body come last in the kit's call, after the choices.
QCoro::Task<QString> showChoices(QPointer<HomePage> page, QString title, QString body, QList<HomeMenuEntry> entries) {
  if (!page) co_return QString();
  QList<ZkChoice<QString>> choices;
  for (const HomeMenuEntry& e : entries) choices.append({e.word, e.label, e.danger});
  const std::optional<QString> picked = co_await zk_style::showZkChoices<QString>(page.data(), choices, title, body);
  co_return picked.value_or(QString());
}

QCoro::Task<bool> askTwice(QPointer<HomePage> page, QString title, QString body, QString action) {
  if (!page) co_return false;
  // The kit takes the body before the title, the reverse of this function's order. Both are
  // strings, so the compiler would not notice a swap.
  const bool yes = co_await zk_style::confirmTwice(page.data(), body, title, action);
  co_return yes;
}

// One pane: the page of a side-page kind pushed over the window; its
// result, or nothing when there is no such page or it was left.
QCoro::Task<std::any> pushPageOf(QPointer<HomePage> page, QString kind, QString arg) {
  if (!page || !page->pages().page) co_return std::any();
  // Looked up before the page is made, so a missing stack leaves no view behind to delete.
  PageStack* stack = PageStack::rootOf(page);
  if (!stack) co_return std::any();
  QWidget* view = page->pages().page(*page, kind, arg);
  if (!view) co_return std::any();
  // The kind doubles as the route's name. The result is passed on untyped; the caller has to know
  // what the kind's page answers with, and an empty value also stands for every early return
  // above.
  std::any result = co_await stack->push(view, {kind});
  co_return result;
}

QCoro::Task<bool> askOnce(QPointer<HomePage> page, QString title, QString body, QString action, bool danger) {
  if (!page) co_return false;
  // As in askTwice, the order differs from the parameters here: body, action, then title.
  const bool yes = co_await zk_style::showZkConfirm(page.data(), body, action, title, std::nullopt, danger);
  co_return yes;
}

QCoro::Task<std::optional<qint64>> pickMuteLength(QPointer<HomePage> page, QRect global) {
  if (!page) co_return std::nullopt;
  const std::optional<qint64> seconds = co_await mute_time::pickMuteSeconds(page.data(), global);
  co_return seconds;
}

QCoro::Task<QList<Thread>> pickChats(QPointer<HomePage> page, ForwardPick pick) {
  if (!page) co_return QList<Thread>{};
  QList<Thread> chosen = co_await forward_picker::present(page.data(), std::move(pick));
  co_return chosen;
}

QCoro::Task<bool> askToJoin(QPointer<HomePage> page, JoinSheet sheet) {
  if (!page) co_return false;
  // Filled by position, so the order has to follow the fields of InviteJoinSheet. The join
  // callback is moved because the request is this coroutine's own copy and has no further use for
  // it.
  channel_pages::InviteJoinSheet shown{sheet.title, sheet.face, sheet.subtitle, sheet.about, sheet.action,
                                       std::move(sheet.join)};
  const bool joined = co_await channel_pages::showInviteJoinSheet(page.data(), std::move(shown));
  co_return joined;
}

QCoro::Task<std::optional<QString>> askReportReason(QPointer<HomePage> page, QString title) {
  if (!page) co_return std::nullopt;
  const std::optional<QString> reason = co_await ReportDialog::ask(page.data(), std::move(title));
  co_return reason;
}

// Three answers come out of this: none when the dialog was left or the page is gone, true to
// refuse and block, false to refuse without blocking. A caller must test for none before reading
// the flag.
QCoro::Task<std::optional<bool>> askRefusal(QPointer<HomePage> page, QString name) {
  if (!page) co_return std::nullopt;
  const std::optional<RefuseChoice> choice = co_await stranger::askRefuseRequest(page.data(), std::move(name));
  if (!choice) co_return std::nullopt;
  co_return choice->block;
}

// The message menu at the pressed message: its rows and reaction row,
// answered with the chosen word and where the message is on screen.
QCoro::Task<MenuPick> showMessageMenuAt(QPointer<HomePage> page, MessagePeek peek, MessageMenuContent content) {
  MenuPick out;
  if (!page) {
    // The card came with the peek and no menu will take it over, so it is deleted here; returning
    // without this would leak it.
    delete peek.card;
    co_return out;
  }
  QWidget* window = page->window();
  // Worked out before the peek is moved into the menu below. The rectangle is in window
  // coordinates and is rounded to whole pixels: a corner at (10.6, 20.2) maps from (11, 20). The
  // caller gets this place even when no word was chosen.
  out.global = QRect(window->mapToGlobal(peek.rect.topLeft().toPoint()), peek.rect.size().toSize());
  QList<QWidget*> items = message_menu_views::menuItems(content);
  QWidget* header = message_menu_views::reactionRow(content.reactions);
  const std::optional<QString> word =
      co_await zk_style::showMessageMenu<QString>(page.data(), std::move(items), std::move(peek), header);
  out.word = word.value_or(QString());
  co_return out;
}

QCoro::Task<std::optional<DeleteChoice>> askDeleteAt(QPointer<HomePage> page, std::optional<QString> first,
                                                     QString title, std::optional<QString> second) {
  if (!page) co_return std::nullopt;
  const std::optional<DeleteMessagesChoice> answer =
      co_await zk_style::askDeleteMessages(page.data(), std::move(first), std::move(title), std::move(second));
  if (!answer) co_return std::nullopt;
  // Rebuilt as the home state's own type, so that callers of the window do not depend on the
  // kit's. The two flags keep their order, first label then second.
  co_return DeleteChoice{answer->first, answer->second};
}

QCoro::Task<void> composeOver(QPointer<HomePage> page, QList<PickedFile> files, MediaComposer::Send send) {
  if (!page) co_return;
  // The page can outlive its state by a turn, so the host's media access falls back to a default
  // one when the state has already gone.
  co_await MediaComposer::show(page.data(), std::move(files), true, std::move(send),
                               page->state() ? page->state()->hostMedia() : platform_bridge_io::HostMedia());
}

QCoro::Task<void> noticeOver(QPointer<HomePage> page, QString title, QString text) {
  if (!page) co_return;
  co_await zk_style::showZkNotice(page.data(), std::move(text), std::move(title));
}

// One pane: a settings section's page pushed over the window; its result,
// "" when there is no such page or it was left.
QCoro::Task<QString> pushSection(QPointer<HomePage> page, QString section) {
  if (!page || !page->state() || !page->pages().settingsPage) co_return QString();
  QWidget* child = page->pages().settingsPage(*page, section);
  PageStack* stack = PageStack::of(page);
  if (!child || !stack) {
    // The child is made before the stack is known, so it may exist with nowhere to go. Deleting a
    // null child is harmless, which lets both failures share this branch.
    delete child;
    co_return QString();
  }
  PageOptions options{QStringLiteral("/settings/") + section};
  // A page finishing a write holds its back until it is done.
  if (dynamic_cast<LeaveGuard*>(child)) {
    // The stack may ask this after the child was destroyed, hence the guarded pointer. A child
    // that is gone casts to null and lets the pop through; otherwise the guard is asked anew at
    // each attempt.
    options.willPop = [kept = QPointer<QWidget>(child)] {
      auto* guard = dynamic_cast<LeaveGuard*>(kept.data());
      return !guard || guard->mayLeave();
    };
  }
  auto pushing = stack->push(child, std::move(options));
  const std::any result = co_await std::move(pushing);
  // The pointer form of any_cast gives null for an empty result or one of another type, where the
  // value form would throw. Both cases end as an empty string.
  const QString* text = std::any_cast<QString>(&result);
  co_return text ? *text : QString();
}

// None where the window makes no settings pages.
QCoro::Task<std::optional<QString>> pushSectionOf(QPointer<HomePage> page, QString section) {
  // None and the empty string mean different things to the caller: none says the window has no
  // settings pages at all, the empty string that a page gave no text or could not be pushed.
  if (!page || !page->pages().settingsPage) co_return std::nullopt;
  const QString result = co_await pushSection(std::move(page), std::move(section));
  co_return result;
}

// The outer optional is filled on every path here. A page that could not be made and one left
// without a result both show as an empty inner value.
QCoro::Task<std::optional<std::any>> pushPageAt(QPointer<HomePage> page, QString kind, QString arg) {
  std::any result = co_await pushPageOf(std::move(page), std::move(kind), std::move(arg));
  co_return result;
}

}  // namespace

// A null host is replaced by a NoHomeWindow, so host_ is never null and the methods that forward
// to it at the end need no check.
HomePageWindow::HomePageWindow(HomePage* page, std::shared_ptr<HomeWindow> host)
    : page_(page), host_(host ? std::move(host) : std::make_shared<NoHomeWindow>()) {}

// Like the other forwarding methods, this is no coroutine itself: it returns the task of a free
// function that holds copies. A waiting dialog therefore does not depend on this object staying
// alive.
QCoro::Task<void> HomePageWindow::notice(QString title, QString text) {
  return noticeOver(page_, std::move(title), std::move(text));
}

QCoro::Task<bool> HomePageWindow::confirm(QString title, QString text, QString action) {
  // The last argument marks the action as dangerous; confirmPlain asks the same question without
  // the mark.
  return askOnce(page_, std::move(title), std::move(text), std::move(action), true);
}

QCoro::Task<bool> HomePageWindow::confirmPlain(QString title, QString text, QString action) {
  return askOnce(page_, std::move(title), std::move(text), std::move(action), false);
}

QCoro::Task<bool> HomePageWindow::confirmTwice(QString title, QString text, QString action) {
  return askTwice(page_, std::move(title), std::move(text), std::move(action));
}

void HomePageWindow::micSettings(QString text) {
  // The prompts are built from the state's native call bridge, so a page whose state has gone
  // shows nothing.
  if (page_ && page_->state()) {
    call_permission::showMicSettings(page_.data(), std::move(text),
                                     call_permission::hostPrompts(page_->state()->callNative()));
  }
}

QCoro::Task<bool> HomePageWindow::confirmCallMedia(bool video) {
  // This method is not a coroutine, so a small one supplies the finished "no". It captures
  // nothing, since the lambda object is destroyed at the end of this statement.
  if (!page_ || !page_->state()) return []() -> QCoro::Task<bool> { co_return false; }();
  return call_permission::confirmCallMedia(page_.data(), video,
                                           call_permission::hostPrompts(page_->state()->callNative()));
}

QCoro::Task<QString> HomePageWindow::menu(QList<HomeMenuEntry> entries, QRect global) {
  return showEntries(page_, std::move(entries), global);
}

QCoro::Task<QString> HomePageWindow::choose(QString title, QString body, QList<HomeMenuEntry> choices) {
  return showChoices(page_, std::move(title), std::move(body), std::move(choices));
}

QCoro::Task<std::optional<DeleteChoice>> HomePageWindow::askDelete(std::optional<QString> firstLabel, QString title,
                                                                   std::optional<QString> secondLabel) {
  return askDeleteAt(page_, std::move(firstLabel), std::move(title), std::move(secondLabel));
}

QCoro::Task<std::optional<qint64>> HomePageWindow::pickMuteSeconds(QRect global) {
  return pickMuteLength(page_, global);
}

QCoro::Task<std::optional<QString>> HomePageWindow::reportReason(QString title) {
  return askReportReason(page_, std::move(title));
}

QCoro::Task<std::optional<bool>> HomePageWindow::askRefuseRequest(QString name) {
  return askRefusal(page_, std::move(name));
}

QCoro::Task<QList<Thread>> HomePageWindow::pickForward(ForwardPick pick) { return pickChats(page_, std::move(pick)); }

QCoro::Task<bool> HomePageWindow::joinSheet(JoinSheet sheet) { return askToJoin(page_, std::move(sheet)); }

// Returns a function that opens the menu later, once the content is known. Ownership of the card
// moves in steps: the shared peek holds it first, then the call that shows the menu. A
// std::function must be copyable, so its copies share one peek.
std::function<QCoro::Task<MenuPick>(MessageMenuContent)> HomePageWindow::messageMenuAt(const MessagePeek& peek) {
  // The lifted card is the menu's once shown, and goes with the peek when
  // the menu never opens.
  std::shared_ptr<MessagePeek> held(new MessagePeek(peek), [](MessagePeek* p) {
    // Runs when the last copy of the returned function goes. After a call the card here is already
    // null and the delete does nothing; without a call this is what frees it.
    delete p->card;
    delete p;
  });
  return [page = page_, held](MessageMenuContent content) {
    // Copy first, then clear: the copy carries the card away and the shared peek forgets it, so it
    // is not deleted twice. A second call would find a null card.
    MessagePeek once = *held;
    held->card = nullptr;
    return showMessageMenuAt(page, std::move(once), std::move(content));
  };
}

void HomePageWindow::showReaders(QList<SeenReader> readers, int top) {
  if (page_) readers_dialog::showReadersDialog(page_.data(), std::move(readers), top);
}

void HomePageWindow::copyText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

// Goes by the kinds declared by whoever installed the pages, without making a page to find out.
bool HomePageWindow::hasPage(const QString& kind) { return page_ && page_->pages().pageKinds.contains(kind); }

QCoro::Task<std::optional<std::any>> HomePageWindow::pushPage(QString kind, QString arg) {
  return pushPageAt(page_, std::move(kind), std::move(arg));
}

QCoro::Task<std::optional<QString>> HomePageWindow::pushSettings(QString section) {
  return pushSectionOf(page_, std::move(section));
}

QCoro::Task<void> HomePageWindow::mediaComposer(
    QList<PickedFile> files, std::function<QCoro::Task<QString>(QString caption, QList<PickedFile> files)> send) {
  return composeOver(page_, std::move(files), std::move(send));
}

// Pictures and videos open in the full-window viewer over the window; a
// file on its own page, which keeps its state under what it opens.
bool HomePageWindow::openMediaPage(const MediaOpening& opening) {
  if (!page_ || !page_->state()) return false;
  DownloadCenter* center = page_->state()->downloads().center();
  // The viewer is tried before the checks below because it accepts a missing download center,
  // while the file page takes the center by reference and cannot do without it.
  if (!opening.file) return openViewer(opening, center);
  PageStack* stack = PageStack::rootOf(page_);
  if (!center || !stack) return false;
  // The downloads callback is handed over before the page exists, so it reaches the page through
  // this holder, filled once the page is made.
  auto shown = std::make_shared<QPointer<QWidget>>();
  FilePageInputs in{opening.url, opening.name, opening.size, opening.sender, opening.when, opening.text, {}};
  // The file page is closed first, then the download list opens. Closing may destroy the page that
  // owns this callback's button, so the home is held by its own guarded pointer and its state is
  // checked again.
  in.onDownloads = [home = QPointer<HomePage>(page_), shown] {
    if (*shown) PageStack::closePage(*shown);
    if (home && home->state()) home->state()->families().side().openDownloads();
  };
  auto* view = new FilePage(*center, std::move(in));
  *shown = view;
  stack->show(view, {QStringLiteral("file")});
  return true;
}

// Expects a live page: openMediaPage has checked it, and the window is read from it here without
// another test.
bool HomePageWindow::openViewer(const MediaOpening& opening, DownloadCenter* center) {
  // Besides having nothing to show, an empty list would give the clamp below an upper bound of -1,
  // under its lower bound of 0, which std::clamp does not allow.
  if (opening.items.isEmpty()) return false;
  MediaViewerInputs in;
  in.items = opening.items;
  in.initialIndex = opening.start;
  in.nameOf = opening.nameOf;
  in.timeOf = opening.timeOf;
  QWidget* window = page_->window();
  // Keeps the lookup inside the list: with three items a start of 7 reads item 2, and a start of
  // -1 reads item 0.
  const TextMessage& tapped = opening.items[std::clamp(opening.start, 0, int(opening.items.size()) - 1)];
  in.origin = peekMediaOrigin(tapped.id, QSizeF(window->size()));
  in.readOnly = opening.forwardForbidden;
  // Each action closes the viewer (its flight back) and then acts on the
  // item shown.
  auto shown = std::make_shared<QPointer<MediaViewer>>();
  // The viewer is not open yet when the actions are wrapped, so they share a pointer that is set
  // from the result of open. If the viewer has gone by then, the action still runs on the item it
  // was given.
  auto closingThen = [shown](std::function<void(const TextMessage&)> act) {
    return [shown, act = std::move(act)](const TextMessage& item) {
      if (*shown) (*shown)->commitClose();
      act(item);
    };
  };
  // Wrapped only when given. Wrapping an empty function would make a callback that looks set and
  // throws when called.
  if (opening.forward) in.onForward = closingThen(opening.forward);
  if (opening.reply) in.onReply = closingThen(opening.reply);
  const HomePageState* hub = page_->state();
  *shown = MediaViewer::open(page_, std::move(in),
                             MediaViewerServices::standard(hub ? hub->hostMedia() : platform_bridge_io::HostMedia(), center, hub ? &hub->urls() : nullptr,
                                                           hub ? std::optional(hub->line()) : std::nullopt,
                                                           hub ? hub->inlineVideos() : nullptr));
  return *shown != nullptr;
}

// The notice's pictures come from the feed's picker and upload, and open
// in the home's viewer like a chat's.
void HomePageWindow::openGroupNotice(GroupNoticeOpening opening) {
  PageStack* stack = page_ ? PageStack::rootOf(page_) : nullptr;
  if (!stack) return;
  GroupNoticePage::Inputs in{.api = std::move(opening.api), .group = std::move(opening.group)};
  in.canEdit = opening.canEdit;
  in.nameOf = std::move(opening.nameOf);
  in.onPublished = std::move(opening.onPublished);
  in.onChanged = std::move(opening.onChanged);
  HomePageState* hub = page_->state();
  // This assigns the whole picture set, so the view callback has to be added after it. Without a
  // state it works with no file store, the system clock and default media access.
  in.pictures = moments_compose::noticePictures(hub ? &hub->files() : nullptr, hub ? hub->timers() : systemClock(),
                                                 hub ? hub->hostMedia() : platform_bridge_io::HostMedia());
  if (opening.view) {
    // Translates between two shapes of callback: the notice page names and dates a picture by its
    // message, the viewer by a user ID and a time in milliseconds.
    in.pictures.view = [view = std::move(opening.view)](NoticeViewing viewing) {
      MediaOpening media;
      media.items = viewing.items;
      media.start = viewing.index;
      // Finds the first picture sent by that user and asks the notice's function about it; a user
      // who sent none of them gets an empty name. The viewing is captured by value because the
      // viewer asks after this call has returned.
      media.nameOf = [viewing](const QString& userID) {
        for (const TextMessage& item : viewing.items) {
          if (item.sendID == userID) return viewing.nameOf ? viewing.nameOf(item) : QString();
        }
        return QString();
      };
      // Wraps the bare time in a message with no other field set, so the notice's function may
      // rely on sendTime alone here.
      media.timeOf = [timeOf = viewing.timeOf](qint64 ms) {
        TextMessage at;
        at.sendTime = ms;
        return timeOf ? timeOf(at) : QString();
      };
      view(media);
    };
  }
  auto* view = new GroupNoticePage(std::move(in));
  stack->show(view, view->routeOptions());
}

void HomePageWindow::openAutoDelete(AutoDeleteOpening opening) {
  PageStack* stack = page_ ? PageStack::rootOf(page_) : nullptr;
  if (!stack) return;
  AutoDeletePage::Inputs in;
  in.days = opening.days;
  in.canEdit = opening.canEdit;
  in.onPick = std::move(opening.onPick);
  in.onClear = std::move(opening.onClear);
  in.note = std::move(opening.note);
  // Created only after the stack was found, so there is no early return that would have to delete
  // it.
  stack->show(new AutoDeletePage(std::move(in)), {QStringLiteral("autoDelete")});
}

namespace {

// Sending from the sticker pages: only into an open chat that is not a
// channel.
std::optional<sticker_pages::Send> stickerSend(HomePageState& hub) {
  // Without an open chat there is nowhere to send, and the sticker pages get no sender at all.
  if (!hub.ui().activeKey) return std::nullopt;
  const Thread* thread = hub.threads().find(*hub.ui().activeKey);
  // The channel test applies to threads that are not groups, so a group passes whatever its ID
  // looks like. A key with no thread behind it is turned down as well.
  if (!thread || (!thread->isGroup && channel_api::isChannelID(thread->id))) return std::nullopt;
  // The sender may be called after the state has gone, and then does nothing. It does not carry
  // the chat's key: the check above holds for the moment the page opens, not for each later send.
  const QPointer<HomePageState> h(&hub);
  return sticker_pages::Send([h](const Sticker& sticker) {
    if (h) h->families().cards().sendSticker(sticker);
  });
}

}  // namespace

void HomePageWindow::openStickerPack(const QString& packID, const QString& name) {
  HomePageState* hub = page_ ? page_->state() : nullptr;
  // Either the ID or the name is enough to ask for a pack; only when both are empty is there
  // nothing to look up.
  if (!hub || (packID.isEmpty() && name.isEmpty())) return;
  showStickerPack(page_, hub->sharedStickerShelf(), hub->social(), StickerPackOpen{packID, name, {}, stickerSend(*hub)});
}

void HomePageWindow::openStickerStore() {
  HomePageState* hub = page_ ? page_->state() : nullptr;
  PageStack* stack = page_ ? PageStack::rootOf(page_) : nullptr;
  if (!hub || !stack) return;
  // The store shares the state's sticker shelf with the pack view and My Stickers, so the three
  // work on the same one.
  stack->show(new StickerStorePage(hub->sharedStickerShelf(), hub->social(), stickerSend(*hub)),
              {QStringLiteral("stickerStore")});
}

void HomePageWindow::openMyStickers() {
  HomePageState* hub = page_ ? page_->state() : nullptr;
  PageStack* stack = page_ ? PageStack::rootOf(page_) : nullptr;
  if (!hub || !stack) return;
  stack->show(new MyStickersPage(hub->sharedStickerShelf(), hub->social(), stickerSend(*hub)),
              {QStringLiteral("myStickers")});
}

void HomePageWindow::openPushGuide() {
  AndroidPushGuidePage::open(page_ ? page_->state() : nullptr, page_ ? PageStack::rootOf(page_) : nullptr);
}

void HomePageWindow::toRoot() { host_->toRoot(); }

// Uses the rail's back, which takes the same step in one or two panes, where the page's own back
// serves one pane only.
bool HomePageWindow::back() { return page_ && page_->railBack(); }

void HomePageWindow::showList(bool keepChat) {
  if (page_) page_->showList(keepChat);
}

// With no page the answer is two panes, the same as a page gives before its first build.
bool HomePageWindow::twoPanes() const { return !page_ || page_->twoPanes(); }

bool HomePageWindow::somethingAbove() const { return page_ && page_->somethingAbove(); }

// With no page there is no detail that could hold the user back, so leaving is allowed.
bool HomePageWindow::sectionMayLeave() const { return !page_ || page_->detailMayLeave(); }

bool HomePageWindow::pageAbove() const { return page_ && page_->pageAbove(); }

bool HomePageWindow::chatInView(const HomeRoutes& routes) const {
  // The page also takes into account a full page lying over the home. Without it the routes passed
  // in are all there is to judge by.
  return page_ ? page_->chatInView() : routes.chatOnTop(true);
}

void HomePageWindow::openHome(Session session, QString openKey, bool freshSignIn) {
  // Opening an account replaces the home itself, so it goes to the host and works even when this
  // page has gone.
  host_->openHome(std::move(session), std::move(openKey), freshSignIn);
}

void HomePageWindow::showSignIn() { host_->showSignIn(); }

QCoro::Task<std::optional<Session>> HomePageWindow::signInAnother() { return host_->signInAnother(); }
