#include "single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLockFile>
#include <QtEndian>

#include "host_log.h"

namespace {

constexpr char kAck = '\x06';
constexpr qint64 kLengthBytes = 4;

// A launch's message: the length of the body (4 bytes, big-endian), then
// the arguments as a JSON array of texts.
QByteArray encodeMessage(const QStringList& arguments) {
  const QByteArray body = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  QByteArray message(kLengthBytes, Qt::Uninitialized);
  qToBigEndian<quint32>(quint32(body.size()), message.data());
  return message + body;
}

QStringList decodeArguments(const QByteArray& body) {
  QStringList arguments;
  const QJsonDocument document = QJsonDocument::fromJson(body);
  for (const QJsonValue& value : document.array()) {
    if (value.isString()) arguments << value.toString();
  }
  return arguments;
}

}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent) : QObject(parent), name_(std::move(serverName)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance() { server_.close(); }

QString SingleInstance::serverName(const QString& scheme) {
  // The scheme comes from a build setting: keep only what is safe in a file name.
  QString safeScheme;
  for (QChar c : scheme) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'+' || c == u'-' || c == u'.';
    safeScheme += plain ? c : QChar(u'_');
  }
  const QString name = QStringLiteral("pavlor-%1-%2").arg(QString::number(::getuid()), safeScheme);
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(name);
  return name;
}

bool SingleInstance::sendToPrimary(const QStringList& arguments) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(kTimeoutMs)) return false;
  QByteArray message = encodeMessage(arguments);
  if (message.size() - kLengthBytes > kMaxMessageBytes) {
    // Still a launch: the running window comes forward, the links are dropped.
    qCWarning(lcHost) << "launch arguments too long to hand over";
    message = encodeMessage({});
  }
  socket.write(message);
  if (!socket.waitForBytesWritten(kTimeoutMs)) return false;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(kTimeoutMs)) return false;
  }
  char ack = 0;
  return socket.getChar(&ack) && ack == kAck;
}

QString SingleInstance::lockPath() const {
  const QString path = QFileInfo(name_).isAbsolute() ? name_ : QDir(QDir::tempPath()).filePath(name_);
  return path + QStringLiteral(".lock");
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments) {
  // Listening replaces whatever socket is there, so asking and listening
  // happen under one lock: a launch never takes the socket from a first
  // launch that began listening after it asked. A lock left by a dead
  // launch is broken by QLockFile.
  QLockFile turn(lockPath());
  if (!turn.tryLock(kTimeoutMs)) qCWarning(lcHost) << "single-instance lock busy; going on without it";
  if (sendToPrimary(arguments)) return Role::Handed;
  return listen() ? Role::First : Role::Alone;
}

bool SingleInstance::listen() {
  if (server_.listen(name_)) return true;
  if (server_.serverError() == QAbstractSocket::AddressInUseError) {
    QLocalServer::removeServer(name_);
    if (server_.listen(name_)) return true;
  }
  qCWarning(lcHost).noquote() << "single-instance socket unavailable:" << server_.errorString();
  return false;
}

void SingleInstance::onNewConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() < kLengthBytes) return;
      char head[kLengthBytes];
      socket->peek(head, kLengthBytes);
      const qint64 length = qFromBigEndian<quint32>(head);
      if (length > kMaxMessageBytes) {
        socket->abort();
        return;
      }
      if (socket->bytesAvailable() < kLengthBytes + length) return;
      socket->skip(kLengthBytes);
      const QStringList arguments = decodeArguments(socket->read(length));
      socket->putChar(kAck);
      socket->flush();
      socket->disconnectFromServer();
      emit received(arguments);
    });
  }
}
