/*
 * Derives what a chat displays from its raw message list: the messages that become rows, the
 * reaction chips under them and the set marked as edited. Reactions and edits are messages
 * themselves, whose JSON text names a target id, so both indexes are rebuilt by replaying the list
 * in its order. Malformed carriers are skipped.
 */
#include "conversation/chat_rows.h"

#include "core/json_read.h"
#include "threads/thread.h"

namespace chat_rows {

QList<TextMessage> windowed(const QList<TextMessage>& thread, std::optional<qint64> lo, std::optional<qint64> hi,
                            bool searching) {
  bool hasCreate = false;
  // Looked up in the whole thread before the window applies, because the create message may lie
  // outside lo to hi and shownInChat still needs to know of it.
  for (const TextMessage& m : thread) hasCreate = hasCreate || m.serviceKind == QLatin1String("create");
  const bool whole = searching || !lo || !hi;
  QList<TextMessage> out;
  for (const TextMessage& m : thread) {
    // `whole` is false only when both bounds are set, which is what makes reading them here valid.
    if (!whole && (m.seq < *lo || m.seq > *hi)) continue;
    if (home_page::shownInChat(m, thread, hasCreate)) out << m;
  }
  return out;
}

std::optional<std::pair<QString, QString>> reactPayload(const QString& text) {
  const json_read::Json j = json_read::parse(text);
  if (!j.is_object()) return std::nullopt;
  const QString target = json_read::textOf(j, "target");
  const QString emoji = json_read::textOf(j, "emoji");
  if (target.isEmpty() || emoji.isEmpty()) return std::nullopt;
  return std::make_pair(emoji, target);
}

// Works in two passes: first the carriers are replayed into one current emoji per user and target,
// then users with the same emoji are gathered into chips, ordered by their first reactor.
QHash<QString, QList<ReactionChip>> indexReactions(const QList<TextMessage>& thread, bool reactionsAllowed,
                                                   const QString& myID, const QHash<QString, Face>& faces) {
  QHash<QString, QList<ReactionChip>> out;
  if (!reactionsAllowed) return out;
  // Reactors of each target in reactor order, with their current emoji.
  QStringList targets;
  QHash<QString, QList<std::pair<QString, QString>>> reactors;
  for (const TextMessage& m : thread) {
    if (m.serviceKind != QLatin1String("react")) continue;
    const auto payload = reactPayload(m.text);
    if (!payload) continue;
    const auto& [emoji, target] = *payload;
    if (!reactors.contains(target)) targets << target;
    auto& list = reactors[target];
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.first == m.sendID; });
    // The same emoji again takes the reaction back, another one replaces it in place. One user
    // sending a, b, b to a target is added with a, changed to b, then removed. A target left
    // without reactors keeps its key with an empty list.
    if (it != list.end() && it->second == emoji) {
      list.erase(it);
    } else if (it != list.end()) {
      it->second = emoji;
    } else {
      list.append({m.sendID, emoji});
    }
  }
  for (const QString& target : targets) {
    QList<ReactionChip> chips;
    for (const auto& [user, emoji] : reactors.value(target)) {
      auto chip = std::find_if(chips.begin(), chips.end(), [&](const ReactionChip& c) { return c.emoji == emoji; });
      if (chip == chips.end()) {
        chips.append(ReactionChip{emoji, {}, false, 0});
        // Appending may move the list's storage, so the iterator is taken anew.
        chip = chips.end() - 1;
      }
      const auto face = faces.constFind(user);
      const bool known = face != faces.constEnd();
      // A reactor without a known face or name is listed by user id.
      chip->people.append({known ? face->face : QString(), known && !face->name.isEmpty() ? face->name : user});
      chip->mine = chip->mine || user == myID;
    }
    out.insert(target, chips);
  }
  return out;
}

// An edit counts only when its sender also wrote the target, so a carrier from someone else marks
// nothing.
QSet<QString> indexEdited(const QList<TextMessage>& thread) {
  QSet<QString> out;
  std::optional<QHash<QString, QString>> authors;
  for (const TextMessage& m : thread) {
    if (m.serviceKind != QLatin1String("edit")) continue;
    const json_read::Json j = json_read::parse(m.text);
    if (j.is_discarded()) continue;
    const QString target = j.is_object() ? json_read::textOf(j, "target") : QString();
    if (!authors) {
      // Built once, at the first carrier that parses, so a thread without edits skips this second
      // scan. Edit carriers are left out and so cannot be targets themselves.
      authors.emplace();
      for (const TextMessage& other : thread) {
        if (other.serviceKind != QLatin1String("edit")) authors->insert(other.id, other.sendID);
      }
    }
    if (!target.isEmpty() && authors->contains(target) && authors->value(target) == m.sendID) out.insert(target);
  }
  return out;
}

}  // namespace chat_rows
