#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/edits.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

namespace home_edit {

inline constexpr qint64 kWindowMs = 300'000;

// The carrier's text: {"target", "text"} in that order.
QString editCarrier(const QString& target, const QString& text);

}  // namespace home_edit

// Editing my own sent messages: the composer takes the message's text and
// its send commits an "edit" carrier that every client applies to the
// target; a pinned message's pin follows the new text.
class HomeEdit : public Edits {
 public:
  explicit HomeEdit(HomePageState& hub) : hub_(hub) {}

  // Whether the message in the open thread may still be corrected.
  bool canCorrect(const TextMessage& message) const override;
  void beginEdit(const TextMessage& message) override;
  // The composer's Up: edits the newest own ordinary message of the open
  // thread when it may still be edited.
  bool editLast() override;
  void cancelEdit() override;
  // Sends the composer's `text` as the edit of the message being edited;
  // ends quietly when the hub goes.
  QCoro::Task<void> commitEdit(QString text) override;
  // Relabels the pin of an edited pinned message and, for the newest pin,
  // tells the chat.
  QCoro::Task<void> afterPinnedEdit(QString key, TextMessage message, QString newText, bool latest);

 private:
  // The commit itself: it ends at the first await after the hub went.
  QCoro::Task<void> commitEditBound(QString text);
  bool isPinned(const Thread& thread, const QString& id) const;
  bool isLatestPin(const Thread& thread, const QString& id) const;
  QString composerText(const Thread& thread, const TextMessage& message) const;

  HomePageState& hub_;
};
