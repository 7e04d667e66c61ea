#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "stickers/sticker_api.h"

// The user's sticker state as the service answers every shelf operation.
struct StickerMine {
  struct Entry {
    QString id;
    qint64 ver = 0;
    bool operator==(const Entry&) const = default;
  };
  qint64 ver = 0;
  QList<Entry> packs;  // installed, in the user's order
  QList<Sticker> favs;
  QStringList owned;
  QStringList gone;

  static StickerMine from(const json_read::Json& data);
};

// The state of a Telegram import job.
struct StickerImport {
  bool finished = false;
  QString job;
  std::optional<StickerPack> pack;
  QString error;
  qint64 skipped = 0;
  qint64 done = 0;
  qint64 total = 0;

  static StickerImport from(const json_read::Json& data);
};

// What a new sticker is made of: inline picture bytes or the address of an
// upload, the source's square crop or video excerpt, and a picture of its
// text layers to lay over it.
struct StickerSource {
  QString src;
  QByteArray data;  // raw bytes; sent as Base64
  QString emoji;
  std::optional<std::array<double, 4>> crop;  // left, top, width, height as fractions
  std::optional<double> start;   // seconds
  std::optional<double> length;  // seconds
  QByteArray overlay;  // PNG bytes; sent as Base64
};

// The client of the service's sticker operations. Holds only the account
// and the scope its requests belong to: when the scope's owner goes, the
// requests still running end with ScopeCancelled.
class StickerApi {
 public:
  using Json = json_read::Json;

  StickerApi(NetLine line, Session session, ScopeToken scope = {});
  virtual ~StickerApi() = default;
  StickerApi(const StickerApi&) = delete;
  StickerApi& operator=(const StickerApi&) = delete;

  static constexpr std::chrono::seconds kTimeout{20};
  static constexpr std::chrono::seconds kAddTimeout{150};
  static constexpr std::chrono::seconds kCutoutTimeout{120};
  static constexpr std::chrono::seconds kImportTimeout{40};

  QCoro::Task<QList<StickerPack>> packs(QStringList ids);
  QCoro::Task<StickerPack> pack(QString packID, QString name = QString());
  QCoro::Task<StickerMine> mine(QStringList recent);
  QCoro::Task<StickerMine> fav(Sticker sticker, bool on);
  QCoro::Task<StickerMine> install(QString packID);
  QCoro::Task<StickerMine> uninstall(QString packID);
  QCoro::Task<StickerMine> order(QStringList ids);
  // The featured packs, then the service's own.
  QCoro::Task<std::pair<QList<StickerPack>, QList<StickerPack>>> store();
  QCoro::Task<StickerPack> create(QString title);
  QCoro::Task<StickerPack> rename(QString packID, QString title);
  // "delete" is a C++ keyword.
  QCoro::Task<void> deletePack(QString packID);
  QCoro::Task<StickerPack> remove(QString packID, QString stickerID);
  QCoro::Task<StickerPack> move(QString packID, QString stickerID, int to);
  QCoro::Task<StickerPack> setEmoji(QString packID, QString stickerID, QString emoji);
  QCoro::Task<void> report(QString packID, QString reason);
  QCoro::Task<StickerPack> add(QString packID, StickerSource source);
  // The picture with its background cut away, as PNG bytes. Throws
  // std::invalid_argument when the service's Base64 does not decode.
  QCoro::Task<QByteArray> cutout(QByteArray jpeg);
  QCoro::Task<StickerImport> importTelegram(QString link);
  QCoro::Task<StickerImport> importState(QString job);

  const Session& session() const { return session_; }

  // The request bodies, for the service and the tests to agree on.
  static Json addBody(const QString& packID, const StickerSource& source);

 protected:
  // One operation: "/sticker/" + `op` through the extension API; the
  // reply's data object. Tests replace it to hold replies.
  virtual QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds timeout);

 private:
  QCoro::Task<StickerPack> packReply(QString op, Json body, std::chrono::milliseconds timeout);
  QCoro::Task<StickerMine> mineReply(QString op, Json body);

  NetLine line_;
  Session session_;
  ScopeToken scope_;
};
