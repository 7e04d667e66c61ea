#include "account_routes.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

Json userInfo(const Account& a) {
  return {{"userID", a.userID.toStdString()},     {"nickname", a.nickname.toStdString()},
          {"faceURL", a.faceURL.toStdString()},   {"ex", a.ex.toStdString()},
          {"createTime", a.createTime},           {"appMangerLevel", 0},
          {"globalRecvMsgOpt", 0}};
}

Reply usersInfo(ServiceState& state, const Request& request) {
  requireOperationID(request);
  imCaller(state, request);
  const Json body = bodyObject(request);
  const QStringList ids = texts(body, "userIDs");
  if (ids.isEmpty()) throw errs::args(QStringLiteral("userIDs is empty"));
  // Unknown IDs are left out silently, as the real server does; an empty
  // list is sent as null.
  Json list = Json::array();
  for (const QString& id : ids) {
    if (const Account* a = state.accountByUserID(id)) list.push_back(userInfo(*a));
  }
  return Reply::ok({{"usersInfo", list.empty() ? Json() : list}});
}

}  // namespace

void installUserRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  router.add("POST", QStringLiteral("/api/user/get_users_info"), [s](const Request& r) { return usersInfo(*s, r); });
}

}  // namespace localservice
