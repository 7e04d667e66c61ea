/*
 * Gathers the answered pages of a channel's people into one list, begun afresh by page 1, and
 * keeps the total in step when someone is dropped.
 */
#include "channels/channel_people.h"

#include <algorithm>

#include "channels/channel_client.h"

void ChannelPeople::answered(qint64 page, const QList<ChannelSubscriber>& people, qint64 total) {
  loading_ = false;
  error_.clear();
  if (page <= 1) people_.clear();
  for (const ChannelSubscriber& p : people) {
    // People already listed are skipped, since a later page may repeat them when the list shifts
    // between requests.
    const bool known = std::any_of(people_.cbegin(), people_.cend(),
                                   [&](const ChannelSubscriber& q) { return q.userID == p.userID; });
    if (!known) people_.append(p);
  }
  page_ = page;
  // A negative total leaves the last one standing.
  if (total >= 0) total_ = total;
  // A full page may have a next one; the service pages by its own size.
  more_ = people.size() >= ChannelApi::kPageSize;
}

void ChannelPeople::dropped(const QString& userID) {
  people_.removeIf([&](const ChannelSubscriber& p) { return p.userID == userID; });
  total_ = std::max<qint64>(0, total_ - 1);
}
