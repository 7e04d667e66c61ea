#pragma once

#include <cstdint>

#include <QString>

// A remembered account. The password lives in the secret store; the rest
// is kept in the preferences store's account list.
struct SavedAccount {
  QString email;     // as the user typed it (trimmed when saved)
  QString password;  // empty when the secret store holds none
  QString userID;    // empty until the account's first profile load
  QString nickname;
  QString faceURL;
  int unread = 0;  // at least 0

  // The trimmed nickname when there is one, else the e-mail.
  QString title() const;

  // What makes two e-mails the same account: the e-mail trimmed and
  // lower-cased. Mail providers treat addresses case-insensitively, so
  // "Ann@x.com" and "ann@x.com" must never become two accounts with one
  // stored session between them.
  static QString identity(const QString& email);
  bool sameAccount(const QString& otherEmail) const { return identity(email) == identity(otherEmail); }

  bool operator==(const SavedAccount&) const = default;
};

// The tokens of a signed-in account, kept so a later start or switch can
// resume without signing in again.
struct StoredSession {
  std::int64_t at = 0;  // ms: when the record was stored
  QString chatToken;
  QString imToken;
  QString qvSession;
  QString userID;

  bool operator==(const StoredSession&) const = default;
};
