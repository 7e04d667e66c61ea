/*
 * Holds the rules for editing a post's audience and for picking friends, apart from any widget.
 * MomentAudienceEdit starts from an existing audience, takes the user's changes, emits changed()
 * for the page to redraw, and gives the result through done(). Its tag list comes from the service
 * and may arrive after edits were made. MomentFriendPick is a plain value that keeps the picks of
 * a friend list.
 */
#include "moments/moment_audience.h"

#include <algorithm>

#include <QSet>

#include "core/chat_api.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {

bool listsPeople(const QString& visibility) { return visibility == u"include" || visibility == u"exclude"; }

// One tag per ID, the first as listed: a repeated ID would show two chips
// that choose together.
QList<MomentTag> distinct(const QList<MomentTag>& tags) {
  // For the IDs a, b, a the result is a, b, in the order received.
  QList<MomentTag> out;
  QSet<QString> seen;
  for (const MomentTag& tag : tags) {
    if (seen.contains(tag.id)) continue;
    seen.insert(tag.id);
    out.append(tag);
  }
  return out;
}

}  // namespace

QString momentAudienceSummary(const MomentAudience& audience) {
  const QString label = momentVisibilityLabel(audience.visibility);
  if (!listsPeople(audience.visibility) || audience.tagNames.isEmpty()) return label;
  return label + QStringLiteral(" · ") + audience.tagNames.join(QStringLiteral("、"));
}

// scope_ is declared before api_ in the class, so its token exists when api_ is built; keep that
// order. The start's tagNames are not taken over, since done() makes them again from the loaded
// list.
MomentAudienceEdit::MomentAudienceEdit(MomentsHub& hub, const MomentAudience& start, QObject* parent)
    : QObject(parent),
      hub_(hub),
      visibility_(start.visibility),
      users_(start.users),
      tags_(start.tags),
      api_(hub.session(), hub.line(), scope_.token()) {}

bool MomentAudienceEdit::lists() const { return listsPeople(visibility_); }

void MomentAudienceEdit::choose(const QString& visibility) {
  if (visibility == visibility_) return;
  visibility_ = visibility;
  emit changed();
}

void MomentAudienceEdit::toggleTag(const QString& tagID) {
  if (!tags_.removeOne(tagID)) tags_.append(tagID);
  emit changed();
}

void MomentAudienceEdit::setUsers(QStringList users) {
  users_ = std::move(users);
  emit changed();
}

QStringList MomentAudienceEdit::userNames() const {
  // `friends` may be an unset std::function, and calling one throws, so it is tested first; every
  // ID then shows as itself.
  const QList<Person> friends = hub_.home().friends ? hub_.home().friends() : QList<Person>();
  QStringList out;
  for (const QString& id : users_) {
    auto it = std::find_if(friends.begin(), friends.end(), [&](const Person& p) { return p.userID == id; });
    out.append(it != friends.end() ? it->title() : id);
  }
  return out;
}

QString MomentAudienceEdit::pickerTitle() const {
  return visibility_ == u"include" ? L(QStringLiteral("选择可以看的朋友")) : L(QStringLiteral("选择不给谁看"));
}

QCoro::Task<void> MomentAudienceEdit::loadTags() {
  const ScopeToken scope = scope_.token();
  QList<MomentTag> loaded;
  try {
    loaded = distinct(co_await api_.tags());
  } catch (const ChatApiException&) {
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  // The object may have gone during the request, so the scope is tested before any member is
  // touched.
  if (!scope) co_return;
  tagList_ = std::move(loaded);
  QSet<QString> still;
  for (const MomentTag& tag : tagList_) still.insert(tag.id);
  // With 1, 2, 3 chosen and 1, 3, 4 loaded, 1 and 3 stay chosen.
  tags_.removeIf([&](const QString& id) { return !still.contains(id); });
  emit changed();
}

std::variant<MomentAudience, QString> MomentAudienceEdit::done() const {
  // Only "include" needs somebody; an "exclude" list may be empty.
  if (visibility_ == u"include" && users_.isEmpty() && tags_.isEmpty()) return L(QStringLiteral("先选择可以看的朋友"));
  MomentAudience out;
  out.visibility = visibility_;
  if (!lists()) return out;
  out.users = users_;
  out.tags = tags_;
  // Names follow the tag list's order, not the order chosen. A chosen tag that is not in the
  // loaded list, as before the first load, still goes out by ID but adds no name.
  for (const MomentTag& tag : tagList_) {
    if (tags_.contains(tag.id)) out.tagNames.append(tag.name);
  }
  return out;
}

MomentFriendPick::MomentFriendPick(const QStringList& picked, int limit) : limit_(limit) {
  // Repeats are dropped, but the limit is not applied here: three starting picks with a limit of 2
  // all stay, and toggle() refuses new ones until fewer than two remain.
  for (const QString& id : picked) {
    if (!picked_.contains(id)) picked_.append(id);
  }
}

bool MomentFriendPick::toggle(const QString& userID) {
  // Removing comes before the limit test, so a full list can still be reduced.
  if (picked_.removeOne(userID)) return true;
  if (limit_ > 0 && picked_.size() >= limit_) return false;
  picked_.append(userID);
  return true;
}

QString MomentFriendPick::doneLabel() const {
  return picked_.isEmpty() ? L(QStringLiteral("完成")) : L(QStringLiteral("完成(%s)"), picked_.size());
}

QString MomentFriendPick::limitRefusal() const { return L(QStringLiteral("最多选 %s 人"), limit_); }

QList<Person> MomentFriendPick::shown(const QList<Person>& friends, const QString& query) {
  const QString q = query.trimmed().toLower();
  QList<Person> out;
  for (const Person& p : friends) {
    // The nickname decides, not the title, so a title the user sees does not keep a deleted
    // account in the list.
    if (zk_style::isDeletedName(p.nickname)) continue;
    if (!q.isEmpty() && !p.title().toLower().contains(q) && !p.userID.contains(q)) continue;
    out.append(p);
  }
  return out;
}

QStringList MomentFriendPick::answer(const QList<Person>& friends) const {
  QStringList out;
  for (const Person& p : friends) {
    if (picked_.contains(p.userID) && !out.contains(p.userID)) out.append(p.userID);
  }
  return out;
}
