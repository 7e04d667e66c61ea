#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "core/text_message.h"

// What the hidden carriers of a thread say, read leniently: none when the
// text is no JSON object or lacks what the carrier needs.
namespace home_carriers {

struct React {
  QString target;
  QString emoji;
};
struct Edit {
  QString target;
  QString text;
};
struct Pin {
  QString id;
  QString text;
  QString name;
  bool remove = false;
  qint64 seq = 0;
};

std::optional<React> reactPayload(const TextMessage& message);
std::optional<Edit> editPayload(const TextMessage& message);
std::optional<Pin> pinPayload(const TextMessage& message);

// The edit and pin carriers of every thread, each read once: a replay goes
// over a thread's carriers again and again, and a peer decides how many
// there are. Keyed by thread and carrier ID; a carrier whose text changed
// is read again.
class Memo {
 public:
  const std::optional<Edit>& edit(const QString& threadKey, const TextMessage& carrier);
  const std::optional<Pin>& pin(const QString& threadKey, const TextMessage& carrier);
  // Forgets the readings of carriers `messages` no longer holds, once
  // there are clearly more readings than carriers.
  void prune(const QString& threadKey, const QList<TextMessage>& messages);

 private:
  struct Reading {
    QString text;
    bool editRead = false;
    bool pinRead = false;
    std::optional<Edit> edit;
    std::optional<Pin> pin;
  };
  Reading& reading(const QString& threadKey, const TextMessage& carrier);

  QHash<QString, QHash<QString, Reading>> threads_;
};

}  // namespace home_carriers
