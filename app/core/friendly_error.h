#pragma once

#include <QString>

// The client's one vocabulary of failures: whatever text a failure carries
// (a server error name, a server message, a platform exception's text)
// becomes a short text in the interface language.
namespace friendly_error {

// The user-facing wording of `text`; "" means nothing is to be shown (an
// empty text or a cancelled action).
QString friendlyError(const QString& text);

// `text` is one of the seven restriction texts, in its source form or in
// the current language.
bool isRestrictionText(const QString& text);

// `text` says that the server wants an e-mail code for a new device.
bool isNewDeviceLogin(const QString& text);

}  // namespace friendly_error
