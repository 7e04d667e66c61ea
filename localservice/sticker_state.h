#pragma once

#include <cstdint>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "router.h"
#include "service_state.h"

namespace localservice {

struct StickerRecord {
  QString id;
  QString key;
  QString thumb;
  QString fmt = QStringLiteral("webp");
  bool anim = false;
  int side = 512;
  QString emoji;
};

struct StickerPackRecord {
  QString id;
  QString name;
  QString title;
  Json titles = Json::object();
  bool official = false;
  bool featured = false;
  QString source = QStringLiteral("user");
  QString owner;  // "" for the service's own packs
  Json credit = Json::object();
  std::int64_t installs = 0;
  std::int64_t ver = 1;
  bool gone = false;
  QString tg;
  QList<StickerRecord> stickers;
};

// One step of a Telegram import as a poll sees it.
struct ImportStep {
  QString state;  // "running", "done" or "failed"
  int done = 0;
  int total = 0;
  QString error;
};

// The sticker service's state: packs with real files in object storage,
// each user's shelf, import jobs, and what tests read back (the bodies of
// "add", the reports). Hangs off the shared state.
class StickerState : public QObject {
  Q_OBJECT

 public:
  static StickerState& of(ServiceState& state);

  struct Shelf {
    QStringList installed;  // in the user's order
    Json favs = Json::array();
    std::int64_t ver = 0;
  };
  struct Job {
    QString user;
    QString link;
    int step = 0;
    QString packID;
  };

  QHash<QString, StickerPackRecord> packs;  // by ID
  QStringList packOrder;                     // made first, first
  QHash<QString, Shelf> shelves;             // by user ID
  QHash<QString, Job> jobs;
  // What each poll of an import job answers in turn; the last step repeats.
  QList<ImportStep> importScript;
  QList<Json> adds;     // "add" bodies, without the picture bytes
  QList<Json> reports;  // "report" bodies with the reporter
  std::int64_t nextID = 0x100;

  // The service's packs made at start.
  QStringList officialIDs() const;
  QStringList featuredIDs() const;

  QString newPackID();
  Json packJson(const StickerPackRecord& pack, const QString& reader) const;
  Json mineJson(const QString& user) const;

 private:
  explicit StickerState(ServiceState& state);
  void seed();

  ServiceState& state_;
};

void installStickerRoutes(Router& router, ServiceState& state);

}  // namespace localservice
