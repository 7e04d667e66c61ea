#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <utility>

#include "core/im_records.h"
#include "threads/thread.h"
#include "home/views/row_preview.h"

class HomePageState;

// One row of the chat list as painted: every field read from its thread
// and the home state once per build, so painting reads no state.
struct ChatRow {
  enum class Icon { none, campaign, folder };

  QString key;
  QString title;
  QString preview;
  QString draft;  // the thread's unsent text or the voice-draft label
  QString time;
  bool current = false;
  bool pinned = false;
  bool muted = false;
  bool mentioned = false;
  bool group = false;
  bool builtIn = false;  // announcements or saved messages
  int autoDeleteDays = 0;
  int unread = 0;
  int delivery = 0;  // -2 failed, -1 pending, 0 none, 1 sent, 2 read
  QStringList typing;
  Icon icon = Icon::none;
  bool starred = false;
  bool channel = false;
  QString senderLabel;
  QString senderFace;
  QString face;
  int colorIndex = -1;

  // Changes whenever anything the row paints changes; the list's layout
  // cache is keyed by it.
  quint64 revision() const;
  bool operator==(const ChatRow&) const = default;
};

// What the rows are read with: the home state's operations.
struct ChatRowInputs {
  QString ownUserId;
  std::optional<QString> selectedKey;
  std::function<QString(const Thread&)> previewOf;
  std::function<int(const Thread&)> deliveryOf;
  std::function<QStringList(const Thread&)> typingOf;
  // (label, face URL) of a group's newest sender.
  std::function<std::optional<std::pair<QString, QString>>(const Thread&)> senderMarkOf;
  std::function<int(const Thread&)> autoDeleteOf;
  std::function<QString(qint64)> clock;
};

namespace chat_rows {

ChatRow rowOf(const Thread& thread, const ChatRowInputs& in);
QList<ChatRow> rowsOf(const QList<const Thread*>& threads, const ChatRowInputs& in);

// "[语音] m:ss" of a pending voice clip.
QString voiceDraftLabel(qint64 seconds);

// Badge counts by tab number (0 chats, 1 friends, 2 settings, 3 moments):
// unread of the listed threads, a muted one counting 0.
std::array<int, 4> tabCounts(const QList<const Thread*>& threads, int requests, int momentsUnread);
// A tab badge: the count below 100, else "99+".
QString badgeText(int count);

// The friends the friends tab lists for `query`: all when it is blank,
// else those whose title, user ID or public ID holds it (case ignored), in
// their order.
QList<Person> friendsMatching(const QList<Person>& friends, const QString& query);

// The preview reader over the account's state.
row_preview::Context previewContext(HomePageState& hub);
// The inputs the home build hands the list, over the account's state.
ChatRowInputs inputsOf(HomePageState& hub, std::optional<QString> selectedKey);

}  // namespace chat_rows
