#pragma once

#include <optional>

#include <QString>

#include "core/im_records.h"

// What the profile page of another person and the blacklist show and say,
// decided without a display.
namespace info_pages_rules {

// What the peer page knows when it lays itself out.
struct PeerFacts {
  Person person;
  // The caller's friend flag; the rows and buttons follow it.
  bool isFriend = false;
  // The friend check's answer; it only decides what an unblock does.
  bool freshFriend = false;
  bool blocked = false;
  bool droppedMe = false;
  // Not set until the write check answers.
  std::optional<bool> mayWrite;
  bool hasChat = false;        // an opener of the direct chat was given
  bool hasAutoDelete = false;  // the chat's auto-delete period can be set
  bool hasSharedTabs = false;
  bool canCall = false;
  bool isOpen = false;  // the chat is the one open in the home screen
};

// The controls of the page: which are shown, and how.
struct PeerView {
  bool message = false;
  bool messageEnabled = false;
  bool addFriend = false;
  bool calls = false;
  bool search = false;
  bool highlightFirst = false;
  // "对方只接收好友的消息" under the buttons.
  bool friendsOnlyNote = false;
  bool remarkRow = false;
  bool autoDeleteRow = false;
  bool openHiddenRow = false;
  bool unblockRow = false;
  bool deleteRow = false;
  bool blockRow = false;
  bool sharedTabs = false;
  // The nickname beside a remark; "" when the line is left out.
  QString nicknameLine;

  bool operator==(const PeerView&) const = default;
};

bool isDeleted(const Person& person);
// The chat with a blocked person can still be opened: we are friends and
// they kept me.
bool canOpenChat(bool blocked, bool freshFriend, bool droppedMe);
// Unblocking also asks them to be friends again.
bool needApply(bool blocked, bool freshFriend, bool droppedMe);
// Whether `person` ended the friendship with `myUserID`; false without me.
bool droppedMe(const Person& person, const QString& myUserID);

PeerView peerView(const PeerFacts& facts);

// The page's record after a profile load: fresh fields from the service,
// the remark and blank names or faces kept from what the caller knew.
Person mergedProfile(const Person& shown, const Person& fetched);

// The question before an unblock.
QString unblockMessage(bool needApply);
// The toast after a remark was saved (`remark` as stored, trimmed).
QString remarkToast(const QString& remark);

// The blacklist row's second line.
QString blacklistIdLine(const Person& person);

}  // namespace info_pages_rules
