/*
 * Holds the ticked friends and sends one create request at a time, telling of ticks, progress and
 * errors through changed() and of the finished group through created().
 */
#include "home/families/create_group_flow.h"

#include <QPointer>

#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "social/group_room.h"

using l10n::L;

CreateGroupFlow::CreateGroupFlow(SocialApi social, QList<Person> friends, QObject* parent)
    : QObject(parent), social_(std::move(social)), friends_(std::move(friends)) {}

CreateGroupFlow::~CreateGroupFlow() = default;

void CreateGroupFlow::toggle(const QString& userID) {
  if (!chosen_.removeOne(userID)) chosen_.append(userID);
  emit changed();
}

QCoro::Task<void> CreateGroupFlow::create(QString name) {
  if (creating_) co_return;
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) {
    error_ = L(QStringLiteral("请填写群名称"));
    emit changed();
    co_return;
  }
  // The flow may be destroyed while the request is awaited, so after the await its members are
  // touched only once self is found non-null.
  const QPointer<CreateGroupFlow> self(this);
  // Ticks can still change during the request. IDs and names are both fixed here, so they describe
  // the same choice; the names follow the order of friends_, not of ticking.
  const QStringList ids = chosen_;
  QStringList names;
  for (const Person& p : friends_) {
    if (ids.contains(p.userID)) names << p.title();
  }
  creating_ = true;
  error_.reset();
  emit changed();
  SocialApi api = social_.scopedTo(scope_.token());
  std::optional<GroupRoom> room;
  try {
    GroupRoom made = co_await api.createGroup(ids, trimmed);
    room = std::move(made);
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    error_ = e.message;
  } catch (...) {
    if (!self) co_return;
  }
  if (!self) co_return;
  creating_ = false;
  emit changed();
  if (room) emit created(CreatedGroup{*room, names});
}
