#pragma once

#include <memory>

#include <QPointer>

#include "home/session/home_window.h"
#include "core/chat_api.h"
#include "core/picked_file.h"
#include "core/read_times.h"
#include "home/session/home_routes.h"
#include "media/media_opening.h"
#include "threads/thread.h"

class HomePage;

// The home page's answer to what the account's logic asks of the window:
// its notices, questions, pickers and pages, over the page and owned by
// it, so they end with it. Handing the window on (another account's home,
// the sign-in page, the window's first page) belongs to the window that
// holds the page, `host`; without one nothing is handed on.
//
// Every call works through a guarded pointer to the page, so a question
// left open when the page goes ends with the dismissed answer.
class DownloadCenter;

class HomePageWindow : public HomeWindow {
 public:
  HomePageWindow(HomePage* page, std::shared_ptr<HomeWindow> host);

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
  QCoro::Task<std::optional<bool>> askRefuseRequest(QString name) override;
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
  void openGroupNotice(GroupNoticeOpening opening) override;
  void openAutoDelete(AutoDeleteOpening opening) override;
  void openStickerPack(const QString& packID, const QString& name) override;
  void openStickerStore() override;
  void openMyStickers() override;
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

 private:
  bool openViewer(const MediaOpening& opening, DownloadCenter* center);

  QPointer<HomePage> page_;
  std::shared_ptr<HomeWindow> host_;  // never null: no window when none was given
};
