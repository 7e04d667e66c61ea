#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "conversation/conversation_inputs.h"
#include "core/text_message.h"

// Which messages of the open thread are rows, and what the reaction and
// edit carriers among them say.
namespace chat_rows {

// The rows: the whole thread while searching or without a window, else the
// messages with lo <= seq <= hi; then those the thread shows, in order.
QList<TextMessage> windowed(const QList<TextMessage>& thread, std::optional<qint64> lo, std::optional<qint64> hi,
                            bool searching);

// (emoji, target) of a reaction carrier's text, or none.
std::optional<std::pair<QString, QString>> reactPayload(const QString& text);
// Chips by target, replayed from the thread's reaction carriers; empty
// when the thread turned reactions off.
QHash<QString, QList<ReactionChip>> indexReactions(const QList<TextMessage>& thread, bool reactionsAllowed,
                                                   const QString& myID, const QHash<QString, Face>& faces);
// Messages that their own author edited.
QSet<QString> indexEdited(const QList<TextMessage>& thread);

}  // namespace chat_rows
