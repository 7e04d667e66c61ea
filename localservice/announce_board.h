#pragma once

#include <QObject>

#include "router.h"
#include "service_state.h"

namespace localservice {

// The public announcement list the stand-in serves at GET "/svc/announce",
// without a token: {"posts": [...]} of what a test put up, or, by the
// test's choice, a server error or a web page in its place.
class AnnounceBoard : public QObject {
 public:
  static AnnounceBoard& of(ServiceState& state);

  enum class Answer { posts, serverError, htmlPage };
  Answer answer = Answer::posts;
  Json posts = Json::array();

  // Adds one entry in the list's own shape.
  void publish(const QString& id, const QString& text, qint64 time);

 private:
  using QObject::QObject;
};

void installAnnounceRoutes(Router& router, ServiceState& state);

}  // namespace localservice
