#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "gateway_store.h"
#include "router.h"

namespace localservice {

struct Account {
  QString userID;
  QString email;  // as registered; looked up case-insensitively
  QString password;
  QString nickname;
  QString faceURL;
  QString ex;
  std::int64_t createTime = 0;  // ms
};

// An issued token: the gateway and every REST area check tokens here.
struct TokenInfo {
  enum class Kind { Im, Chat };
  QString userID;
  int platformID = 0;
  Kind kind = Kind::Im;
  std::int64_t expiresAt = 0;  // ms
  bool kicked = false;
};

struct CodeEntry {
  QString code;
  int usedFor = 0;
  std::int64_t sentAt = 0;
  bool used = false;
  int tries = 0;
};

// The extension service's record of an account or group.
struct Standing {
  QString status = QStringLiteral("normal");
  std::int64_t reset = 0;
  std::int64_t until = 0;
};

struct GroupHoldRecord {
  QString hold;
  QStringList adminMuted;
};

// All of the service's data, in memory, shared by every route. Later areas
// (friends, groups, messages, the gateway) keep theirs here too.
class ServiceState : public QObject {
  Q_OBJECT

 public:
  explicit ServiceState(QObject* parent = nullptr);

  // Wall clock in ms; tests replace it.
  std::int64_t nowMs() const;
  void setClock(std::function<std::int64_t()> nowMs);

  // --- accounts ---
  Account* accountByEmail(const QString& email);
  Account* accountByUserID(const QString& userID);
  // A new account with a fresh ten-digit user ID.
  Account& createAccount(const QString& email, const QString& password, const QString& nickname);
  // Moves the account to a new address; the old one becomes free.
  void changeEmail(const QString& userID, const QString& email);
  QList<Account> accounts() const { return accounts_.values(); }

  // --- tokens ---
  static constexpr std::int64_t kTokenLifeMs = 90LL * 24 * 3600 * 1000;
  // A signed token whose claims carry the user and the platform, valid for
  // 90 days, recorded in the token table.
  QString issueToken(const QString& userID, int platformID, TokenInfo::Kind kind);
  // The token's record, or the error the real server gives for it.
  TokenInfo checkToken(const QByteArray& token, TokenInfo::Kind kind) const;
  // Marks every token of the user on the platform as kicked.
  void kickTokens(const QString& userID, int platformID);
  void kickToken(const QString& token);
  const QHash<QString, TokenInfo>& tokens() const { return tokens_; }

  // --- verification codes ---
  static constexpr std::int64_t kCodeLifeMs = 300'000;
  static constexpr int kCodeTries = 5;
  static constexpr int kCodesPerDay = 10;
  // A fresh random code for the address; raises when too many were sent.
  QString issueCode(const QString& email, int usedFor);
  // Checks a code; `consume` marks it used.
  void checkCode(const QString& email, const QString& code, bool consume);
  // The last code sent to the address ("" when none): for tests.
  QString lastCode(const QString& email) const;

  // --- standings, holds, languages, manifest ---
  Standing standingOf(const QString& userID) const;
  bool hasStanding(const QString& userID) const { return standings_.contains(userID); }
  void setStanding(const QString& userID, const Standing& standing);
  QHash<QString, GroupHoldRecord>& groupHolds() { return groupHolds_; }
  void setMailLang(const QString& email, const QString& lang);
  QString mailLang(const QString& email) const;
  Json& versionManifest() { return manifest_; }
  GroupTable& groups() { return groups_; }
  MessageStore& messages() { return messages_; }

 signals:
  // Every code sent, so the executable can print it and tests can read it.
  void codeSent(const QString& email, const QString& code, int usedFor);
  // A frame for every gateway connection of the user: the notices the
  // REST areas raise.
  void pushFrame(const QString& userID, const QByteArray& frame);

 private:
  QString sign(const QByteArray& data) const;

  std::function<std::int64_t()> now_;
  QByteArray secret_;  // per run: tokens of an earlier run are never valid
  QHash<QString, Account> accounts_;  // by user ID
  QHash<QString, QString> emailIndex_;  // lower-cased e-mail -> user ID
  QHash<QString, TokenInfo> tokens_;
  QHash<QString, CodeEntry> codes_;  // lower-cased e-mail -> latest code
  QHash<QString, QList<std::int64_t>> codeSends_;
  QHash<QString, Standing> standings_;
  QHash<QString, GroupHoldRecord> groupHolds_;
  QHash<QString, QString> mailLangs_;
  Json manifest_;
  GroupTable groups_;
  MessageStore messages_;
};

}  // namespace localservice
