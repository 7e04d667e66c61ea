#include "social/stranger.h"

#include "core/im_records.h"
#include "core/json_read.h"

using json_read::Json;

namespace stranger {

bool isDmRequestEx(const QString& ex) { return im_records::isDmRequestEx(ex); }

}  // namespace stranger

QCoro::Task<DmApi::Look> DmApi::look(QStringList userIDs) {
  Json ids = Json::array();
  for (const QString& id : userIDs.mid(0, kLookLimit)) ids.push_back(json_read::utf8(id));
  Json body = Json::object();
  body["userIDs"] = std::move(ids);
  const Json data = co_await channel_api::qvService(session_, QStringLiteral("/dm"), std::move(body), kTimeout, scope_);
  Look result;
  result.allow = json_read::trueOnly(json_read::field(data, "allow"));
  const Json& open = json_read::field(data, "open");
  if (open.is_object()) {
    for (auto it = open.begin(); it != open.end(); ++it) {
      result.open.insert(QString::fromStdString(it.key()), json_read::trueOnly(it.value()));
    }
  }
  co_return result;
}
