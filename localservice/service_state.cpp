/*
 * Keeps accounts, tokens, mail codes and standings in hashes and applies their rules. E-mail
 * lookups go through key(), so the address index, codes, send times and mail languages agree on
 * one spelling. Tokens are both signed and recorded: checkToken wants a valid signature and a
 * table entry, and reads expiry and kicks from the entry, not from the claims. Time comes from
 * nowMs(), so a replaced clock moves token and code expiry together.
 */
#include "service_state.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace localservice {

namespace {

// The form JWT segments use; a 32-byte signature becomes 43 characters, without the trailing "=".
QByteArray b64url(const QByteArray& data) {
  return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString key(const QString& email) { return email.trimmed().toLower(); }

ApiError tokenError(int code, const char* name, const QString& detail) {
  return {code, QString::fromLatin1(name), detail};
}

}  // namespace

ServiceState::ServiceState(QObject* parent)
    : QObject(parent), now_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
  secret_.resize(32);
  // Fills the buffer as eight 32-bit words, so its size must stay a multiple of four.
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(secret_.data()),
                                       reinterpret_cast<quint32*>(secret_.data() + secret_.size()));
  manifest_ = {{"mac", {{"version", "1.1.74"}, {"min", "1.0.0"}, {"url", ""}}}, {"terms", {{"version", "1"}}}};
}

std::int64_t ServiceState::nowMs() const { return now_(); }

void ServiceState::setClock(std::function<std::int64_t()> nowMs) {
  // An empty function puts the system clock back.
  now_ = nowMs ? std::move(nowMs) : [] { return QDateTime::currentMSecsSinceEpoch(); };
}

Account* ServiceState::accountByEmail(const QString& email) {
  const auto it = emailIndex_.constFind(key(email));
  return it == emailIndex_.constEnd() ? nullptr : accountByUserID(*it);
}

// The pointer leads into the hash; do not keep it across createAccount, since an insert may move
// the entries.
Account* ServiceState::accountByUserID(const QString& userID) {
  const auto it = accounts_.find(userID);
  return it == accounts_.end() ? nullptr : &*it;
}

// The caller makes sure the address is free: a second insert would point the index at the new
// account and leave the older one reachable by ID only.
Account& ServiceState::createAccount(const QString& email, const QString& password, const QString& nickname) {
  QString userID;
  do {
    // The upper bound is exclusive, so IDs run from 1000000000 to 9999999999 and have no leading
    // zero. A taken ID is drawn again.
    userID = QString::number(QRandomGenerator::global()->bounded(1'000'000'000LL, 10'000'000'000LL));
  } while (accounts_.contains(userID));
  Account account{userID, email.trimmed(), password, nickname, QString(), QString(), nowMs()};
  emailIndex_.insert(key(email), userID);
  return *accounts_.insert(userID, account);
}

void ServiceState::changeEmail(const QString& userID, const QString& email) {
  Account* account = accountByUserID(userID);
  if (!account) return;
  // Remove before insert: if only the letter case changes, both keys are equal and the other order
  // would delete the new entry.
  emailIndex_.remove(key(account->email));
  account->email = email.trimmed();
  emailIndex_.insert(key(email), userID);
}

QString ServiceState::sign(const QByteArray& data) const {
  return QString::fromLatin1(
      b64url(QMessageAuthenticationCode::hash(data, secret_, QCryptographicHash::Sha256)));
}

QString ServiceState::issueToken(const QString& userID, int platformID, TokenInfo::Kind kind) {
  const std::int64_t now = nowMs();
  const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  // Claims count in seconds, the clock in milliseconds. At nowMs() = 1000000, "exp" is 7777000 and
  // "iat" is 995.
  Json claims = {{"UserID", userID.toStdString()},
                 {"PlatformID", platformID},
                 {"exp", (now + kTokenLifeMs) / 1000},
                 {"iat", now / 1000 - 5}};
  if (kind == TokenInfo::Kind::Chat) claims["UserType"] = 1;
  // A nonce keeps two tokens issued in the same second apart.
  claims["nonce"] = QRandomGenerator::global()->generate64();
  const QByteArray unsigned_ =
      b64url(QByteArray::fromStdString(header.dump())) + '.' + b64url(QByteArray::fromStdString(claims.dump()));
  const QString token = QString::fromLatin1(unsigned_) + QLatin1Char('.') + sign(unsigned_);
  tokens_.insert(token, TokenInfo{userID, platformID, kind, now + kTokenLifeMs, false});
  return token;
}

// The first failing check decides the error: shape, signature, table entry and kind, expiry, then
// kick. A token both expired and kicked is thus reported as expired.
TokenInfo ServiceState::checkToken(const QByteArray& token, TokenInfo::Kind kind) const {
  if (token.isEmpty()) throw errs::args(QStringLiteral("header must have token"));
  const QList<QByteArray> parts = token.split('.');
  if (parts.size() != 3) throw tokenError(1503, "TokenMalformedError", QStringLiteral("token contains an invalid number of segments"));
  const QByteArray unsigned_ = parts[0] + '.' + parts[1];
  if (sign(unsigned_).toLatin1() != parts[2]) throw tokenError(1505, "TokenUnknownError", QStringLiteral("signature is invalid"));
  const auto it = tokens_.constFind(QString::fromLatin1(token));
  // A token of the other kind counts as unknown, with the error code of the kind asked for.
  if (it == tokens_.constEnd() || it->kind != kind) {
    if (kind == TokenInfo::Kind::Chat) throw tokenError(20101, "ErrTokenNotExist", QString());
    throw tokenError(1507, "TokenNotExistError", QString());
  }
  if (it->expiresAt <= nowMs()) throw tokenError(1501, "TokenExpiredError", QString());
  if (it->kicked) throw tokenError(1506, "TokenKickedError", QString());
  return *it;
}

void ServiceState::kickTokens(const QString& userID, int platformID) {
  // Covers both kinds. The entries stay in the table so that checkToken can answer "kicked"
  // instead of "not exist".
  for (auto& info : tokens_) {
    if (info.userID == userID && info.platformID == platformID) info.kicked = true;
  }
}

void ServiceState::kickToken(const QString& token) {
  if (auto it = tokens_.find(token); it != tokens_.end()) it->kicked = true;
}

QString ServiceState::issueCode(const QString& email, int usedFor) {
  const std::int64_t now = nowMs();
  QList<std::int64_t>& sends = codeSends_[key(email)];
  // A rolling day: the eleventh request is refused until the oldest send is 24 hours old. Refused
  // requests are not recorded and do not prolong the wait.
  sends.removeIf([now](std::int64_t at) { return at <= now - 24LL * 3600 * 1000; });
  if (sends.size() >= kCodesPerDay) {
    throw ApiError{20005, QStringLiteral("VerifyCodeSendFrequently"), QString()};
  }
  sends.append(now);
  // Padded to six digits, so 42 becomes "000042".
  const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
  // Replaces the earlier code for the address and starts its tries again from zero.
  codes_.insert(key(email), CodeEntry{code, usedFor, now, false, 0});
  emit codeSent(email.trimmed(), code, usedFor);
  return code;
}

void ServiceState::checkCode(const QString& email, const QString& code, bool consume) {
  const auto it = codes_.find(key(email));
  if (it == codes_.end()) throw ApiError{20006, QStringLiteral("VerifyCodeNotMatch"), QString()};
  if (it->used) throw ApiError{20009, QStringLiteral("VerifyCodeUsed"), QString()};
  if (it->sentAt + kCodeLifeMs <= nowMs()) throw ApiError{20007, QStringLiteral("VerifyCodeExpired"), QString()};
  // Tested before the comparison, so after five wrong tries even the right code is refused.
  if (it->tries >= kCodeTries) throw ApiError{20008, QStringLiteral("VerifyCodeMaxCount"), QString()};
  if (it->code != code) {
    ++it->tries;
    throw ApiError{20006, QStringLiteral("VerifyCodeNotMatch"), QString()};
  }
  // Without `consume` a matching code leaves the entry unchanged and can be checked again.
  if (consume) it->used = true;
}

QString ServiceState::lastCode(const QString& email) const {
  const auto it = codes_.constFind(key(email));
  return it == codes_.constEnd() ? QString() : it->code;
}

// A user without a record gets a default Standing, whose status is "normal".
Standing ServiceState::standingOf(const QString& userID) const { return standings_.value(userID); }

void ServiceState::setStanding(const QString& userID, const Standing& standing) {
  standings_.insert(userID, standing);
}

void ServiceState::setMailLang(const QString& email, const QString& lang) { mailLangs_.insert(key(email), lang); }

QString ServiceState::mailLang(const QString& email) const { return mailLangs_.value(key(email)); }

}  // namespace localservice
