/*
 * Sorts the text of a scanned QR code into a result the scan page can act on or content it can
 * show. `decideScan` tries the system's own links in a fixed order and calls the rest foreign.
 * `readQrContent` turns foreign text into a title, an icon, labelled rows and a text to copy: it
 * tries a web address first, then known prefixes, and falls back to plain text. Wi-Fi and MECARD
 * texts are split by `fields`, while a vCard is read line by line. Only the web address branch
 * sets a link.
 */
#include "social/qr_content.h"

#include <algorithm>
#include <cctype>

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include "channels/channel_api.h"
#include "core/link_read.h"
#include "kit/l10n.h"
#include "social/qv_id.h"

using l10n::L;

namespace qr_content {

namespace {

using Fields = QHash<QString, QString>;

// The prefix tests look at an upper-case copy of the head only, so the
// values cut behind it keep the offsets of the text itself.
bool hasPrefix(const QString& text, QLatin1String prefix) {
  // `prefix` must be given in upper case, as only the text is folded.
  return text.size() >= prefix.size() && text.left(prefix.size()).toUpper() == prefix;
}

// `fields` has already dropped repeated keys, so no insert replaces a value. Keys are upper-case,
// and lookups must be too.
Fields fieldMap(const QString& text) {
  Fields out;
  for (const auto& [key, value] : fields(text)) out.insert(key, value);
  return out;
}

// A malformed escape ("%G1", a cut "%4", bytes that are no UTF-8) leaves
// the text as it stands rather than guessing at a number.
QString percentDecoded(const QString& text) {
  // The escapes are checked first because `fromPercentEncoding` does not report a bad one.
  const QByteArray raw = text.toUtf8();
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    // Two characters must follow the percent sign: in "%4" the index 0 + 2 reaches the size 2 and
    // the text is returned unchanged. The cast matters because `isxdigit` is undefined for
    // negative values, which UTF-8 bytes can be in a plain char.
    if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      return text;
    }
  }
  const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
  // Stateless makes a character cut off at the end an error instead of holding its bytes for a
  // next call. The decoding itself runs on conversion to QString, so `hasError` means something
  // only after that line.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8.decode(bytes);
  return utf8.hasError() ? text : decoded;
}

QString queryOf(const QString& text, const QString& key) {
  const std::optional<QUrl> url = link_read::parsed(text);
  return url ? link_read::queryValue(*url, key) : QString();
}

QrContent card(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  }
  // Gives the first non-empty value of a property. Parameters after a semicolon are cut from the
  // key, so "TEL;TYPE=CELL:123" is found as TEL with the value "123".
  const auto property = [&lines](QLatin1String name) -> QString {
    for (const QString& line : std::as_const(lines)) {
      const qsizetype colon = line.indexOf(QLatin1Char(':'));
      if (colon < 1) continue;
      const QString key = line.left(colon).section(QLatin1Char(';'), 0, 0);
      if (key.toUpper() != name) continue;
      const QString value = line.mid(colon + 1).trimmed();
      if (!value.isEmpty()) return value;
    }
    return {};
  };
  QString name = property(QLatin1String("FN"));
  if (name.isEmpty()) {
    // The structured name puts the family name first, so the filled parts are joined in reverse:
    // "Li;Ming;;;" becomes "Ming Li".
    QStringList pieces = property(QLatin1String("N")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    std::reverse(pieces.begin(), pieces.end());
    name = pieces.join(QLatin1Char(' '));
  }
  QrContent c;
  c.title = L(QStringLiteral("联系人"));
  c.icon = QStringLiteral("contact");
  const auto add = [&c](const char* label, const QString& value) {
    if (!value.isEmpty()) c.rows.append({L(QString::fromUtf8(label)), value});
  };
  add("姓名", name);
  add("电话", property(QLatin1String("TEL")));
  add("邮箱", property(QLatin1String("EMAIL")));
  add("公司", property(QLatin1String("ORG")).replace(QLatin1Char(';'), QLatin1Char(' ')));
  add("网址", property(QLatin1String("URL")));
  c.copyText = text;
  return c;
}

// For "WIFI:T:WPA;S:Home;P:a\;b;;" the rest after the prefix gives type WPA, network Home and
// password "a;b", the escaped semicolon staying in the value.
QrContent wifi(const QString& text, const QString& rest) {
  const Fields f = fieldMap(rest);
  const QString password = f.value(QStringLiteral("P"));
  const QString type = f.value(QStringLiteral("T")).toUpper();
  const QString network = f.value(QStringLiteral("S"));
  QrContent c;
  // A brand of its own, never translated; the hyphen does not break.
  c.title = QStringLiteral("Wi\u2011Fi");
  c.icon = QStringLiteral("wifi");
  c.rows.append({L(QStringLiteral("网络名称")), network});
  c.rows.append({L(QStringLiteral("加密方式")),
                 type.isEmpty() || type == u"NOPASS" ? L(QStringLiteral("无密码")) : type});
  if (!password.isEmpty()) c.rows.append({L(QStringLiteral("密码")), password});
  if (f.value(QStringLiteral("H")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
    c.rows.append({L(QStringLiteral("隐藏网络")), L(QStringLiteral("是"))});
  }
  // Copies what is most useful to paste: the password, else the network name, else the whole text
  // when there is no S field at all.
  c.copyText = !password.isEmpty() ? password : f.contains(QStringLiteral("S")) ? network : text;
  return c;
}

QrContent mail(const QString& text) {
  const std::optional<QUrl> url = link_read::parsed(text);
  // Without a parsed address everything after the seven characters of "mailto:" is taken as the
  // recipient, with no subject or body.
  const QString to = url ? url->path(QUrl::FullyDecoded) : text.mid(7);
  const QString subject = url ? link_read::queryValue(*url, QStringLiteral("subject")) : QString();
  const QString body = url ? link_read::queryValue(*url, QStringLiteral("body")) : QString();
  QrContent c;
  c.title = L(QStringLiteral("电子邮件"));
  c.icon = QStringLiteral("mail");
  c.rows.append({L(QStringLiteral("收件人")), to});
  if (!subject.isEmpty()) c.rows.append({L(QStringLiteral("主题")), subject});
  if (!body.isEmpty()) c.rows.append({L(QStringLiteral("内容")), body});
  c.copyText = to;
  return c;
}

// Reads two forms. "SMSTO:123:Hi" splits at the next colon into number and message;
// "sms:123?body=Hi" has no second colon, so the message comes from the query and the number ends
// at the question mark. Further colons stay in the message, as in "see 10:30".
QrContent sms(const QString& text) {
  const QString rest = text.mid(text.indexOf(QLatin1Char(':')) + 1);
  const qsizetype colon = rest.indexOf(QLatin1Char(':'));
  const QString numberPart = colon >= 0 ? rest.left(colon) : rest;
  const QString body = colon >= 0 ? rest.mid(colon + 1) : queryOf(text, QStringLiteral("body"));
  const QString number = numberPart.section(QLatin1Char('?'), 0, 0).trimmed();
  QrContent c;
  c.title = L(QStringLiteral("短信"));
  c.icon = QStringLiteral("sms");
  c.rows.append({L(QStringLiteral("号码")), number});
  if (!body.isEmpty()) c.rows.append({L(QStringLiteral("内容")), body});
  c.copyText = number;
  return c;
}

QrContent geo(const QString& rest) {
  // Query and altitude are left out: "39.9,116.4,30?z=5" shows "39.9, 116.4". With fewer than two
  // numbers the rest is shown as it stands.
  const QStringList pieces = rest.section(QLatin1Char('?'), 0, 0).split(QLatin1Char(','));
  const QString value = pieces.size() >= 2 ? pieces[0].trimmed() + QStringLiteral(", ") + pieces[1].trimmed() : rest;
  QrContent c;
  c.title = L(QStringLiteral("地理位置"));
  c.icon = QStringLiteral("pin");
  c.rows.append({L(QStringLiteral("经纬度")), value});
  c.copyText = value;
  return c;
}

QrContent mecard(const QString& text, const QString& rest) {
  const Fields f = fieldMap(rest);
  QrContent c;
  c.title = L(QStringLiteral("联系人"));
  c.icon = QStringLiteral("contact");
  const auto add = [&c](const char* label, const QString& value) {
    if (!value.isEmpty()) c.rows.append({L(QString::fromUtf8(label)), value});
  };
  // The comma between the name parts becomes a space and their order is kept: "Li,Ming" shows as
  // "Li Ming", not reversed as in `card`.
  add("姓名", QString(f.value(QStringLiteral("N"))).replace(QLatin1Char(','), QLatin1Char(' ')).trimmed());
  add("电话", f.value(QStringLiteral("TEL")));
  add("邮箱", f.value(QStringLiteral("EMAIL")));
  add("公司", f.value(QStringLiteral("ORG")));
  c.copyText = text;
  return c;
}

}  // namespace

std::optional<QUrl> webLink(const QString& text) {
  const QString t = text.trimmed();
  // One space inside is enough to make it text rather than an address, so a sentence that contains
  // a link is shown as plain text.
  if (t.isEmpty() || std::any_of(t.cbegin(), t.cend(), [](QChar c) { return c.isSpace(); })) return std::nullopt;
  const QUrl url(t, QUrl::StrictMode);
  if (url.isValid()) {
    const QString scheme = url.scheme().toLower();
    if ((scheme == u"http" || scheme == u"https") && !url.host().isEmpty()) return url;
  }
  // The last label needs at least two letters, which keeps numbers such as "3.14" out. A port or
  // an "@" does not match either.
  static const QRegularExpression bare(QStringLiteral(R"(^(www\.)?[a-z0-9-]+(\.[a-z0-9-]+)*\.[a-z]{2,}(/\S*)?$)"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (!bare.match(t).hasMatch()) return std::nullopt;
  const QUrl guessed(QStringLiteral("https://") + t, QUrl::TolerantMode);
  if (!guessed.isValid() || guessed.host().isEmpty()) return std::nullopt;
  return guessed;
}

QList<std::pair<QString, QString>> fields(const QString& text) {
  QList<std::pair<QString, QString>> out;
  QString buffer;
  const auto endField = [&out, &buffer] {
    const qsizetype colon = buffer.indexOf(QLatin1Char(':'));
    // Drops pieces without a key, among them the empty ones that a closing ";;" leaves.
    if (colon >= 1) {
      const QString key = buffer.left(colon).toUpper();
      const bool known = std::any_of(out.cbegin(), out.cend(), [&key](const auto& f) { return f.first == key; });
      if (!known) out.append({key, buffer.mid(colon + 1)});
    }
    buffer.clear();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\\') {
      // The escaped character goes straight into the buffer, so an escaped semicolon never ends a
      // field. A lone backslash at the very end is dropped.
      if (i + 1 < text.size()) buffer.append(text[++i]);
    } else if (c == u';') {
      endField();
    } else {
      buffer.append(c);
    }
  }
  // The last field may have no semicolon after it.
  endField();
  return out;
}

QrContent readQrContent(const QString& text) {
  const QString t = text.trimmed();
  if (const std::optional<QUrl> link = webLink(t)) {
    QrContent c;
    c.title = L(QStringLiteral("网址"));
    c.icon = QStringLiteral("globe");
    c.copyText = link->toString();
    c.rows.append({QString(), c.copyText});
    c.link = link;
    return c;
  }
  if (hasPrefix(t, QLatin1String("WIFI:"))) return wifi(t, t.mid(5));
  if (hasPrefix(t, QLatin1String("TEL:"))) {
    QrContent c;
    c.title = L(QStringLiteral("电话号码"));
    c.icon = QStringLiteral("phone");
    // An escaped plus sign is turned back: "tel:%2B86123" gives "+86123".
    c.copyText = percentDecoded(t.mid(4)).trimmed();
    c.rows.append({QString(), c.copyText});
    return c;
  }
  if (hasPrefix(t, QLatin1String("MAILTO:"))) return mail(t);
  if (hasPrefix(t, QLatin1String("SMSTO:")) || hasPrefix(t, QLatin1String("SMS:"))) return sms(t);
  if (hasPrefix(t, QLatin1String("GEO:"))) return geo(t.mid(4));
  if (hasPrefix(t, QLatin1String("BEGIN:VCARD"))) return card(t);
  if (hasPrefix(t, QLatin1String("MECARD:"))) return mecard(t, t.mid(7));
  QrContent c;
  c.title = L(QStringLiteral("文字"));
  c.icon = QStringLiteral("text");
  c.rows.append({QString(), t});
  c.copyText = t;
  return c;
}

// The first match wins: invitation, then user ID, then card code. An invitation that is neither
// for a channel nor for a group becomes "expired:" with no code behind it. The default result is
// foreign with an empty value.
ScanDecision decideScan(const Endpoints& endpoints, const QString& text) {
  if (const auto invite = channel_api::qvInviteLink(endpoints, text)) {
    if (invite->second == u"channel") return {ScanDecision::Kind::done, QStringLiteral("join:") + invite->first};
    if (invite->second == u"group") return {ScanDecision::Kind::done, QStringLiteral("group:") + invite->first};
    return {ScanDecision::Kind::done, QStringLiteral("expired:")};
  }
  if (const std::optional<QString> id = qv_id::qvQrUserID(endpoints, text)) return {ScanDecision::Kind::done, *id};
  if (const std::optional<QString> code = qv_id::qvCardCode(endpoints, text)) return {ScanDecision::Kind::card, *code};
  return {};
}

// Asks `decideScan` itself, so the two cannot disagree; an invitation that reads as expired counts
// as an own code too.
bool isOwnCode(const Endpoints& endpoints, const QString& text) {
  return decideScan(endpoints, text).kind != ScanDecision::Kind::foreign;
}

std::optional<QString> chooseText(const Endpoints& endpoints, const QStringList& texts) {
  if (texts.isEmpty()) return std::nullopt;
  for (const QString& t : texts) {
    if (isOwnCode(endpoints, t)) return t;
  }
  return texts.first();
}

}  // namespace qr_content
