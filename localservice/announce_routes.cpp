// The extension API's public announcement list.
#include "announce_board.h"

namespace localservice {

// Creates the board on first use as a child of the state, which then owns and deletes it. The
// class has no Q_OBJECT, so it is found by object name, and the cast holds only while no other
// direct child bears that name.
AnnounceBoard& AnnounceBoard::of(ServiceState& state) {
  const QString name = QStringLiteral("announceBoard");
  if (auto* found = state.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
    return *static_cast<AnnounceBoard*>(found);
  }
  auto* board = new AnnounceBoard(&state);
  board->setObjectName(name);
  return *board;
}

void AnnounceBoard::publish(const QString& id, const QString& text, qint64 time) {
  posts.push_back({{"id", id.toStdString()}, {"texts", {{"zh", text.toStdString()}}}, {"time", time}});
}

void installAnnounceRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  // The board is looked up on every request, so a changed answer or a new post shows in the next
  // reply.
  router.add("GET", QStringLiteral("/svc/announce"), [s](const Request&) {
    const AnnounceBoard& board = AnnounceBoard::of(*s);
    switch (board.answer) {
      case AnnounceBoard::Answer::serverError:
        return Reply::text(500, "internal error");
      case AnnounceBoard::Answer::htmlPage: {
        // Status 200 with HTML: a client that goes by the status alone would take this for a list.
        Reply page = Reply::text(200, "<html><body>maintenance</body></html>");
        page.contentType = "text/html; charset=utf-8";
        return page;
      }
      case AnnounceBoard::Answer::posts:
        break;
    }
    return Reply::json(Json{{"posts", board.posts}});
  });
}

}  // namespace localservice
