#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "core/text_message.h"

// One candidate of the mention suggestions, built by the home state.
struct Mention {
  QString userID;  // mention_book::kEveryoneID for the everyone entry
  QString label;   // the name I know the member by, written after "@"
  QString name;    // the member's own display name
  QString face;
  QString role;  // "群主", "管理员" or "", translated
  bool operator==(const Mention&) const = default;
};

// The mentionable names of one group, indexed by their first UTF-16 unit
// so that the text after each "@" is matched against a short list.
class MentionBook {
 public:
  struct Entry {
    QString key;
    QString nick;
    QString userID;
    bool operator==(const Entry&) const = default;
  };

  MentionBook() = default;
  MentionBook(const QString& myID, const QString& myName, const QList<Mention>& members);
  static const MentionBook& empty();

  void add(const QString& key, const QString& userID, const QString& nick);
  const QList<Mention>& members() const { return members_; }
  // The entries that could follow each "@" of the text, by the one unit
  // after it only.
  QList<Entry> near(const QString& text) const;
  // "@key" rewritten as "@nick", longest key first, with the mentioned IDs.
  std::pair<QHash<QString, QString>, QString> resolve(const QString& text) const;

 private:
  QList<Mention> members_;
  QHash<QChar, QList<Entry>> byFirst_;
};

namespace mention_book {

inline const QString kEveryoneID = QStringLiteral("AtAllTag");

// The "@" the caret stands in: its position and the text from after it to
// the caret.
struct Token {
  int start = 0;
  QString query;
  bool operator==(const Token&) const = default;
};
inline constexpr int kMaxQuery = 24;
// `selStart`/`selEnd` are the composer's selection; only a caret counts.
std::optional<Token> token(const QString& text, int selStart, int selEnd);

// Lower case without white space, "-", "_", "·" and ".".
QString fold(const QString& text);
// 0 prefix, 1 contained, 2 the query's graphemes in order, -1 none; an
// empty query ranks 0. The query comes folded.
int fuzzyRank(const QString& foldedQuery, const QString& candidate);
// The pool ranked for a query: rank, the everyone entry first, the latest
// speaker in `messages` first, then the label; at most 100.
inline constexpr int kMaxMatches = 100;
QList<Mention> matches(const QString& query, const QList<Mention>& pool, const QList<TextMessage>& messages);

// The highlight after a move of `delta`, always in [0, count).
int moved(int index, int delta, int count);
// The panel's scroll offset that shows row `index`.
inline constexpr double kRowHeight = 52;
inline constexpr double kMaxPanelHeight = 286;
double scrollFor(int index, double offset, double viewport);

}  // namespace mention_book
