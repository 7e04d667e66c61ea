/*
 * Makes the texts, the ordering and the length limits that channel views share, and runs the
 * creation of a channel. characters() and clipped() count by the same surrogate rule, so a text
 * cut to a limit also measures within it. createChannel() makes the channel first and treats its
 * face as a second stage that may fail by itself.
 */
#include "channels/channel_pages.h"

#include <algorithm>

#include "channels/channel_client.h"
#include "core/owner_scope.h"
#include "kit/l10n.h"

namespace channel_pages {

QString channelKindLabel(bool isPublic) {
  return l10n::L(isPublic ? QStringLiteral("公开频道") : QStringLiteral("私有频道"));
}

QString channelSubsLine(qint64 subs) {
  if (subs < 1) return l10n::L(QStringLiteral("还没有订阅者"));
  return l10n::L(QStringLiteral("%s 位订阅者"), QString::number(subs));
}

QString channelSubtitle(const ChannelInfo& channel) {
  return channelKindLabel(channel.isPublic) + QStringLiteral(" · ") + channelSubsLine(channel.subs);
}

QString channelViewsLabel(qint64 views) {
  if (views < 1000) return QString::number(views);
  const bool millions = views >= 1'000'000;
  const double value = double(views) / (millions ? 1'000'000.0 : 1000.0);
  // 1,500 gives "1.5K", 12,000 gives "12.0" and then "12K", and 123,456 gives "123K". The decimals
  // are chosen before rounding, so 99,960 becomes "100.0" and loses its ".0" below.
  QString text = QString::number(value, 'f', value < 100 ? 1 : 0);
  // 999,999 is 999.999K, shown "1000K": rounding never moves it up a unit.
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text + (millions ? QStringLiteral("M") : QStringLiteral("K"));
}

qsizetype characters(const QString& text) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Only a low surrogate right after a high one is skipped: a pair counts once, and a stray half
    // counts as a character too.
    if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++n;
  }
  return n;
}

QString clipped(const QString& text, qsizetype most) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool trailing = text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate();
    // Cuts where the first character too many begins, never inside a pair. With a letter, an emoji
    // of two units and a letter cut to 2, n reaches 3 at index 3, and left(3) keeps the emoji
    // whole.
    if (!trailing && ++n > most) return text.left(i);
  }
  return text;
}

QList<ChannelInfo> listedChannels(const QList<ChannelInfo>& channels, const QString& query) {
  QList<ChannelInfo> out = channels;
  // Stable, so channels alike in ownership and title keep the order they were given in.
  std::stable_sort(out.begin(), out.end(), [](const ChannelInfo& a, const ChannelInfo& b) {
    const bool ownA = a.role == u"owner", ownB = b.role == u"owner";
    if (ownA != ownB) return ownA;
    return a.title() < b.title();
  });
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return out;
  out.removeIf([&q](const ChannelInfo& c) { return !c.title().toLower().contains(q); });
  return out;
}

QCoro::Task<ChannelMade> createChannel(ChannelApi& api, FaceUpload upload, ChannelDraft draft) {
  auto creating = api.create(draft.name.trimmed(), draft.about.trimmed(), draft.isPublic);
  ChannelMade made{co_await std::move(creating), false};
  if (draft.face.isEmpty() || !upload) co_return made;
  const QString channelID = made.channel.id;
  std::optional<ChannelInfo> updated;
  try {
    auto uploading = upload(channelID, draft.face);
    const QString url = co_await std::move(uploading);
    json_read::Json fields = json_read::Json::object();
    fields["face"] = json_read::utf8(url);
    auto updating = api.update(channelID, std::move(fields));
    updated = co_await std::move(updating);
  } catch (const ScopeCancelled&) {
    // Cancellation is passed on to end the call, not counted as a failed face.
    throw;
  } catch (const std::exception&) {
    // Any failure of the face, a refusal or the transport alike: the
    // channel itself was made.
    made.faceFailed = true;
  }
  // After a failure this is still empty, and the record from the creation stands.
  if (updated) made.channel = *updated;
  co_return made;
}

}  // namespace channel_pages
