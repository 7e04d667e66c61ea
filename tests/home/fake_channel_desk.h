/*
 * Notes each call the channel code makes on its desk, and turns the calls that wait for a person
 * into tasks parked on a shared outcome. A test starts a flow, finds the parked outcome in
 * `questions`, `report`, `sheet` or `ticket`, and settles it to let the flow run on. `finish` is
 * the last step: it settles what those members still hold and then drains the event loop.
 */
#pragma once

#include <memory>

#include <QList>
#include <QSet>
#include <QStringList>

#include "core/shared_task.h"
#include "home/families/channel_desk.h"
#include "test_support.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"

// A desk that notes what it was asked and holds its questions until the
// test answers them.
class FakeDesk : public ChannelDesk {
 public:
  QStringList shown, jumps;
  QString composer = QStringLiteral("draft");
  QStringList cleared;  // channels whose composer was cleared
  int editsLeft = 0, editsSaved = 0, selectionsCleared = 0, standingChecks = 0, railRefreshes = 0;
  QList<bool> savingFlags;
  QStringList droppedMessages;
  QList<QStringList> dusted;
  QList<QPair<QString, qint64>> ownReactions;

  struct Question {
    QString title, text, action;
    std::shared_ptr<async_detail::Outcome<bool>> answer;
  };
  QList<Question> questions;
  QStringList reportTitles;
  std::shared_ptr<async_detail::Outcome<std::optional<QString>>> report;

  // The sheet: the channel shown and its join, run by `joinFromSheet`.
  QList<ChannelInfo> sheets;
  std::function<QCoro::Task<void>()> sheetJoin;
  std::shared_ptr<async_detail::Outcome<bool>> sheet;

  QStringList ticketsAsked, ticketsAccepted;
  std::shared_ptr<async_detail::Outcome<InviteTarget>> ticket;

  void showThread(const QString& id) override { shown << id; }
  void jumpTo(const QString& id) override { jumps << id; }
  // Shares the `ticket` slot with `ticketAccept`, and each ask puts a fresh outcome there. Settle
  // one ask before the next comes, as the slot reaches only the latest.
  QCoro::Task<InviteTarget> ticketInfo(QString t) override {
    ticketsAsked << t;
    ticket = std::make_shared<async_detail::Outcome<InviteTarget>>();
    return async_detail::awaitOutcome<InviteTarget, false>(ticket);
  }
  QCoro::Task<InviteTarget> ticketAccept(QString t) override {
    ticketsAccepted << t;
    ticket = std::make_shared<async_detail::Outcome<InviteTarget>>();
    return async_detail::awaitOutcome<InviteTarget, false>(ticket);
  }
  // Does not run `join` itself: it is kept in `sheetJoin` for the test to call, before it settles
  // `sheet` with the result.
  QCoro::Task<bool> joinSheet(ChannelInfo channel, std::function<QCoro::Task<void>()> join) override {
    sheets << channel;
    sheetJoin = std::move(join);
    sheet = std::make_shared<async_detail::Outcome<bool>>();
    return async_detail::awaitOutcome<bool, false>(sheet);
  }
  QString composerText() const override { return composer; }
  void clearComposer(const QString& id) override { cleared << id; }
  void leaveEdit() override { ++editsLeft; }
  void editSaved(const QString&) override { ++editsSaved; }
  void setEditSaving(bool on) override { savingFlags << on; }
  void clearSelection() override { ++selectionsCleared; }
  void dropMessage(const QString& id) override { droppedMessages << id; }
  // Has nothing to settle: it ends at once, so a flow awaiting the dust goes straight on.
  QCoro::Task<void> playDust(QStringList ids) override {
    dusted << ids;
    co_return;
  }
  QCoro::Task<bool> confirmDanger(QString title, QString text, QString action) override {
    // Each question carries its own outcome, so several can wait together and be answered in any
    // order.
    questions.append({title, text, action, std::make_shared<async_detail::Outcome<bool>>()});
    return async_detail::awaitOutcome<bool, false>(questions.last().answer);
  }
  QCoro::Task<std::optional<QString>> reportReason(QString title) override {
    reportTitles << title;
    report = std::make_shared<async_detail::Outcome<std::optional<QString>>>();
    return async_detail::awaitOutcome<std::optional<QString>, false>(report);
  }
  void checkStanding() override { ++standingChecks; }
  void noteOwnReaction(const QString& id, const QString& emoji, qint64 at) override {
    // The id and the emoji become one text, so id `m1` with emoji `x` is noted as `m1|x`.
    ownReactions.append({id + QLatin1Char('|') + emoji, at});
  }
  void refreshRail() override { ++railRefreshes; }

  // Ends whatever still waits, so no frame is left behind.
  void finish() {
    for (Question& q : questions) q.answer->succeed(false);
    if (report) report->succeed(std::nullopt);
    if (sheet) sheet->succeed(false);
    // An `InviteTarget` has no refusing value such as false or nullopt, so a waiting ticket ends
    // by an exception. The drain comes last so that the flows resumed here can run to their end.
    if (ticket) ticket->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("gone"))));
    test_support::drainEvents();
  }
};
