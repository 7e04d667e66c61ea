#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include "home/session/turn_fields.h"

// The in-app banner of a new message.
struct AlertBanner {
  QString body;
  QString faceName;
  QString iconURL;
  QString threadKey;
  QString title;
  bool operator==(const AlertBanner&) const = default;
};

// One group member's read position, for the ticks and the seen-by list.
struct SeenMember {
  QString userID;
  QString name;
  QString face;
  qint64 readSeq = 0;
  bool operator==(const SeenMember&) const = default;
};

// The banner of the last message alerted, and how far each group's members
// have read. Nothing of it is saved.
//
// A mutator handed what the store already holds changes nothing and tells
// no one. Observers hear `changed` once at the end of an event-loop turn,
// with the parts that differ from what they last heard.
class ReadsStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    Banner = 1 << 0,
    SeenBy = 1 << 1,
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  explicit ReadsStore(QObject* parent = nullptr);

  const std::optional<AlertBanner>& banner() const { return now().banner; }
  void showBanner(const AlertBanner& banner) { assign(&Fields::banner, std::optional<AlertBanner>(banner)); }
  void dropBanner() { assign(&Fields::banner, std::optional<AlertBanner>()); }
  // Drops the banner when it is the thread's: the thread was opened or read.
  void dropBannerOf(const QString& threadKey);

  // The members of a group with their read positions, as last loaded.
  QList<SeenMember> seenBy(const QString& groupID) const { return now().seenBy.value(groupID); }
  void setSeenBy(const QString& groupID, const QList<SeenMember>& members);
  void forgetSeenBy(const QString& groupID);

 signals:
  void changed(ReadsStore::Parts parts);

 private:
  struct Fields {
    std::optional<AlertBanner> banner;
    QHash<QString, QList<SeenMember>> seenBy;  // by group ID
  };
  static Parts differing(const Fields& a, const Fields& b);

  const Fields& now() const { return fields_.now(); }
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    return fields_.assign(field, std::forward<V>(value));
  }

  TurnFields<Fields> fields_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ReadsStore::Parts)
