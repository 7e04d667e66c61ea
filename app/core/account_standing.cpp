/*
 * Reads an account's standing from JSON, keeping defaults where the input gives nothing, and
 * builds the support line for notices.
 */
#include "core/account_standing.h"

#include "core/endpoint_host_io.h"
#include "kit/l10n.h"

AccountStanding AccountStanding::from(const json_read::Json& value) {
  AccountStanding standing;
  if (!value.is_object()) return standing;
  const json_read::Json& status = json_read::field(value, "status");
  // A null status keeps the struct's "normal" instead of replacing it with a text that matches no
  // state.
  if (!status.is_null()) standing.status = json_read::textForm(status);
  standing.until = json_read::intOrParsed(json_read::field(value, "until"));
  standing.reset = json_read::intOrParsed(json_read::field(value, "reset"));
  return standing;
}

namespace account_standing {

QString support() {
  return l10n::L(QStringLiteral("如有疑问，请联系官方客服：%s"), endpoint_host_io::supportAddress());
}

}  // namespace account_standing
