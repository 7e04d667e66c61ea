/*
 * Fetches the public announcement list and turns it into posts, and posts into chat messages.
 * load() sends the request and hands status and body to read(), which picks each post's text by
 * interface language. A failed or timed-out exchange, an answer of the wrong shape and a list with
 * no usable entry all end in the same built-in welcome, flagged as a fallback so the caller can
 * tell it from real posts. toMessages() is a separate step that sorts the posts and gives them the
 * "ann:" IDs that quotes are recognised by.
 */
#include "channels/announce.h"

#include <algorithm>
#include <array>

#include <QUrl>

#include "core/endpoints.h"
#include "core/im_records.h"
#include "core/message_reading.h"
#include "core/net_client.h"
#include "core/text_message.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"

using json_read::Json;

namespace {

// A constant rather than the current time, so the welcome has the same time at each load.
constexpr qint64 kWelcomeTime = 1'792'854'000'000;

// The interface language comes first and the other three follow, so a text given in just one of
// these languages is still found. zh leaves the switch and takes the final return.
std::array<const char*, 4> keyOrder(l10n::QvLang lang) {
  switch (lang) {
    case l10n::QvLang::en:
      return {"en", "zh", "zhHant", "ja"};
    case l10n::QvLang::zhHant:
      return {"zhHant", "zh", "en", "ja"};
    case l10n::QvLang::ja:
      return {"ja", "en", "zh", "zhHant"};
    case l10n::QvLang::zh:
      break;
  }
  return {"zh", "zhHant", "en", "ja"};
}

// Reads through the value's text form; what is no integer gives 0, which the posts use for "not
// given".
qint64 integerText(const Json& value) {
  std::int64_t out = 0;
  return json_read::parseInteger(json_read::textFormUtf8(value), out) ? qint64(out) : 0;
}

// Only a web picture is fetched: another scheme ("file:", "data:") from a
// list anyone on the path could alter is not ours to open.
QString webPicture(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http" && scheme != u"https")) return QString();
  return url.trimmed();
}

AnnounceLoad fellBack() { return {AnnounceApi::fallback(), true}; }

}  // namespace

namespace announce {

bool isAnnounceID(const QString& id) { return id == im_records::kAnnounceID; }

bool isAnnounceQuote(const QString& quoteID) { return quoteID.startsWith(QLatin1String("ann:")); }

QString messageID(const QString& id) { return isAnnounceQuote(id) ? id : QStringLiteral("ann:") + id; }

QString pickAnnounceText(const Json& entry) {
  const Json& texts = json_read::field(entry, "texts");
  if (texts.is_object()) {
    // A blank translation counts as missing. With a Japanese interface, {"ja": " ", "en": "Hi"}
    // skips "ja" and returns "Hi".
    for (const char* key : keyOrder(l10n::qvLang())) {
      const Json& text = json_read::field(texts, key);
      if (!text.is_string()) continue;
      const QString trimmed = json_read::qstr(text.get<std::string>()).trimmed();
      if (!trimmed.isEmpty()) return trimmed;
    }
  }
  const Json& text = json_read::field(entry, "text");
  return text.is_string() ? json_read::qstr(text.get<std::string>()) : QString();
}

}  // namespace announce

QCoro::Task<AnnounceLoad> AnnounceApi::load() {
  // The line is copied into the coroutine and read() is static, so nothing after the co_await
  // touches this object, which may be gone by then.
  const NetLine line = line_;
  net_client::HttpRequest request;
  request.url = line.endpoints().call(QStringLiteral("/announce"));
  request.scope = scope_;
  net_client::HttpResponse response;
  try {
    QCoro::Task<net_client::HttpResponse> exchange = line.http().send(std::move(request), kTimeout);
    response = co_await withTimeout(std::move(exchange), kTimeout, line.limits());
  } catch (const net_client::HttpFailure&) {
    co_return fellBack();
  } catch (const TimeoutError&) {
    co_return fellBack();
  }
  co_return read(response.status, response.body);
}

AnnounceLoad AnnounceApi::read(int status, const QByteArray& body) {
  if (status != 200) return fellBack();
  const Json root = json_read::parse(std::string_view(body.constData(), size_t(body.size())));
  if (!root.is_object()) return fellBack();
  // Accepts {"posts": […]}, {"data": {"posts": […]}} and {"data": […]}. "data" is looked at only
  // when "posts" is null; an empty "posts" array falls back at once.
  const Json* list = &json_read::field(root, "posts");
  if (list->is_null()) {
    list = &json_read::field(root, "data");
    if (list->is_object()) list = &json_read::field(*list, "posts");
  }
  if (!list->is_array() || list->empty()) return fellBack();
  AnnounceLoad out;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    AnnouncePost post;
    post.id = json_read::textOf(entry, "id").trimmed();
    post.text = announce::pickAnnounceText(entry);
    // A picture alone does not keep an entry: it needs an ID or a text.
    if (post.id.isEmpty() && post.text.isEmpty()) continue;
    // Numbered by the posts kept so far, not by the place in the list: if two entries were dropped
    // before it, the first one kept becomes "p0".
    if (post.id.isEmpty()) post.id = QStringLiteral("p") + QString::number(out.posts.size());
    QString image = json_read::textOf(entry, "image");
    // "url" is tried only when "image" is empty; an "image" that webPicture() turns down leaves
    // the post without a picture.
    if (image.isEmpty()) image = json_read::textOf(entry, "url");
    post.image = webPicture(image);
    const Json& images = json_read::field(entry, "images");
    if (images.is_array() && !images.empty() && images.front().is_object()) {
      post.width = integerText(json_read::field(images.front(), "width"));
      post.height = integerText(json_read::field(images.front(), "height"));
    }
    post.time = integerText(json_read::field(entry, "time"));
    out.posts.append(std::move(post));
  }
  // Entries were there but none was usable, which counts as no list at all.
  if (out.posts.isEmpty()) return fellBack();
  return out;
}

QList<AnnouncePost> AnnounceApi::fallback() {
  AnnouncePost welcome;
  welcome.id = QStringLiteral("welcome");
  welcome.text = l10n::storeL(QStringLiteral("欢迎使用 Pavlor。官方公告会出现在这里。"));
  welcome.time = kWelcomeTime;
  return {welcome};
}

QList<TextMessage> AnnounceApi::toMessages(const QList<AnnouncePost>& posts) {
  QList<AnnouncePost> sorted = posts;
  // Stable, so posts with equal times keep the list's order. Posts without a time hold 0 and
  // gather at the front, which the numbering below relies on.
  std::stable_sort(sorted.begin(), sorted.end(), [](const AnnouncePost& a, const AnnouncePost& b) { return a.time < b.time; });
  const QString sender = l10n::L(QStringLiteral("官方公告"));
  QList<TextMessage> out;
  out.reserve(sorted.size());
  for (qsizetype i = 0; i < sorted.size(); ++i) {
    const AnnouncePost& p = sorted[i];
    TextMessage m;
    m.id = announce::messageID(p.id);
    m.sendID = im_records::kAnnounceID;
    m.text = p.text;
    // A post without a time gets its place, counted from 1, as its time in ms: times 0, 0, 5000
    // become 1, 2, 5000, still ascending.
    m.sendTime = p.time > 0 ? p.time : qint64(i + 1);
    m.seq = m.sendTime;
    m.mediaKind = p.image.isEmpty() ? QString() : QStringLiteral("image");
    m.mediaURL = p.image;
    m.mediaWidth = p.width;
    m.mediaHeight = p.height;
    m.senderName = sender;
    message_reading::classify(m);
    out.append(std::move(m));
  }
  return out;
}
