#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

namespace localservice::rtc {

// What an access token grants, once its signature and times check out.
struct RoomGrant {
  QString identity;
  QString name;
  QString room;
  bool canUpdateOwnMetadata = false;
};

// The reason a token is refused, as the server's 401 text.
struct TokenCheck {
  std::optional<RoomGrant> grant;
  QString refusal;
};

// Reads an HS256 JWT signed with `secret` under the key `apiKey`: the
// signature, "nbf" and "exp" against `nowSeconds`, and the "video"
// grant's "roomJoin" and "room".
TokenCheck checkRoomToken(const QByteArray& token, const QString& apiKey, const QByteArray& secret,
                          std::int64_t nowSeconds);

}  // namespace localservice::rtc
