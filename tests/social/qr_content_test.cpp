/*
 * Checks how the text of a scanned code is sorted into a title, labelled rows, a text to copy and
 * an optional link, and how a scan decides between the service's own codes and foreign content.
 * The reading tests feed tables of cases through one helper that compares every part of the
 * result. The field splitter, the scan decision and the choice among several texts are called
 * directly with tables of their own. Titles and labels are translated, so the fixture fixes the
 * language to Chinese around each test.
 */
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "kit/l10n.h"
#include "social/qr_content.h"

using qr_content::QrContent;
using Rows = QList<std::pair<QString, QString>>;

namespace {

// The hyphen is U+2011, which does not break across lines. A plain hyphen looks the same but would
// fail the comparison.
const QString kWifi = QStringLiteral("Wi\u2011Fi");

struct Case {
  QString text;
  QString title;
  Rows rows;
  QString copy;
  // Left out, it means the result must carry no link, so each case without one also checks that
  // nothing can be opened.
  std::optional<QString> link = std::nullopt;
};

void expectCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QrContent got = qr_content::readQrContent(c.text);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.rows, c.rows);
    EXPECT_EQ(got.copyText, c.copy);
    EXPECT_EQ(got.link ? std::optional<QString>(got.link->toString()) : std::nullopt, c.link);
  }
}

// The language override is set before each test and cleared after it, so it does not leak into
// other tests of the same program.
class QrContentTest : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
  // The service whose codes are the own ones.
  const Endpoints service{{QStringLiteral("https://api.pavlor.example"), QStringLiteral("api.pavlor.example"),
                                  QStringLiteral("pavlor.example")}};
};

// The text to copy is the password, else the network name, else the whole input: "WIFI:" has
// neither field and copies itself. A missing T and NoPass in any case both count as no encryption,
// other types are shown in capitals, and a repeated key keeps its first value. Only the first
// colon splits a field, so P:x:y gives the password x:y.
TEST_F(QrContentTest, WifiTexts) {
  expectCases({
      {"  wifi:T:wpa;S:Home;P:ab\\;cd;;", kWifi, {{"网络名称", "Home"}, {"加密方式", "WPA"}, {"密码", "ab;cd"}}, "ab;cd"},
      {"WIFI:S:Cafe;T:NoPass;;", kWifi, {{"网络名称", "Cafe"}, {"加密方式", "无密码"}}, "Cafe"},
      {"WIFI:S:Cafe;;", kWifi, {{"网络名称", "Cafe"}, {"加密方式", "无密码"}}, "Cafe"},
      {"WIFI:", kWifi, {{"网络名称", ""}, {"加密方式", "无密码"}}, "WIFI:"},
      {"WIFI:S:First;s:Second;T:WEP;H:TRUE;P:x:y", kWifi,
       {{"网络名称", "First"}, {"加密方式", "WEP"}, {"密码", "x:y"}, {"隐藏网络", "是"}}, "x:y"},
      // An empty name still names the network: it is what gets copied.
      {"WIFI:S:;T:WPA;;", kWifi, {{"网络名称", ""}, {"加密方式", "WPA"}}, ""},
  });
}

// A backslash makes the next character literal, so "a\;b" stays one value, and a backslash at the
// very end is dropped. Keys are raised to capitals before duplicates are compared, so k:1;K:2
// keeps 1. Parts without a colon or with an empty key vanish, while an empty value such as "k:" is
// kept.
TEST_F(QrContentTest, FieldsTakeEscapesAndFirstKeys) {
  using Fields = QList<std::pair<QString, QString>>;
  const std::pair<QString, Fields> cases[] = {
      {"a:1;b:2", {{"A", "1"}, {"B", "2"}}},
      {"k:a\\;b\\:c\\,d\\\\e", {{"K", "a;b:c,d\\e"}}},
      {"k:1;K:2", {{"K", "1"}}},
      {":x;noColon;k:", {{"K", ""}}},
      {"k:v\\", {{"K", "v"}}},
      {"url:http://x", {{"URL", "http://x"}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(qr_content::fields(text), want) << text.toStdString();
}

// Only http and https with a host become links. A bare domain gets https in front, but needs a dot
// and a longer ending than one letter, so example.c stays text, as does anything with words after
// the address. Scheme and host come back in small letters, and the row and the copied text use
// that same form.
TEST_F(QrContentTest, WebAddressesAndPlainText) {
  expectCases({
      {"https://example.com/a?b=1", "网址", {{"", "https://example.com/a?b=1"}}, "https://example.com/a?b=1",
       "https://example.com/a?b=1"},
      {"HTTP://Example.com", "网址", {{"", "http://example.com"}}, "http://example.com", "http://example.com"},
      {"example.co/path/x", "网址", {{"", "https://example.co/path/x"}}, "https://example.co/path/x",
       "https://example.co/path/x"},
      {"www.Example.org", "网址", {{"", "https://www.example.org"}}, "https://www.example.org",
       "https://www.example.org"},
      {"localhost", "文字", {{"", "localhost"}}, "localhost"},
      {"example.c", "文字", {{"", "example.c"}}, "example.c"},
      {"example.com and more", "文字", {{"", "example.com and more"}}, "example.com and more"},
      {"javascript:alert(1)", "文字", {{"", "javascript:alert(1)"}}, "javascript:alert(1)"},
      {"file:///etc/passwd", "文字", {{"", "file:///etc/passwd"}}, "file:///etc/passwd"},
      {"ftp://example.com/x", "文字", {{"", "ftp://example.com/x"}}, "ftp://example.com/x"},
      {"https:///nohost", "文字", {{"", "https:///nohost"}}, "https:///nohost"},
      {"  just words  ", "文字", {{"", "just words"}}, "just words"},
  });
}

// %FF is a well-formed escape but not valid UTF-8 on its own, so that number also stays as
// written. SMSTO splits at the first colon after the number, leaving later ones in the message. A
// place keeps its first two coordinates, dropping a height or query; with only one coordinate the
// raw text is shown.
TEST_F(QrContentTest, PhoneMailMessageAndPlace) {
  expectCases({
      {"tel:+86%20123", "电话号码", {{"", "+86 123"}}, "+86 123"},
      // A broken escape keeps the number as written.
      {"TEL:12%G3", "电话号码", {{"", "12%G3"}}, "12%G3"},
      {"TEL:12%4", "电话号码", {{"", "12%4"}}, "12%4"},
      {"TEL:%FF", "电话号码", {{"", "%FF"}}, "%FF"},
      {"mailto:a@b.example?subject=Hi%20there&body=Yo", "电子邮件",
       {{"收件人", "a@b.example"}, {"主题", "Hi there"}, {"内容", "Yo"}}, "a@b.example"},
      {"MAILTO:a@b.example", "电子邮件", {{"收件人", "a@b.example"}}, "a@b.example"},
      {"SMSTO:12345:Hello: there", "短信", {{"号码", "12345"}, {"内容", "Hello: there"}}, "12345"},
      {"sms:12345?body=Hi%20you", "短信", {{"号码", "12345"}, {"内容", "Hi you"}}, "12345"},
      {"SMS:12345", "短信", {{"号码", "12345"}}, "12345"},
      {"geo:31.2, 121.5?q=shop", "地理位置", {{"经纬度", "31.2, 121.5"}}, "31.2, 121.5"},
      {"GEO:31.2,121.5,40", "地理位置", {{"经纬度", "31.2, 121.5"}}, "31.2, 121.5"},
      {"GEO:31.2?q=x", "地理位置", {{"经纬度", "31.2?q=x"}}, "31.2?q=x"},
  });
}

TEST_F(QrContentTest, Contacts) {
  // Line ends are mixed on purpose, and the first TEL is empty, so the row must come from the
  // second, with its spaces trimmed. N holds family name before given name, so Li;Wei is shown as
  // Wei Li.
  const QString vcard = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Li;Wei;;;\r\nTEL;TYPE=cell:\r\n"
                                       "TEL;TYPE=work: 555 \r\nEMAIL:w@x.example\nORG:Acme;Lab\nURL:x.example\n"
                                       "END:VCARD");
  // FN is shown as it stands and N then adds no second name.
  const QString named = QStringLiteral("begin:vcard\nfn:Wei Li\nN:Li;Wei\nEND:VCARD");
  // Unlike in a vCard, the name keeps its order here and the comma turns into a space: Li,Wei
  // gives Li Wei.
  const QString mecard = QStringLiteral("MECARD:N:Li,Wei;TEL:555;EMAIL:w\\:x@y;;");
  expectCases({
      {vcard, "联系人",
       {{"姓名", "Wei Li"}, {"电话", "555"}, {"邮箱", "w@x.example"}, {"公司", "Acme Lab"}, {"网址", "x.example"}},
       vcard},
      {named, "联系人", {{"姓名", "Wei Li"}}, named},
      {mecard, "联系人", {{"姓名", "Li Wei"}, {"电话", "555"}, {"邮箱", "w:x@y"}}, mecard},
      {"MECARD:", "联系人", {}, "MECARD:"},
  });
}

TEST_F(QrContentTest, ScanDecisionOverOwnCodes) {
  using Kind = qr_content::ScanDecision::Kind;
  const QString code = QStringLiteral("Ab_-123456");
  const QString card = QStringLiteral("abcDEF123_-x");
  // The value tells the outcomes of Kind::done apart: a bare user ID, or an invitation marked
  // join: or group:. Old channel links give expired: with nothing after it. When a link has both
  // join and group, join wins. The host counts with or without www, and a foreign text has an
  // empty value because the caller still holds the text.
  const std::tuple<QString, Kind, QString> cases[] = {
      {"https://pavlor.example/?u=42", Kind::done, "42"},
      {"https://www.pavlor.example/?u=abc9", Kind::done, "abc9"},
      {" pavlor:u: 77 ", Kind::done, "77"},
      {"pavlor-test://open?u=42", Kind::done, "42"},
      {"pavlor://open?u=43", Kind::done, "43"},
      {"https://pavlor.example/?c=" + card, Kind::card, card},
      {"https://pavlor.example/c/" + card, Kind::card, card},
      {"https://pavlor.example/?join=" + code + "&group=" + code, Kind::done, "join:" + code},
      {"https://pavlor.example/?group=" + code, Kind::done, "group:" + code},
      {"pavlor-test://x?join=" + code, Kind::done, "join:" + code},
      {"https://pavlor.example/?channel=ch-0123456789ab", Kind::done, "expired:"},
      // An invitation wins over a user ID in the same link.
      {"https://pavlor.example/?u=42&group=" + code, Kind::done, "group:" + code},
      {"https://elsewhere.example/?u=42", Kind::foreign, ""},
      {"WIFI:S:x;;", Kind::foreign, ""},
  };
  for (const auto& [text, kind, value] : cases) {
    const qr_content::ScanDecision got = qr_content::decideScan(service, text);
    EXPECT_EQ(got.kind, kind) << text.toStdString();
    EXPECT_EQ(got.value, value) << text.toStdString();
  }
}

// One of the service's own codes wins wherever it stands in the list; without one, the first text
// is taken. "pavlor:u:" carries no ID and so does not count as an own code, which lets the card
// link behind it win.
TEST_F(QrContentTest, OnePictureWithSeveralTexts) {
  const QString user = QStringLiteral("https://pavlor.example/?u=42");
  const std::pair<QStringList, std::optional<QString>> cases[] = {
      {{"hello", user}, user},
      {{user, "hello"}, user},
      {{"one", "two"}, "one"},
      {{"pavlor:u:", "https://pavlor.example/c/abcDEF123_-x"}, "https://pavlor.example/c/abcDEF123_-x"},
      {{}, std::nullopt},
  };
  for (const auto& [texts, want] : cases) EXPECT_EQ(qr_content::chooseText(service, texts), want) << texts.join('|').toStdString();
}

}  // namespace
