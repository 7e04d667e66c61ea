/*
 * Turns the feed's JSON into plain value structs, writes a post and its parts back to JSON, and
 * words times, ranges and visibilities for display. A reader first narrows its input to an object
 * with map(), then reads field by field through moments_read, so that a bad field costs only
 * itself; nested records are read by their own readers. The writers must use the keys the readers
 * look up, or a value is lost on the way through the cache.
 */
#include "moments/moment_records.h"

#include <QDateTime>

#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace moments_read {

// Null, a list or a plain value becomes an empty object, so the readers can look up fields without
// checking the type first; each field then reads as missing.
Json map(const Json& value) { return value.is_object() ? value : Json::object(); }

QList<Json> maps(const Json& value) {
  QList<Json> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_object()) out.append(element);
  }
  return out;
}

QString text(const Json& value) { return json_read::textForm(value); }
qint64 integer(const Json& value) { return json_read::intOrTruncated(value); }
double real(const Json& value) { return json_read::realOrParsed(value); }

// Unlike maps(), this drops nothing: "a", null, 3 gives three texts, the second of them empty.
QStringList texts(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& element : value) out.append(text(element));
  return out;
}

}  // namespace moments_read

namespace {

using moments_read::integer;
using json_read::field;

// Needs a T::from that returns a T, so it does not fit MomentVideo or MomentLink, whose readers
// may return none. Elements that are no objects are skipped, while an empty object still yields a
// record of defaults.
template <typename T>
QList<T> listOf(const Json& value) {
  QList<T> out;
  for (const Json& element : moments_read::maps(value)) out.append(T::from(element));
  return out;
}

template <typename T>
Json writeList(const QList<T>& items) {
  // Starts as an array, so an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const T& item : items) out.push_back(item.toJson());
  return out;
}

Json utf8(const QString& s) { return json_read::utf8(s); }

bool listNames(const QList<MomentPerson>& people, const QString& userID) {
  for (const MomentPerson& p : people) {
    if (p.userID == userID) return true;
  }
  return false;
}

}  // namespace

MomentPerson MomentPerson::from(const Json& value) {
  const Json m = moments_read::map(value);
  // The values are matched to the fields by position, so they must follow the order of
  // declaration; two swapped strings would still compile.
  return {moments_read::text(field(m, "userID")), moments_read::text(field(m, "nickname")), moments_read::text(field(m, "faceURL")),
          json_read::trueOnly(field(m, "gone"))};
}

Json MomentPerson::toJson() const {
  Json out = Json::object();
  out["userID"] = utf8(userID);
  out["nickname"] = utf8(nickname);
  out["faceURL"] = utf8(faceURL);
  out["gone"] = gone;
  return out;
}

MomentImage MomentImage::from(const Json& value) {
  const Json m = moments_read::map(value);
  return {moments_read::text(field(m, "url")), integer(field(m, "w")), integer(field(m, "h"))};
}

Json MomentImage::toJson() const {
  Json out = Json::object();
  out["url"] = utf8(url);
  out["w"] = w;
  out["h"] = h;
  return out;
}

std::optional<MomentVideo> MomentVideo::from(const Json& value) {
  const Json m = moments_read::map(value);
  MomentVideo v{moments_read::text(field(m, "url")), moments_read::text(field(m, "cover")), moments_read::real(field(m, "seconds")),
                integer(field(m, "w")), integer(field(m, "h"))};
  // Without an address there is nothing to play, so the other fields are dropped with it. This
  // also makes the null that Moment::toJson writes for a missing video read back as none.
  if (v.url.isEmpty()) return std::nullopt;
  return v;
}

Json MomentVideo::toJson() const {
  Json out = Json::object();
  out["url"] = utf8(url);
  out["cover"] = utf8(cover);
  out["seconds"] = seconds;  // a JSON real: 12 seconds is written 12.0
  out["w"] = w;
  out["h"] = h;
  return out;
}

std::optional<MomentLink> MomentLink::from(const Json& value) {
  const Json m = moments_read::map(value);
  MomentLink link{moments_read::text(field(m, "url")), moments_read::text(field(m, "title")), moments_read::text(field(m, "image")), moments_read::text(field(m, "site"))};
  if (link.url.isEmpty()) return std::nullopt;
  return link;
}

Json MomentLink::toJson() const {
  Json out = Json::object();
  out["url"] = utf8(url);
  out["title"] = utf8(title);
  out["image"] = utf8(image);
  out["site"] = utf8(site);
  return out;
}

MomentComment MomentComment::from(const Json& value) {
  const Json m = moments_read::map(value);
  MomentComment c;
  c.id = moments_read::text(field(m, "id"));
  c.user = MomentPerson::from(field(m, "user"));
  const Json& reply = field(m, "reply");
  // A person has no empty form of its own: read without this check, a null reply would become an
  // answer to someone with a blank ID.
  if (reply.is_object()) c.reply = MomentPerson::from(reply);
  c.text = moments_read::text(field(m, "text"));
  c.at = integer(field(m, "at"));
  c.mine = json_read::trueOnly(field(m, "mine"));
  c.canDelete = json_read::trueOnly(field(m, "canDelete"));
  return c;
}

Json MomentComment::toJson() const {
  Json out = Json::object();
  out["id"] = utf8(id);
  out["user"] = user.toJson();
  // Null stands for no reply, which from() reads back as none.
  out["reply"] = reply ? reply->toJson() : Json();
  out["text"] = utf8(text);
  out["at"] = at;
  out["mine"] = mine;
  out["canDelete"] = canDelete;
  return out;
}

Moment Moment::from(const Json& value) {
  const Json m = moments_read::map(value);
  Moment p;
  p.id = moments_read::text(field(m, "id"));
  p.author = MomentPerson::from(field(m, "author"));
  p.text = moments_read::text(field(m, "text"));
  p.images = listOf<MomentImage>(field(m, "images"));
  p.video = MomentVideo::from(field(m, "video"));
  p.link = MomentLink::from(field(m, "link"));
  p.at = integer(field(m, "at"));
  p.mine = json_read::trueOnly(field(m, "mine"));
  p.liked = json_read::trueOnly(field(m, "liked"));
  p.likes = listOf<MomentPerson>(field(m, "likes"));
  p.comments = listOf<MomentComment>(field(m, "comments"));
  p.canInteract = json_read::trueOnly(field(m, "canInteract"));
  const QString visibility = moments_read::text(field(m, "visibility"));
  // A missing or empty value keeps the default set in the struct, "public", instead of overwriting
  // it with "".
  if (!visibility.isEmpty()) p.visibility = visibility;
  p.users = listOf<MomentPerson>(field(m, "users"));
  p.tags = moments_read::texts(field(m, "tags"));
  p.mentions = listOf<MomentPerson>(field(m, "mentions"));
  return p;
}

// A field added to Moment has to be added both here and in from(), or a post read back from its
// JSON differs from the one written.
Json Moment::toJson() const {
  Json out = Json::object();
  out["id"] = utf8(id);
  out["author"] = author.toJson();
  out["text"] = utf8(text);
  out["images"] = writeList(images);
  out["video"] = video ? video->toJson() : Json();
  out["link"] = link ? link->toJson() : Json();
  out["at"] = at;
  out["mine"] = mine;
  out["liked"] = liked;
  out["likes"] = writeList(likes);
  out["comments"] = writeList(comments);
  out["canInteract"] = canInteract;
  out["visibility"] = utf8(visibility);
  out["users"] = writeList(users);
  // Tags are bare strings without a toJson(), so writeList() cannot write them.
  Json tagList = Json::array();
  for (const QString& tag : tags) tagList.push_back(utf8(tag));
  out["tags"] = std::move(tagList);
  out["mentions"] = writeList(mentions);
  return out;
}

QString Moment::thumb() const {
  // The first picture decides even if its address is empty; the video's cover is not tried then.
  if (!images.isEmpty()) return images.first().url;
  if (video) return video->cover;
  return QString();
}

MomentProfile MomentProfile::from(const Json& value) {
  const Json m = moments_read::map(value);
  MomentProfile p;
  p.nickname = moments_read::text(field(m, "nickname"));
  p.faceURL = moments_read::text(field(m, "faceURL"));
  p.cover = moments_read::text(field(m, "cover"));
  const QString range = moments_read::text(field(m, "range"));
  // As with a post's visibility, an empty range leaves the default "all" in place.
  if (!range.isEmpty()) p.range = range;
  p.limited = json_read::trueOnly(field(m, "limited"));
  return p;
}

MomentPage MomentPage::from(const Json& value) {
  const Json m = moments_read::map(value);
  return {MomentProfile::from(field(m, "profile")), listOf<Moment>(field(m, "items")), moments_read::text(field(m, "cursor"))};
}

MomentBadge MomentBadge::from(const Json& value) {
  const Json m = moments_read::map(value);
  // Filled by position as well, and here the face comes before the nickname, the other way round
  // from MomentPerson.
  return {integer(field(m, "posts")), moments_read::text(field(m, "userID")), moments_read::text(field(m, "faceURL")),
          moments_read::text(field(m, "nickname")), integer(field(m, "unread"))};
}

MomentNotice MomentNotice::parse(const Json& value) {
  const Json m = moments_read::map(value);
  MomentNotice n;
  n.kind = moments_read::text(field(m, "kind"));
  n.from = MomentPerson::from(field(m, "from"));
  n.postID = moments_read::text(field(m, "postID"));
  n.text = moments_read::text(field(m, "text"));
  n.postText = moments_read::text(field(m, "postText"));
  n.thumb = moments_read::text(field(m, "thumb"));
  n.postGone = json_read::trueOnly(field(m, "postGone"));
  n.at = integer(field(m, "at"));
  n.read = json_read::trueOnly(field(m, "read"));
  return n;
}

MomentTag MomentTag::from(const Json& value) {
  const Json m = moments_read::map(value);
  return {moments_read::text(field(m, "id")), moments_read::text(field(m, "name")), listOf<MomentPerson>(field(m, "members"))};
}

MomentPrefs MomentPrefs::from(const Json& value) {
  const Json m = moments_read::map(value);
  MomentPrefs p;
  p.cover = moments_read::text(field(m, "cover"));
  const QString range = moments_read::text(field(m, "range"));
  if (!range.isEmpty()) p.range = range;
  const Json& strangers = field(m, "strangers");
  // Only a literal false turns this off. A missing field, null, 0 or the text "false" leaves it
  // on, in line with the struct's default.
  p.strangers = !(strangers.is_boolean() && !strangers.get<bool>());
  p.block = listOf<MomentPerson>(field(m, "block"));
  p.mute = listOf<MomentPerson>(field(m, "mute"));
  return p;
}

// People are matched by user ID alone, so a changed nickname or avatar makes no difference.
bool MomentPrefs::blocks(const QString& userID) const { return listNames(block, userID); }
bool MomentPrefs::mutes(const QString& userID) const { return listNames(mute, userID); }

// These three makers keep the fields consistent: a created or updated post carries the moment and
// no removedID, a removal carries only the ID. The created flag alone tells the first two apart.
MomentChange MomentChange::createdOf(Moment moment) { return {true, std::move(moment), QString()}; }
MomentChange MomentChange::updatedOf(Moment moment) { return {false, std::move(moment), QString()}; }
MomentChange MomentChange::removedOf(QString postID) { return {false, std::nullopt, std::move(postID)}; }

MomentDraft::MomentDraft(const Clock& clock) : clientID(QStringLiteral("d") + QString::number(clock.nowUs())) {}

// Goes from the finest wording to the coarsest, and the order matters: the minute tests come
// before the calendar ones, so a post made shortly before midnight still counts in minutes after
// it.
QString momentTime(qint64 ms, const Clock& clock, const QTimeZone& zone) {
  if (ms < 1) return QString();
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), zone);
  const QDateTime then = QDateTime::fromMSecsSinceEpoch(ms, zone);
  // Negative when ms lies ahead of the clock; such a time passes the next test and reads as just
  // now.
  const qint64 seconds = then.secsTo(now);
  if (seconds < 60) return L(QStringLiteral("刚刚"));
  // Whole minutes, rounded down: 119 seconds give 1, 3599 give 59.
  if (seconds < 3600) return L(QStringLiteral("%s 分钟前"), seconds / 60);
  // Calendar days, not 24-hour spans: a day of 23 or 25 hours is one day.
  const qint64 days = then.date().daysTo(now.date());
  // Reached only from 3600 seconds on, so the count is at least 1; 5400 seconds on the same day
  // give 1.
  if (days == 0) return L(QStringLiteral("%s 小时前"), seconds / 3600);
  if (days == 1) return L(QStringLiteral("昨天"));
  if (days < 7) return L(QStringLiteral("%s 天前"), days);
  const QDate date = then.date();
  // The year is left out only if it is the current one, however few days have passed: 20 December
  // 2024 reads 12/20 on 30 December, but 2024/12/20 on 5 January. Months and days are not padded
  // with zeros.
  if (date.year() == now.date().year()) return QStringLiteral("%1/%2").arg(date.month()).arg(date.day());
  return QStringLiteral("%1/%2/%3").arg(date.year()).arg(date.month()).arg(date.day());
}

QString momentRangeLabel(const QString& range) {
  if (range == u"3d") return L(QStringLiteral("最近三天"));
  if (range == u"1m") return L(QStringLiteral("最近一个月"));
  if (range == u"6m") return L(QStringLiteral("最近半年"));
  // "all" and any unknown value end here, matching the fallback of moment_privacy::currentRange.
  return L(QStringLiteral("全部"));
}

QString momentVisibilityLabel(const QString& visibility) {
  if (visibility == u"private") return L(QStringLiteral("私密"));
  if (visibility == u"include") return L(QStringLiteral("部分可见"));
  if (visibility == u"exclude") return L(QStringLiteral("不给谁看"));
  // Covers "public" and any value not named above.
  return L(QStringLiteral("公开"));
}
