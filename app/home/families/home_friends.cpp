#include "home/families/home_friends.h"

#include "home/session/home_page_state.h"
#include "home/session/people_store.h"

void HomeFriends::pinGreetings(Thread&) {}

void HomeFriends::welcomeStranger(const QString& userID) {
  PeopleStore& people = hub_.people();
  people.unseal(userID);
  people.unerase(userID);
}

QCoro::Task<void> HomeFriends::syncFriends() { co_return; }

QList<FriendRequest> HomeFriends::mergedAsks(const QList<FriendRequest>& fetched) const { return fetched; }

bool HomeFriends::hasStrangerThreads() const { return false; }

void HomeFriends::forgetWelcomed() {}

void HomeFriends::releaseHeldHellos() {}

QCoro::Task<void> HomeFriends::applyFriendBreaks() { co_return; }

QCoro::Task<void> HomeFriends::fillGroupNames() { co_return; }
