#pragma once

#include <QString>

class HomePageState;
struct Thread;

// How the home names people, by one set of rules: a friend's record, the
// pending requests, the names learnt from profiles, member lists and
// messages, and the name a message carries, each with its own weight.
namespace people_names {

// The name shown for a user: me as my nickname (else "me" translated), a
// friend or requester by their title, anyone else by the name last learnt,
// else the ID.
QString nameOf(const HomePageState& hub, const QString& userID);
// The title from friends and requests in either direction, my public ID for
// me, else the ID.
QString friendTitle(const HomePageState& hub, const QString& userID);
// The sender name an outgoing message or quote carries: nicknames only,
// never a remark; a name learnt from a profile beats the carried one, the
// carried one beats a name only seen on messages.
QString publicName(const HomePageState& hub, const QString& userID, const QString& carried);
// The account was deleted: by its standing, or by the name the service
// gives deleted accounts. Never me, never "".
bool isGone(const HomePageState& hub, const QString& userID);
// The thread's shared media concern one person: a direct chat with
// somebody, shown without a sender filter.
bool withPerson(const HomePageState& hub, const Thread& thread, const QString& senderFilter);

}  // namespace people_names
