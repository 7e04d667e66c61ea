#pragma once

#include <chrono>

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/json_read.h"
#include "core/net_line.h"
#include "core/owner_scope.h"

struct TextMessage;

// The official announcement account.
namespace announce {

bool isAnnounceID(const QString& id);
// A quoted message ID of an announcement: "ann:" in front.
bool isAnnounceQuote(const QString& quoteID);
// The announcement's message ID: "ann:" put in front unless it is there.
QString messageID(const QString& id);
// The text of one list entry for the interface language: the first
// non-blank of "texts" in the language's order, else "text" as it is.
QString pickAnnounceText(const json_read::Json& entry);

}  // namespace announce

// One announcement as the list gives it, its text already chosen.
struct AnnouncePost {
  QString id;
  QString text;
  QString image;  // an http(s) picture, else ""
  qint64 width = 0;
  qint64 height = 0;
  qint64 time = 0;  // ms, 0 when not given

  bool operator==(const AnnouncePost&) const = default;
};

// What one load brought. A fallback is the built-in welcome, standing in
// for a list that could not be had: it must not replace real
// announcements already shown, nor count as news.
struct AnnounceLoad {
  QList<AnnouncePost> posts;
  bool fallback = false;
};

// The public announcement list of the extension API. No token goes with
// it; a load never fails, it falls back.
class AnnounceApi {
 public:
  static constexpr std::chrono::seconds kTimeout{8};

  explicit AnnounceApi(NetLine line, ScopeToken scope = {}) : line_(line), scope_(std::move(scope)) {}

  QCoro::Task<AnnounceLoad> load();
  // The answer read: the list, else the fallback.
  static AnnounceLoad read(int status, const QByteArray& body);
  static QList<AnnouncePost> fallback();
  // Oldest first; a post without a time takes its place after sorting.
  static QList<TextMessage> toMessages(const QList<AnnouncePost>& posts);

 private:
  NetLine line_;
  ScopeToken scope_;
};
