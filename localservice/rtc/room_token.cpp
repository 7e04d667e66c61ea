/*
 * Checks a room access token, a JWT signed with HMAC-SHA256, and turns its claims into a
 * RoomGrant. The three parts are split and decoded, then algorithm, signature, issuer and times
 * are checked before the room permissions are read. The first check that fails ends it with a text
 * for the client and no grant.
 */
#include "rtc/room_token.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>

#include <nlohmann/json.hpp>

namespace localservice::rtc {

namespace {

using Json = nlohmann::json;

std::optional<Json> decodePart(const QByteArray& part) {
  const auto decoded =
      QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test. Callers rely on getting an object, because value() throws on other types.
  Json json = Json::parse(decoded.decoded.toStdString(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  return json;
}

// Constant time, so the signature cannot be guessed byte by byte.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
  return diff == 0;
}

TokenCheck refused(const char* why) { return {std::nullopt, QString::fromLatin1(why)}; }

}  // namespace

TokenCheck checkRoomToken(const QByteArray& token, const QString& apiKey, const QByteArray& secret,
                          std::int64_t nowSeconds) {
  const QList<QByteArray> parts = token.split('.');
  if (parts.size() != 3) return refused("invalid token: not a JWT");
  const auto header = decodePart(parts[0]);
  const auto claims = decodePart(parts[1]);
  if (!header || !claims) return refused("invalid token: unreadable");
  // The null default lets a missing claim, or one of the wrong type, compare unequal and be
  // refused instead of throwing. The claims below are read the same way.
  if (header->value("alg", Json()) != "HS256") return refused("invalid token: unsupported algorithm");
  const auto signature =
      QByteArray::fromBase64Encoding(parts[2], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  // The signature covers the encoded text as it was received, not the decoded JSON.
  const QByteArray expected =
      QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret, QCryptographicHash::Sha256);
  if (!signature || !sameBytes(signature.decoded, expected)) return refused("invalid token: signature is invalid");
  if (claims->value("iss", Json()) != apiKey.toStdString()) return refused("invalid token: unknown API key");
  const Json nbf = claims->value("nbf", Json());
  const Json exp = claims->value("exp", Json());
  // An expiry is required, while nbf is optional. With the clock at 1000, exp 1000 is refused and
  // 1001 passes; nbf 1000 passes and 1001 is refused.
  if (!exp.is_number_integer() || exp.get<std::int64_t>() <= nowSeconds) return refused("invalid token: expired");
  if (nbf.is_number_integer() && nbf.get<std::int64_t>() > nowSeconds) return refused("invalid token: not valid yet");
  const Json video = claims->value("video", Json());
  // Only the JSON boolean true grants the join; 1 or "true" does not.
  if (!video.is_object() || video.value("roomJoin", Json()) != true) {
    return refused("permissions denied: no room join grant");
  }
  const Json room = video.value("room", Json());
  const Json sub = claims->value("sub", Json());
  if (!room.is_string() || room.get<std::string>().empty()) return refused("permissions denied: no room");
  if (!sub.is_string() || sub.get<std::string>().empty()) return refused("invalid token: no identity");
  RoomGrant grant;
  grant.identity = QString::fromStdString(sub.get<std::string>());
  grant.room = QString::fromStdString(room.get<std::string>());
  if (const Json name = claims->value("name", Json()); name.is_string()) {
    grant.name = QString::fromStdString(name.get<std::string>());
  }
  grant.canUpdateOwnMetadata = video.value("canUpdateOwnMetadata", Json()) == true;
  return {grant, QString()};
}

}  // namespace localservice::rtc
