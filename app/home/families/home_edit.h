#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/session/home_page_state.h"
#include "home/session/home_thread.h"

namespace home_edit {

inline constexpr qint64 kWindowMs = 300'000;

// The carrier's text: {"target", "text"} in that order.
QString editCarrier(const QString& target, const QString& text);

}  // namespace home_edit

// Editing my own sent messages: the composer takes the message's text and
// its send commits an "edit" carrier that every client applies to the
// target; a pinned message's pin follows the new text.
class HomeEdit : public HomeFamily {
 public:
  explicit HomeEdit(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // Whether the message in the open thread may still be corrected.
  bool canCorrect(const TextMessage& message) const;
  void beginEdit(const TextMessage& message);
  // The composer's Up: edits the newest own ordinary message of the open
  // thread when it may still be edited.
  bool editLast();
  void cancelEdit();
  // Sends the composer's `text` as the edit of the message being edited.
  QCoro::Task<void> commitEdit(QString text);
  // Relabels the pin of an edited pinned message and, for the newest pin,
  // tells the chat.
  QCoro::Task<void> afterPinnedEdit(QString key, TextMessage message, QString newText, bool latest);

 private:
  bool isPinned(const Thread& thread, const QString& id) const;
  bool isLatestPin(const Thread& thread, const QString& id) const;
  QString composerText(const Thread& thread, const TextMessage& message) const;

  HomePageState& hub_;
};
