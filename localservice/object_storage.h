#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include "router.h"
#include "service_state.h"

class QTcpSocket;

namespace localservice {

// The object store behind the service's storage URLs: uploads prepared by
// the REST calls arrive as multipart form posts to "/openim" and are
// written to disk as they arrive (a 200 MB file never sits in memory);
// "GET /openim/openim/<key>" streams a stored object back. Files live in a
// temporary folder that goes with the service. Hangs off the shared state.
class ObjectStorage : public QObject {
  Q_OBJECT

 public:
  static ObjectStorage& of(ServiceState& state);

  // An upload the service prepared and the form post must match.
  struct Pending {
    QString id;
    QString key;  // "openim/..."
    QString name;  // as the client named it
    QString uploader;
    QString contentType;
    QString policy;  // the form's "policy" field must carry it
    std::int64_t size = 0;
    std::int64_t expires = 0;  // ms
    QString channelID;  // channel uploads only
  };
  struct Stored {
    QString path;
    std::int64_t size = 0;
    QString contentType;
  };

  QHash<QString, Pending> pending;  // by upload ID
  QHash<QString, Stored> objects;   // by key

  // A new pending upload with a fresh ID, key file name and policy.
  Pending& prepare(const QString& keyFolder, const QString& name, std::int64_t size, const QString& contentType,
                   const QString& uploader, std::int64_t expires);
  // Stores an object the service made itself under `key` ("openim/...").
  void put(const QString& key, const QByteArray& bytes, const QString& contentType);
  // The stored file of a key, "" when none.
  QString pathOf(const QString& key) const;

  // The gateway's side door: takes storage requests off the service's port.
  bool take(QTcpSocket* socket, const QByteArray& head);
  // A download that reached the HTTP front instead (a request on a kept
  // connection that began with an API call): the object, or the byte range
  // asked of it, read into memory. Counted with the port's GETs; the
  // hold and cut switch does not reach it.
  std::optional<Reply> answerWhole(const Request& request);

  // Form posts that ended (stored or refused) so far.
  int postsEnded() const { return postsEnded_; }
  // Form posts begun and not yet answered, and the most at once so far.
  int postsRunning() const { return postsRunning_; }
  int postsPeak() const { return postsPeak_; }
  // While on, finished posts wait with their answer until released.
  bool holdAnswers = false;
  int heldAnswers() const;
  // Answers the oldest held post; false when none waits.
  bool releaseOne();

  // Downloads (through either path): GETs per key so far, and how many
  // of them asked for a byte range (answered 206).
  int getsOf(const QString& key) const;
  int partialGetsOf(const QString& key) const;
  // A switch for downloads begun from now on: after `stopGetsAfter` bytes
  // of the body, hold (send nothing more, keep the connection) or cut (drop
  // the connection). Those still held go with the service.
  enum class GetStop { none, hold, cut };
  GetStop stopGets = GetStop::none;
  qint64 stopGetsAfter = 0;
  int heldGets() const;

 private:
  friend class FormPost;
  friend class ObjectSend;
  using QObject::QObject;
  QString fileFor(const QString& key) const;

  ServiceState* state_ = nullptr;
  QTemporaryDir dir_;
  int postsEnded_ = 0;
  int postsRunning_ = 0;
  int postsPeak_ = 0;
  struct Held {
    QPointer<QObject> post;
    std::function<void()> answer;
  };
  QList<Held> held_;
  QHash<QString, int> gets_;
  QHash<QString, int> partialGets_;
  QList<QPointer<QObject>> heldGets_;
};

}  // namespace localservice
