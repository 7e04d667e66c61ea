#pragma once

#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class Endpoints;

// What a scanned QR text means: one of the system's own codes, or foreign
// content sorted into a kind the scan page can show.
namespace qr_content {

struct QrContent {
  QString title;  // already translated
  QString icon;   // "globe", "wifi", "phone", "mail", "sms", "pin", "contact", "text"
  QList<std::pair<QString, QString>> rows;  // label (may be empty), value
  QString copyText;
  std::optional<QUrl> link;  // only for a web address
};

QrContent readQrContent(const QString& text);

// The web address a text stands for: an http or https link with a host,
// or a bare domain taken as "https://" + text. Nothing else is ever opened.
std::optional<QUrl> webLink(const QString& text);

// "KEY:value;KEY:value" with backslash escapes; upper-case keys, the
// first of each key kept.
QList<std::pair<QString, QString>> fields(const QString& text);

// What the scan page does with one text.
struct ScanDecision {
  enum class Kind { done, card, foreign };
  Kind kind = Kind::foreign;
  // The page's result for `done` ("join:" + code, "group:" + code,
  // "expired:", or a user ID); the code to resolve for `card`.
  QString value;
};
ScanDecision decideScan(const Endpoints& endpoints, const QString& text);

// Whether the text is one of the system's own codes.
bool isOwnCode(const Endpoints& endpoints, const QString& text);

// Of the texts one picture holds: the first own code, else the first.
std::optional<QString> chooseText(const Endpoints& endpoints, const QStringList& texts);

}  // namespace qr_content
