#pragma once

#include <optional>

#include <QString>

class Endpoints;

// Public IDs: the custom ID a user chose, else the fixed user ID; and the
// user IDs and card codes that links and QR texts carry.
namespace qv_id {

// 4 to 16 ASCII letters or digits.
bool isCustomId(const QString& text);

// The trimmed custom ID when there is one, else the user ID as given.
QString qvPublicId(const QString& customID, const QString& userID);

// None when the trimmed text is empty or a valid custom ID; else the text
// the custom-ID editor shows.
std::optional<QString> qvCustomIdError(const QString& text);

// The user's link on the web site of the service `endpoints` name.
QString qvUserLink(const Endpoints& endpoints, const QString& id);

// The user ID a QR text or link carries.
std::optional<QString> qvQrUserID(const Endpoints& endpoints, const QString& text);

// The user-card code a link carries.
std::optional<QString> qvCardCode(const Endpoints& endpoints, const QString& text);

}  // namespace qv_id
