/*
 * Turns what is known about another person into the controls and texts to show, in functions that
 * keep no state of their own. Predicates on the block, friend and dropped flags decide whether a
 * blocked person's chat still opens and whether an unblock sends a request. The layout decision
 * builds on the first of these, and the rest merges profile records and picks wording.
 */
#include "social/info_pages_rules.h"

#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "social/qv_id.h"

using l10n::L;

namespace info_pages_rules {

bool isDeleted(const Person& person) { return zk_style::isDeletedName(person.nickname); }

bool canOpenChat(bool blocked, bool freshFriend, bool droppedMe) { return blocked && freshFriend && !droppedMe; }

bool needApply(bool blocked, bool freshFriend, bool droppedMe) {
  if (!blocked) return false;
  // For a blocked person this is the exact opposite of canOpenChat: a fresh friend who kept me
  // gives false, the other three combinations give true.
  return freshFriend ? droppedMe : true;
}

bool droppedMe(const Person& person, const QString& myUserID) {
  return !myUserID.isEmpty() && person.dropped.contains(myUserID);
}

PeerView peerView(const PeerFacts& f) {
  PeerView v;
  const bool deleted = isDeleted(f.person);
  v.message = !f.blocked && f.hasChat && !deleted && !f.isOpen;
  // An empty `mayWrite` differs from false, so the button stays enabled, and the note below stays
  // off, until the check answers false.
  v.messageEnabled = v.message && f.mayWrite != false;
  v.addFriend = !f.blocked && !f.isFriend && !deleted;
  v.calls = !f.blocked && f.isFriend && f.canCall;
  v.search = !f.blocked && f.isOpen;
  v.highlightFirst = v.message || (!f.blocked && !f.isFriend && !deleted);
  v.friendsOnlyNote = v.message && f.mayWrite == false;
  v.remarkRow = f.isFriend && !f.blocked;
  v.autoDeleteRow = f.hasAutoDelete;
  const bool openable = canOpenChat(f.blocked, f.freshFriend, f.droppedMe);
  v.openHiddenRow = f.blocked && openable;
  v.unblockRow = f.blocked;
  v.deleteRow = !f.blocked && f.isFriend;
  v.blockRow = !f.blocked && f.isFriend;
  v.sharedTabs = f.hasSharedTabs && (!f.blocked || openable);
  const QString nickname = f.person.nickname.trimmed();
  if (!f.person.remark.isEmpty() && !nickname.isEmpty() && nickname != f.person.title()) {
    v.nicknameLine = L(QStringLiteral("昵称")) + QStringLiteral(": ") + nickname;
  }
  return v;
}

Person mergedProfile(const Person& shown, const Person& fetched) {
  Person p;
  p.userID = shown.userID;
  // A name of spaces alone counts as blank and keeps the shown one, whereas an empty fetched bio
  // does replace the old bio.
  p.nickname = fetched.nickname.trimmed().isEmpty() ? shown.nickname : fetched.nickname;
  p.remark = shown.remark;
  p.bio = fetched.bio;
  p.findable = fetched.findable;
  p.addPolicy = fetched.addPolicy;
  p.groupInvite = fetched.groupInvite;
  p.dropped = fetched.dropped;
  p.customID = fetched.customID;
  p.faceURL = fetched.faceURL.trimmed().isEmpty() ? shown.faceURL : fetched.faceURL;
  return p;
}

QString unblockMessage(bool apply) {
  return apply ? L(QStringLiteral("对方已将你删除。解除黑名单会同时向对方发出好友申请。"))
               : L(QStringLiteral("解除后可以继续联系，之前的聊天记录还在。"));
}

QString remarkToast(const QString& remark) {
  return remark.isEmpty() ? L(QStringLiteral("已清除备注")) : L(QStringLiteral("备注已保存"));
}

QString blacklistIdLine(const Person& person) {
  return L(QStringLiteral("用户 ID %s"), qv_id::qvPublicId(person.customID, person.userID));
}

}  // namespace info_pages_rules
