#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/net_line.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "core/ports/url_opener.h"

// The gate in front of the application while this device has not accepted
// the current version of the user agreement and privacy policy. The
// published version comes from the version manifest; acceptance is per
// device and kept under "pavlor.terms.accepted". The application's context
// makes the one the window shows; work still running when it goes ends
// without touching it.
class TermsGate : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kPauseMs = 300'000;

  // The manifest comes through `line`; the 300 s pause and the acceptance
  // times run on its timers. Both outlive the gate.
  explicit TermsGate(NetLine line, QObject* parent = nullptr);

  QString termsVersion() const { return termsVersion_; }
  QString acceptedVersion() const { return acceptedVersion_; }
  std::int64_t acceptedAt() const { return acceptedAt_; }
  bool signedIn() const { return signedIn_; }
  // The line its manifest comes through.
  const NetLine& line() const { return line_; }
  // An account is on the device and the accepted version differs from the
  // published one (any difference).
  bool needed() const;

  // Reads the acceptance, follows the application's activation and
  // refreshes at once. Later calls only refresh.
  void start();
  // Re-reads whether an account is on the device; fetches the manifest when
  // forced or 300 s after the last fetch; always notifies.
  QCoro::Task<void> refresh(bool force = false);
  // Accepts the published version now. False when the store could not keep
  // it: it then holds for this run only.
  QCoro::Task<bool> accept();
  // Accepts the published version, fetching it first when still unknown
  // (a manual sign-in counts as agreement).
  QCoro::Task<void> acceptCurrent();
  // The application became active again.
  void didResume();

 signals:
  // Coalesced: once per event-loop turn at most.
  void changed();

 private:
  QCoro::Task<std::optional<QString>> fetch();
  void notify();

  QString termsVersion_;
  QString acceptedVersion_;
  std::int64_t acceptedAt_ = 0;
  bool signedIn_ = false;
  qint64 lastFetch_ = 0;
  bool resumeHooked_ = false;
  OncePerTurn notifyOnce_;
  NetLine line_;
  TimerSource& timers_;
  // Owns the manifest fetches: they end with the gate.
  OwnerScope scope_;
};

// The legal pages on the web site, in the interface language.
namespace terms {

// "terms" or "privacy", on the site `endpoints` name.
QUrl legalPageUrl(const QString& kind, const Endpoints& endpoints);
// Opens it in the browser through `urls`.
void openLegalPage(const UrlOpener& urls, const QString& kind, const Endpoints& endpoints);
// Opens one of the program's own addresses through `urls`: a web page in
// the browser or the support address in the mail program.
void openOutside(const UrlOpener& urls, const QUrl& url);

}  // namespace terms
