#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/im_records.h"

struct Thread;

// The rules of moving people into groups that need no service.
namespace group_joining {

// The toast for a join the service refused: a refusal it knows, in the
// current language, else "暂时不能加入这个群".
QString joinFail(const QString& text);

// Who of the invited may be added at once, who only asked by a card, and
// who refuses invitations.
struct InviteSort {
  QStringList direct;
  QStringList byCard;
  QStringList refused;
  bool operator==(const InviteSort&) const = default;
};
// `found` is what the lookup of `userIDs` returned. Someone it did not
// return counts as refused: adding them directly would pass over a setting
// that could not be read.
InviteSort sortInvitees(const QStringList& userIDs, const QList<Person>& found);

// The one toast that sums an invitation up; `refusedNames` in the order
// invited.
QString inviteSummary(const QStringList& refusedNames, qsizetype direct, qsizetype byCard);

// What a scanned or linked text asks for.
struct Scan {
  enum class Kind { expired, channel, group };
  Kind kind;
  QString code;
};
// None for a text that is no invitation.
std::optional<Scan> readScan(const QString& text);

}  // namespace group_joining
