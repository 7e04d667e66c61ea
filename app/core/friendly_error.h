#pragma once

#include <QString>

// The client's one vocabulary of failures: whatever text a failure carries
// (a server error name, a server message, a platform exception's text)
// becomes a short text in the interface language.
namespace friendly_error {

// What a failure is, for code that acts on it: errors are told apart by
// kind, never by comparing their shown (translated) texts.
enum class ErrorKind {
  other,
  wrongPassword,   // "邮箱或密码不对"
  unknownAddress,  // "这个邮箱还没注册"
  restricted,      // one of the seven restriction texts
  timeout,         // the request or send ran out of time
  incomplete,      // "操作没有完成": a foreign text no rule knows
};

struct Worded {
  QString text;  // in the interface language; "" for nothing to show
  ErrorKind kind = ErrorKind::other;
};

// The user-facing wording of `text` and the kind of failure it names.
Worded wordError(const QString& text);

// The user-facing wording of `text`; "" means nothing is to be shown (an
// empty text or a cancelled action).
QString friendlyError(const QString& text);

// `text` says that the server wants an e-mail code for a new device.
bool isNewDeviceLogin(const QString& text);

}  // namespace friendly_error
