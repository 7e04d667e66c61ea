#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/net_line.h"
#include "core/owner_scope.h"
#include "core/text_message.h"

// Reports to the service's moderators.
class ReportApi {
 public:
  // The reasons offered, sent as written here; "其他" takes the user's
  // note after "：".
  static QStringList reasons();

  // Reports a group message over `line`. A refusal is a ChatApiException; a request
  // that reached no server fails with net_client::HttpFailure, so callers
  // can tell the two apart.
  static QCoro::Task<void> groupMessage(NetLine line, Session session, QString groupID, TextMessage message,
                                        QString reason, ScopeToken scope = {});
};
