/*
 * Decides whether the agreement must be accepted by comparing the version kept on the device with
 * the one in the published manifest. A start or a return to the foreground runs refresh(), which
 * updates the account flag and perhaps the published version, then notifies listeners. The
 * coroutines that change members hold a QPointer and check it after waiting, since the gate may be
 * gone by then. The functions at the end build and open the legal pages.
 */
#include "gates/terms.h"

#include <QGuiApplication>
#include <QPointer>
#include <QUrlQuery>

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "core/ports/url_opener.h"
#include "kit/l10n.h"

using json_read::Json;
using namespace std::chrono_literals;

TermsGate::TermsGate(NetLine line, QObject* parent) : QObject(parent), line_(line), timers_(line.timers()) {}

// An empty published version means none is known, so a first start without a network does not
// block the user.
bool TermsGate::needed() const { return signedIn_ && !termsVersion_.isEmpty() && acceptedVersion_ != termsVersion_; }

void TermsGate::notify() {
  notifyOnce_.request(this, [this] { emit changed(); });
}

void TermsGate::start() {
  const LocalStore::TermsAccepted record = LocalStore::readTermsAccepted();
  acceptedVersion_ = record.version;
  acceptedAt_ = record.at;
  // The flag keeps repeated starts from connecting twice, which would refresh twice per
  // activation.
  if (!resumeHooked_ && qGuiApp) {
    resumeHooked_ = true;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState now) {
      if (now == Qt::ApplicationActive) didResume();
    });
  }
  refresh(true);
}

void TermsGate::didResume() { refresh(false); }

QCoro::Task<void> TermsGate::refresh(bool force) {
  QPointer<TermsGate> self(this);
  bool account = false;
  try {
    account = (co_await LocalStore::readActive()).has_value();
  } catch (...) {
    // An unreadable store counts as no account, so needed() turns false.
    account = false;
  }
  if (!self) co_return;
  signedIn_ = account;
  const qint64 now = timers_.nowMs();
  if (force || now - lastFetch_ >= kPauseMs) {
    // Set before the wait, so a second unforced refresh does not fetch in parallel, and a failed
    // fetch also waits out the pause. After a fetch at 1,000,000 ms, one at 1,200,000 is skipped
    // and one at 1,300,000 goes out.
    lastFetch_ = now;
    auto fetching = fetch();
    const std::optional<QString> published = co_await std::move(fetching);
    if (!self) co_return;
    // A failed fetch keeps the version known so far; an empty answer replaces it and lifts the
    // gate.
    if (published) termsVersion_ = *published;
  }
  notify();
}

// None means the fetch failed; an empty string means the manifest names no terms version.
QCoro::Task<std::optional<QString>> TermsGate::fetch() {
  QUrl url = line_.endpoints().versionUri();
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("t"), QString::number(timers_.nowMs()));
  url.setQuery(query);
  net_client::HttpRequest request;
  request.url = url;
  request.scope = scope_.token();
  // The line is copied: the gate may go while the fetch waits.
  const NetLine line = line_;
  try {
    const net_client::HttpResponse response = co_await line.http().send(request, 8000ms);
    if (response.status < 200 || response.status > 299) co_return std::nullopt;
    const Json manifest =
        json_read::parse(std::string_view(response.body.constData(), static_cast<size_t>(response.body.size())));
    const Json& terms = json_read::field(manifest, "terms");
    if (manifest.is_object() && terms.is_object()) {
      co_return json_read::textForm(json_read::field(terms, "version")).trimmed();
    }
    co_return QString();
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<bool> TermsGate::accept() {
  QPointer<TermsGate> self(this);
  // Set in memory before saving, so needed() turns false even when the save fails.
  acceptedVersion_ = termsVersion_;
  acceptedAt_ = timers_.nowMs();
  const bool kept = LocalStore::saveTermsAccepted(acceptedVersion_, acceptedAt_);
  bool account = signedIn_;
  try {
    account = (co_await LocalStore::readActive()).has_value();
  } catch (...) {
  }
  if (!self) co_return kept;
  signedIn_ = account;
  notify();
  co_return kept;
}

QCoro::Task<void> TermsGate::acceptCurrent() {
  QPointer<TermsGate> self(this);
  if (termsVersion_.isEmpty()) {
    auto fetching = fetch();
    const std::optional<QString> published = co_await std::move(fetching);
    if (!self) co_return;
    termsVersion_ = published.value_or(QString());
  }
  // Still unknown after the fetch: accepting now would record an empty version.
  if (termsVersion_.isEmpty()) co_return;
  auto accepting = accept();
  co_await std::move(accepting);
}

namespace terms {

namespace {

QString langCode() {
  switch (l10n::qvLang()) {
    case l10n::QvLang::en:
      return QStringLiteral("en");
    case l10n::QvLang::zh:
      return QStringLiteral("zh");
    case l10n::QvLang::zhHant:
      return QStringLiteral("zh-Hant");
    case l10n::QvLang::ja:
      return QStringLiteral("ja");
  }
  return QStringLiteral("en");
}

}  // namespace

// For "terms" in traditional Chinese the path is "/terms?lang=zh-Hant".
QUrl legalPageUrl(const QString& kind, const Endpoints& endpoints) {
  return QUrl(endpoints.page(QLatin1Char('/') + kind + QStringLiteral("?lang=") + langCode()));
}

void openOutside(const UrlOpener& urls, const QUrl& url) {
  if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
    urls.openMail(url);
  } else {
    urls.openWebAddress(url);
  }
}

void openLegalPage(const UrlOpener& urls, const QString& kind, const Endpoints& endpoints) {
  openOutside(urls, QUrl(endpoints.media(legalPageUrl(kind, endpoints).toString())));
}

}  // namespace terms
