#include "home/families/home_group_life.h"

#include <utility>

#include "core/chat_api.h"
#include "core/group_notice.h"
#include "core/im_gateway.h"
#include "core/owner_bound.h"
#include "core/owner_scope.h"
#include "home/ports/history.h"
#include "home/ports/opening.h"
#include "home/ports/reloading.h"
#include "home/ports/staging.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/people_names.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "social/social_api.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/reads_store.h"
#include "home/session/threads_store.h"

namespace {

// The hub went: its requests end with ScopeCancelled, its awaits with
// OwnerGone. Neither is a failure anyone is told of.
QCoro::Task<void> quiet(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const OwnerGone&) {
  } catch (const ScopeCancelled&) {
  }
}

}  // namespace

// ------------------------------------------------------------ creating

QCoro::Task<void> HomeGroupLife::finishCreated(GroupRoom group, QStringList memberNames) {
  return quiet(finishBound(std::move(group), std::move(memberNames)));
}

QCoro::Task<void> HomeGroupLife::finishBound(GroupRoom group, QStringList memberNames) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  co_await live(h.families().reloading().reload(false, false));
  co_await announceBound(group, std::move(memberNames));
  co_await live(h.families().history().pullHistory(false));
  h.families().opening().openGroup(group, true);
}

QCoro::Task<void> HomeGroupLife::announceCreated(GroupRoom group, QStringList memberNames) {
  return quiet(announceBound(std::move(group), std::move(memberNames)));
}

QCoro::Task<void> HomeGroupLife::announceBound(GroupRoom group, QStringList memberNames) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const QString nick = h.profile().myNick().trimmed();
  const QString creator = nick.isEmpty() ? h.session().userID : nick;
  ImGateway::TextOptions options;
  options.groupID = group.groupID;
  options.serviceKind = QStringLiteral("create");
  TextMessage sent;
  try {
    // Stored as written: each reader's chat words it in their language.
    sent = co_await live(
        h.gateway().sendText(group_notice::groupCreatedLine(creator, group.title(), memberNames), options));
  } catch (const GatewayException&) {
    // The group stands without its first line.
    co_return;
  }
  h.update([&] { h.families().staging().stage(sent, false); });
  h.cache().remember();
}

// ------------------------------------------------------------ leaving

QCoro::Task<void> HomeGroupLife::leaveGroupLocal(QString groupID) {
  HomePageState& h = hub_;
  // Whole, at once: a thread saved from here on leaves this group out.
  h.groups().leave(groupID);
  const QString key = HomeKeys::key(groupID, true);
  h.update([&] {
    h.threads().drop(key);
    h.groups().forget(groupID);
    h.reads().forgetSeenBy(groupID);
    h.ui().closeChatIf(key);
  });
  h.cache().remember();
  // A copy: the clear may outlive the state, which asks nothing after it.
  SocialApi social = h.social();
  try {
    co_await social.clearConversation(QStringLiteral("sg_") + groupID);
  } catch (const ChatApiException&) {
    // Forgotten here either way; the server's copy is only history.
  } catch (const ScopeCancelled&) {
  }
}

// ------------------------------------------------------------ member names

QCoro::Task<void> HomeGroupLife::fillGroupNames() { return quiet(fillBound()); }

bool HomeGroupLife::needsNames(const Thread& thread) const {
  const QString& me = hub_.session().userID;
  for (const TextMessage& m : thread.messages) {
    if (m.sendID.isEmpty() || m.sendID == me) continue;
    if (people_names::nameOf(hub_, m.sendID) == m.sendID) return true;
  }
  return false;
}

QCoro::Task<void> HomeGroupLife::fillBound() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const QList<GroupRoom> rooms = h.groups().rooms();
  for (const GroupRoom& room : rooms) {
    const QString groupID = room.groupID;
    if (namesFilled_.contains(groupID)) continue;
    const Thread* thread = h.threads().find(HomeKeys::key(groupID, true));
    // Without a thread nothing shows a name yet: the group waits unmarked.
    if (!thread) continue;
    if (!needsNames(*thread)) {
      namesFilled_.insert(groupID);
      continue;
    }
    QList<GroupMember> members;
    try {
      members = co_await live(h.social().members(groupID));
    } catch (const ChatApiException&) {
      // Unmarked: the next reload tries again.
      continue;
    }
    h.update([&] {
      for (const GroupMember& m : members) {
        const QString nick = m.nickname.trimmed();
        const QString name = nick.isEmpty() ? m.publicID().trimmed() : nick;
        if (name.isEmpty() || name == m.userID) continue;
        h.people().fixName(m.userID, name);
      }
    });
    namesFilled_.insert(groupID);
  }
  h.update();
}
