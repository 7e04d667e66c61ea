/*
 * Listens on a free loopback port and cuts what each client sends into requests, answering with
 * the bytes that respond returns. Data goes from readyRead into a buffer kept per socket, and
 * read() takes complete requests off its front, records them and then calls respond. All of it
 * runs from Qt signals, so a test must keep an event loop turning while it waits for an answer.
 * The counters and the request list add up over the server's whole life.
 */
#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A bare HTTP/1.1 server on 127.0.0.1 for tests that need what no real
// service does: garbage, silence, exact statuses, or a look at the raw
// request (header order, body bytes) and at how many connections came.
class RawHttpServer : public QObject {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;  // in the order sent
    QByteArray body;

    // Returns the first match when a header was sent twice. An absent header and an empty one both
    // give an empty value; hasHeader tells them apart.
    QByteArray header(const QByteArray& name) const {
      for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
      }
      return {};
    }
    bool hasHeader(const QByteArray& name) const {
      for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
      }
      return false;
    }
  };

  // The raw bytes to answer with; empty means never answer (a hung server).
  std::function<QByteArray(const Request&)> respond = [](const Request&) { return reply(200, "{}"); };

  RawHttpServer() {
    // Port 0 lets the system pick a free port, so port() and url() mean something only after this
    // call.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections;
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
      }
    });
  }

  quint16 port() const { return server_.serverPort(); }
  QString url(const QString& path = QString()) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
  }

  static QByteArray reply(int status, const QByteArray& body, const QByteArray& type = "application/json") {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
  }

  int connections = 0;
  // Connections the client closed (or aborted).
  int disconnects = 0;
  QList<Request> requests;

 private:
  void read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    for (;;) {
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      // The header block is still incomplete; the bytes stay buffered until the next readyRead.
      if (end < 0) return;
      Request request;
      // Splitting at the line feed leaves a carriage return on each line, which the trimmed()
      // calls below remove.
      const QList<QByteArray> lines = buffer.left(end).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      request.method = first.value(0);
      request.target = first.value(1);
      qsizetype length = 0;
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
      }
      // The body has not fully arrived. Nothing has been removed yet, so the next call parses the
      // headers again. With end at 50 and a length of 10, 64 bytes are needed.
      if (buffer.size() < end + 4 + length) return;
      request.body = buffer.mid(end + 4, length);
      buffer.remove(0, end + 4 + length);
      // Recorded before respond runs, so a request that gets no answer is still listed.
      requests.append(request);
      const QByteArray answer = respond(request);
      if (!answer.isEmpty()) socket->write(answer);
    }
  }

  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffers_;
};
