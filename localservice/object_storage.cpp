/*
 * Keeps uploaded objects on disk and speaks enough of S3's HTTP to receive and serve them.
 * prepare() enters an upload in `pending`; a form post must then name its key and policy, and once
 * the file is complete it is entered in `objects`, where downloads look. take() reads a request
 * head and hands the socket to a FormPost or an ObjectSend, which owns it from then on and deletes
 * itself when the connection closes. answerWhole() serves the same objects for requests already
 * parsed elsewhere. Both paths update the download counters kept in the storage.
 */
#include "object_storage.h"

#include <algorithm>
#include <optional>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

namespace localservice {

namespace {

// The head of a request taken off the port: request line and headers.
struct Head {
  QByteArray method;
  QString path;
  QHash<QByteArray, QByteArray> headers;  // names lower-cased
  qsizetype length = 0;                   // of the head, with its blank line
};

Head parseHead(const QByteArray& head) {
  Head h;
  // Splitting on the line feed leaves a carriage return at the end of the lines, which trimmed()
  // removes. value() gives an empty item for a missing one, so a short request line yields an
  // empty method or path.
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  h.method = first.value(0).toUpper();
  // Drops the query and decodes percent signs: "/openim/a%20b?x=1" becomes "/openim/a b".
  h.path = QUrl::fromEncoded(first.value(1)).path();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon <= 0) continue;
    // A header that appears twice keeps its last value.
    h.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  // The head arrives without the blank line that ends it; the 4 bytes of "\r\n\r\n" are added so
  // that reading this many bytes leaves the socket at the body.
  h.length = head.size() + 4;
  return h;
}

QByteArray s3Error(const QByteArray& code, const QByteArray& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
         "</Message></Error>";
}

// Announces that the connection closes, so callers must disconnect after writing it.
QByteArray response(int status, const QByteArray& reason, const QByteArray& body,
                    const QByteArray& type = "application/xml") {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
  if (!body.isEmpty()) out += "Content-Type: " + type + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

// A text field larger than this is refused: the policy fields are short.
constexpr qsizetype kMaxField = 64 * 1024;
// Limits how much is buffered while the blank line that ends a part's headers has not turned up.
constexpr qsizetype kMaxPartHead = 16 * 1024;
// How much of an object is queued on the socket at a time.
constexpr qint64 kSendChunk = 256 * 1024;

QByteArray dispositionParam(const QByteArray& headers, const QByteArray& name) {
  for (const QByteArray& line : headers.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || line.left(colon).trimmed().toLower() != "content-disposition") continue;
    for (const QByteArray& raw : line.mid(colon + 1).split(';')) {
      const QByteArray param = raw.trimmed();
      // Matching at the start of the parameter keeps filename= from being taken for name=.
      if (!param.startsWith(name + '=')) continue;
      QByteArray value = param.mid(name.size() + 1);
      if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
      return value;
    }
  }
  return QByteArray();
}

// Tells an empty filename="" from a missing one, which dispositionParam() cannot, as it returns an
// empty value for both.
bool hasParam(const QByteArray& headers, const QByteArray& name) {
  for (const QByteArray& raw : headers.split(';')) {
    if (raw.trimmed().startsWith(name + '=')) return true;
  }
  return false;
}

}  // namespace

// One multipart form post, read as it arrives: text fields are kept, the
// file part goes straight to disk.
class FormPost : public QObject {
 public:
  FormPost(ObjectStorage& storage, QTcpSocket* socket, const Head& head) : QObject(&storage), storage_(storage), socket_(socket) {
    // The socket now lives and dies with this object.
    socket->setParent(this);
    storage_.postsRunning_ += 1;
    storage_.postsPeak_ = std::max(storage_.postsPeak_, storage_.postsRunning_);
    // Throws away the head, which was parsed from a copy and is still waiting in the socket.
    socket->read(head.length);
    // A missing header becomes -1, which is answered with 411 below.
    remaining_ = head.headers.value("content-length", "-1").toLongLong();
    const QByteArray type = head.headers.value("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (at >= 0) {
      QByteArray boundary = type.mid(at + 9);
      const qsizetype end = boundary.indexOf(';');
      if (end >= 0) boundary.truncate(end);
      boundary = boundary.trimmed();
      if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2) {
        boundary = boundary.mid(1, boundary.size() - 2);
      }
      // The line break belongs to the delimiter, so the one before a boundary is not taken for
      // file content. An empty boundary leaves just these 4 bytes, which is why a size of 4 or
      // less is refused below.
      delimiter_ = "\r\n--" + boundary;
    }
    // The first delimiter has no line break before it; one is put in front.
    buffer_ = "\r\n";
    // Connected before any refusal, because gone() is what deletes this object after the answer.
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { gone(); });
    if (remaining_ < 0) {
      refuse(411, "Length Required", "MissingContentLength", "You must provide the Content-Length HTTP header.");
    } else if (delimiter_.size() <= 4) {
      refuse(400, "Bad Request", "MalformedPOSTRequest", "The body of your POST request is not well-formed multipart/form-data.");
    } else {
      // Body bytes may have come in together with the head, and readyRead need not fire again for
      // them.
      read();
    }
  }

 private:
  // A form runs from Preamble to AfterDelimiter, then through PartHead and Field or File back to
  // AfterDelimiter, until the closing delimiter leads to Done. Ended means that an answer was
  // chosen or the client left.
  enum class State { Preamble, AfterDelimiter, PartHead, Field, File, Done, Ended };

  void read() {
    if (state_ == State::Ended) return;
    const QByteArray bytes = socket_->readAll();
    remaining_ -= bytes.size();
    buffer_ += bytes;
    while (state_ != State::Ended && step()) {
    }
    // The closing delimiter alone is not enough: the answer waits until the announced
    // Content-Length has arrived, including whatever follows the last delimiter.
    if (state_ == State::Done && remaining_ <= 0) finish();
  }

  // Advances over what the buffer holds; false when it needs more bytes.
  bool step() {
    switch (state_) {
      case State::Preamble: {
        const qsizetype at = buffer_.indexOf(delimiter_);
        if (at < 0) {
          keepTail();
          return false;
        }
        buffer_.remove(0, at + delimiter_.size());
        state_ = State::AfterDelimiter;
        return true;
      }
      case State::AfterDelimiter: {
        // The two bytes after a delimiter decide what follows: "--" closes the form, a line break
        // starts another part.
        if (buffer_.size() < 2) return false;
        if (buffer_.startsWith("--")) {
          buffer_.clear();
          state_ = State::Done;
          return false;
        }
        if (!buffer_.startsWith("\r\n")) return malformed();
        buffer_.remove(0, 2);
        state_ = State::PartHead;
        return true;
      }
      case State::PartHead: {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) return buffer_.size() > kMaxPartHead ? malformed() : false;
        const QByteArray headers = buffer_.left(end);
        buffer_.remove(0, end + 4);
        fieldName_ = QString::fromUtf8(dispositionParam(headers, "name"));
        field_.clear();
        QByteArray disposition;
        for (const QByteArray& line : headers.split('\n')) {
          if (line.trimmed().toLower().startsWith("content-disposition")) disposition = line;
        }
        // A filename marks the file part. The key and policy fields must have come before it,
        // since openFile() looks them up at this point.
        if (hasParam(disposition, "filename")) return openFile();
        state_ = State::Field;
        return true;
      }
      case State::Field:
      case State::File: {
        const qsizetype at = buffer_.indexOf(delimiter_);
        // The end of the buffer may be the start of a delimiter, so one byte less than its length
        // is held back. With a 7-byte delimiter and 100 bytes buffered, 94 are passed on and 6
        // wait for the next read.
        const qsizetype usable = at >= 0 ? at : std::max<qsizetype>(0, buffer_.size() - (delimiter_.size() - 1));
        // On false the post has been refused and the buffer cleared, so nothing more may be cut
        // from it.
        if (!take(buffer_.left(usable))) return false;
        buffer_.remove(0, usable);
        if (at < 0) return false;
        buffer_.remove(0, delimiter_.size());
        if (state_ == State::Field) {
          fields_.insert(fieldName_, QString::fromUtf8(field_));
        } else {
          file_.close();
          fileDone_ = true;
        }
        state_ = State::AfterDelimiter;
        return true;
      }
      case State::Done:
      case State::Ended:
        return false;
    }
    return false;
  }

  bool take(const QByteArray& bytes) {
    if (bytes.isEmpty()) return true;
    if (state_ == State::Field) {
      field_ += bytes;
      if (field_.size() > kMaxField) return malformed();
      return true;
    }
    written_ += bytes.size();
    // Checked before writing, so the part file never grows past the prepared size: with 10 bytes
    // prepared, the tenth is accepted and the eleventh refused.
    if (written_ > pending_.size) {
      refuse(400, "Bad Request", "EntityTooLarge", "Your proposed upload exceeds the maximum allowed object size.");
      return false;
    }
    // A short write, as on a full disk, counts as a failure.
    if (file_.write(bytes) != bytes.size()) {
      refuse(500, "Internal Server Error", "InternalError", "The file could not be written.");
      return false;
    }
    return true;
  }

  // The fields before the file must name a prepared upload and its policy.
  bool openFile() {
    const QString key = fields_.value(QStringLiteral("key"));
    const QString policy = fields_.value(QStringLiteral("policy"));
    const std::int64_t now = storage_.state_->nowMs();
    // Searched one by one because `pending` is keyed by upload ID, while the form brings only the
    // object key.
    for (const ObjectStorage::Pending& p : std::as_const(storage_.pending)) {
      if (p.key == key && !key.isEmpty()) {
        if (p.policy != policy) break;
        // An upload whose expiry equals the current time is still accepted.
        if (p.expires < now) {
          refuse(403, "Forbidden", "AccessDenied", "Invalid according to Policy: Policy expired.");
          return false;
        }
        // A copy, so the post does not depend on the entry staying in place while the file comes
        // in over several reads.
        pending_ = p;
        break;
      }
    }
    if (pending_.key.isEmpty()) {
      refuse(403, "Forbidden", "AccessDenied", "Invalid according to Policy: Policy Condition failed.");
      return false;
    }
    // Written under a temporary name until finish() renames it, so a download cannot open a
    // half-received file.
    file_.setFileName(storage_.fileFor(key) + QStringLiteral(".part"));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      refuse(500, "Internal Server Error", "InternalError", "The file could not be written.");
      return false;
    }
    state_ = State::File;
    return true;
  }

  void finish() {
    if (!fileDone_) {
      refuse(400, "Bad Request", "MalformedPOSTRequest", "The body of your POST request has no file.");
      return;
    }
    const QString path = storage_.fileFor(pending_.key);
    // QFile::rename does not replace an existing file, so an earlier upload to the same key has to
    // go first.
    QFile::remove(path);
    if (!QFile::rename(file_.fileName(), path)) {
      refuse(500, "Internal Server Error", "InternalError", "The file could not be stored.");
      return;
    }
    // Entered only after the rename worked. From here on downloads find the object, and the
    // completion calls compare the size counted here.
    storage_.objects.insert(pending_.key, ObjectStorage::Stored{path, written_, pending_.contentType});
    end(response(200, "OK", QByteArray()));
  }

  bool malformed() {
    refuse(400, "Bad Request", "MalformedPOSTRequest", "The body of your POST request is not well-formed multipart/form-data.");
    return false;
  }

  void refuse(int status, const QByteArray& reason, const QByteArray& code, const QByteArray& message) {
    if (file_.isOpen()) file_.close();
    // The file has a name only once openFile() has accepted the fields, so earlier refusals have
    // nothing to remove.
    if (!file_.fileName().isEmpty() && !fileDone_) file_.remove();
    end(response(status, reason, s3Error(code, message)));
  }

  void end(const QByteArray& answer) {
    // The first outcome stands; a later one is dropped.
    if (state_ == State::Ended) return;
    state_ = State::Ended;
    buffer_.clear();
    if (storage_.holdAnswers) {
      // The lambda uses this object, so the QPointer beside it lets releaseOne() see whether the
      // object still exists before calling it.
      storage_.held_.append({QPointer<QObject>(this), [this, answer] { answer_(answer); }});
      return;
    }
    answer_(answer);
  }

  void answer_(const QByteArray& answer) {
    // answered_ makes the post leave postsRunning_ exactly once, whether through an answer or
    // through gone().
    if (answered_) return;
    answered_ = true;
    ++storage_.postsEnded_;
    storage_.postsRunning_ -= 1;
    socket_->write(answer);
    // Closes only after the queued answer has been sent.
    socket_->disconnectFromHost();
  }

  void gone() {
    if (state_ != State::Ended) {
      // Cut off mid-post: nothing is stored.
      state_ = State::Ended;
      ++storage_.postsEnded_;
      storage_.postsRunning_ -= 1;
      answered_ = true;
      if (file_.isOpen()) file_.close();
      // Applies to a fully received part file too, if the connection is lost before finish() has
      // renamed it.
      if (!file_.fileName().isEmpty()) file_.remove();
    } else if (!answered_) {
      // Gone while its answer was held.
      answered_ = true;
      ++storage_.postsEnded_;
      storage_.postsRunning_ -= 1;
    }
    // Deferred because this runs inside a signal of the socket, which is a child of this object.
    deleteLater();
  }

  void keepTail() {
    // Keeps the longest piece that could still begin a delimiter; the rest of the preamble is
    // dropped.
    const qsizetype keep = delimiter_.size() - 1;
    if (buffer_.size() > keep) buffer_.remove(0, buffer_.size() - keep);
  }

  ObjectStorage& storage_;
  QTcpSocket* socket_;
  // Body bytes still to come according to Content-Length.
  qint64 remaining_ = 0;
  QByteArray delimiter_;
  QByteArray buffer_;
  State state_ = State::Preamble;
  bool answered_ = false;
  QString fieldName_;
  QByteArray field_;
  QHash<QString, QString> fields_;
  // An empty key means that no prepared upload has been matched.
  ObjectStorage::Pending pending_;
  QFile file_;
  qint64 written_ = 0;
  bool fileDone_ = false;
};

namespace {

// The span a "Range: bytes=..." header asks of an object of `size` bytes:
// first and last byte. None for a header that is absent or not one plain
// byte range (the whole object is sent, as S3 does); an empty span (first
// beyond last) when the range cannot be satisfied.
struct Span {
  // The defaults already form an empty span, as 0 lies beyond -1.
  qint64 first = 0;
  qint64 last = -1;
  bool satisfiable() const { return first <= last; }
};

// For 1000 bytes, "bytes=200-299" gives 200 to 299, "bytes=200-" gives 200 to 999 and "bytes=-100"
// gives 900 to 999.
std::optional<Span> rangeOf(const QByteArray& header, qint64 size) {
  const QByteArray value = header.trimmed();
  if (!value.startsWith("bytes=") || value.contains(',')) return std::nullopt;
  const QByteArray bounds = value.mid(6).trimmed();
  const qsizetype dash = bounds.indexOf('-');
  if (dash < 0) return std::nullopt;
  const QByteArray from = bounds.left(dash).trimmed();
  const QByteArray to = bounds.mid(dash + 1).trimmed();
  bool okFrom = true;
  bool okTo = true;
  if (from.isEmpty()) {
    // The last n bytes.
    const qint64 n = to.toLongLong(&okTo);
    if (!okTo || n < 0) return std::nullopt;
    if (n == 0 || size == 0) return Span{0, -1};
    // A suffix longer than the object gives all of it.
    return Span{std::max<qint64>(0, size - n), size - 1};
  }
  const qint64 first = from.toLongLong(&okFrom);
  const qint64 last = to.isEmpty() ? size - 1 : to.toLongLong(&okTo);
  if (!okFrom || !okTo || first < 0) return std::nullopt;
  // Must come before the next test. For "bytes=1000-" on 1000 bytes the open end becomes 999,
  // which is less than first, and the request would pass for malformed and get the whole object
  // instead of a 416.
  if (first >= size) return Span{0, -1};
  if (last < first) return std::nullopt;
  // An end past the object is cut back: 900-2000 of 1000 bytes becomes 900 to 999.
  return Span{first, std::min(last, size - 1)};
}

}  // namespace

// One stored object, or the asked span of it, sent back a chunk at a time
// as the socket drains.
class ObjectSend : public QObject {
 public:
  // `stored` points into `objects` and is used only during construction; later chunks come from
  // the file opened here.
  ObjectSend(ObjectStorage& storage, QTcpSocket* socket, const Head& head, const QString& key,
             const ObjectStorage::Stored* stored)
      : QObject(&storage), socket_(socket) {
    socket->setParent(this);
    socket->read(head.length);
    // Connected first, so that the early returns below also end in deletion once the socket
    // closes.
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
    const bool get = head.method == "GET";
    // Counted before the lookup result is checked, so requests for unknown keys count too, while
    // HEAD requests do not.
    if (get) storage.gets_[key] += 1;
    if (stored) file_.setFileName(stored->path);
    if (!stored || !file_.open(QIODevice::ReadOnly)) {
      socket->write(response(404, "Not Found", s3Error("NoSuchKey", "The specified key does not exist.")));
      socket->disconnectFromHost();
      return;
    }
    const qint64 size = file_.size();
    const QByteArray type =
        stored->contentType.isEmpty() ? QByteArray("application/octet-stream") : stored->contentType.toUtf8();
    const std::optional<Span> span = rangeOf(head.headers.value("range"), size);
    if (span && !span->satisfiable()) {
      const QByteArray body = s3Error("InvalidRange", "The requested range is not satisfiable");
      // Written out by hand because response() has no place for the Content-Range header, which
      // tells the client the full size.
      socket->write("HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Type: application/xml\r\nContent-Range: bytes */" +
                    QByteArray::number(size) + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
      socket->disconnectFromHost();
      return;
    }
    QByteArray out;
    if (span) {
      if (get) storage.partialGets_[key] += 1;
      out = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(span->first) + '-' +
            QByteArray::number(span->last) + '/' + QByteArray::number(size) + "\r\n";
      file_.seek(span->first);
      // Both ends are included, so 200 to 299 makes 100 bytes.
      left_ = span->last - span->first + 1;
    } else {
      out = "HTTP/1.1 200 OK\r\n";
      left_ = size;
    }
    out += "Content-Type: " + type + "\r\nAccept-Ranges: bytes\r\nContent-Length: " + QByteArray::number(left_) +
           "\r\nConnection: close\r\n\r\n";
    socket->write(out);
    // HEAD gets the same headers, with the length a GET would have, and no body.
    if (!get) {
      socket->disconnectFromHost();
      return;
    }
    // Copied at the start, so a later change of the setting affects new downloads only.
    stop_ = storage.stopGets;
    stopAfter_ = storage.stopGetsAfter;
    storage_ = &storage;
    // The first pump() fills the queue; after that, each time the socket has written some bytes,
    // it is topped up again.
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
    pump();
  }

  bool held() const { return held_; }

 private:
  void pump() {
    if (held_ || cut_) return;
    // Reads on only while less than 256 KiB is queued, so under 512 KiB waits in memory however
    // large the object is.
    while (socket_->bytesToWrite() < kSendChunk && left_ > 0) {
      qint64 want = std::min(kSendChunk, left_);
      // Ends the last chunk exactly at the limit: with a stop after 300 KiB, a chunk of 256 KiB is
      // followed by one of 44 KiB.
      if (stop_ != ObjectStorage::GetStop::none) want = std::min(want, stopAfter_ - sent_);
      if (want <= 0) break;
      const QByteArray chunk = file_.read(want);
      if (chunk.isEmpty()) break;
      socket_->write(chunk);
      sent_ += chunk.size();
      left_ -= chunk.size();
    }
    // An object that is finished by the time the limit is reached is not stopped and closes
    // normally.
    if (left_ > 0 && stop_ != ObjectStorage::GetStop::none && sent_ >= stopAfter_) {
      if (stop_ == ObjectStorage::GetStop::hold) {
        // Says nothing more and keeps the connection: a stalled server.
        held_ = true;
        storage_->heldGets_.append(QPointer<QObject>(this));
      } else if (socket_->bytesToWrite() == 0) {
        cut_ = true;
        socket_->abort();
      }
      return;
    }
    // Having read the last byte is not enough; the connection closes once the queue is empty as
    // well.
    if (left_ <= 0 && socket_->bytesToWrite() == 0) socket_->disconnectFromHost();
  }

  QTcpSocket* socket_;
  QFile file_;
  ObjectStorage* storage_ = nullptr;
  qint64 left_ = 0;
  // Counts file bytes without the response head, so stopAfter_ is measured in body bytes.
  qint64 sent_ = 0;
  ObjectStorage::GetStop stop_ = ObjectStorage::GetStop::none;
  qint64 stopAfter_ = 0;
  bool held_ = false;
  bool cut_ = false;
};

// value() gives 0 for a key never asked for and adds no entry.
int ObjectStorage::getsOf(const QString& key) const { return gets_.value(key); }

int ObjectStorage::partialGetsOf(const QString& key) const { return partialGets_.value(key); }

int ObjectStorage::heldGets() const {
  int n = 0;
  // The pointer turns null when its download is deleted, so only those still connected are
  // counted.
  for (const QPointer<QObject>& get : heldGets_) n += get ? 1 : 0;
  return n;
}

int ObjectStorage::heldAnswers() const {
  int n = 0;
  for (const Held& h : held_) n += h.post ? 1 : 0;
  return n;
}

// Answers the oldest held post that still exists, dropping entries whose client has gone, and
// returns false when none is left. It calls the stored answer directly, past the check of
// holdAnswers in end(), so the answer is not held again.
bool ObjectStorage::releaseOne() {
  while (!held_.isEmpty()) {
    const Held next = held_.takeFirst();
    if (!next.post) continue;
    next.answer();
    return true;
  }
  return false;
}

ObjectStorage& ObjectStorage::of(ServiceState& state) {
  // One storage per state, found again as its direct child; the state owns and deletes it.
  if (auto* found = state.findChild<ObjectStorage*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  auto* storage = new ObjectStorage(&state);
  storage->state_ = &state;
  return *storage;
}

ObjectStorage::Pending& ObjectStorage::prepare(const QString& keyFolder, const QString& name, std::int64_t size,
                                               const QString& contentType, const QString& uploader,
                                               std::int64_t expires) {
  const QString base = name.section(QLatin1Char('/'), -1);
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  // Only the last extension is kept, with its dot: "u1/a.tar.gz" gives ".gz", and a name without a
  // dot gives none.
  const QString ext = dot >= 0 ? base.mid(dot) : QString();
  auto hex = [] {
    QByteArray raw(16, Qt::Uninitialized);
    // Four 32-bit numbers fill the 16 bytes, which makes 32 hex digits.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(raw.data()), 4);
    return QString::fromLatin1(raw.toHex());
  };
  Pending p;
  p.key = keyFolder + QLatin1Char('/') + hex() + ext;
  p.name = name;
  p.size = size;
  p.contentType = contentType;
  p.uploader = uploader;
  p.expires = expires;
  // The policy is a random token, not a real policy document. The form must return it unchanged,
  // and as the nonce it also makes the upload ID differ between equal requests.
  p.policy = hex();
  const QByteArray meta = QByteArray::fromStdString(
      Json({{"key", p.key.toStdString()}, {"size", size}, {"name", name.toStdString()}, {"nonce", p.policy.toStdString()}})
          .dump());
  p.id = QString::fromLatin1(meta.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
  // Returns the entry inside `pending`, so a caller can still fill in fields such as channelID.
  return *pending.insert(p.id, p);
}

QString ObjectStorage::pathOf(const QString& key) const { return objects.value(key).path; }

void ObjectStorage::put(const QString& key, const QByteArray& bytes, const QString& contentType) {
  const QString path = fileFor(key);
  QFile file(path);
  // On failure this returns without a word and enters nothing in `objects`.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return;
  objects.insert(key, Stored{path, bytes.size(), contentType});
}

QString ObjectStorage::fileFor(const QString& key) const {
  // Hashing turns a key with slashes into one flat name of 40 hex digits, so no subfolders are
  // needed and no part of the key acts as a path.
  return dir_.filePath(QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()));
}

// True means the socket has been taken over and the caller must leave it alone. False means
// nothing was read from it, so the caller can still handle the request.
bool ObjectStorage::take(QTcpSocket* socket, const QByteArray& head) {
  const Head h = parseHead(head);
  if (h.method == "POST" && (h.path == QLatin1String("/openim") || h.path == QLatin1String("/openim/"))) {
    new FormPost(*this, socket, h);
    return true;
  }
  if ((h.method == "GET" || h.method == "HEAD") && h.path.startsWith(QLatin1String("/openim/"))) {
    const QString key = h.path.mid(QStringLiteral("/openim/").size());
    const auto it = objects.constFind(key);
    // A missing object is passed as null, and ObjectSend answers it with 404.
    new ObjectSend(*this, socket, h, key, it == objects.constEnd() ? nullptr : &*it);
    return true;
  }
  return false;
}

// Returns nothing for requests that are not storage downloads, so the caller can go on to other
// handlers. The body is read in one piece, and the stop settings for downloads do not apply here.
std::optional<Reply> ObjectStorage::answerWhole(const Request& request) {
  if ((request.method != "GET" && request.method != "HEAD") || !request.path.startsWith(QLatin1String("/openim/"))) {
    return std::nullopt;
  }
  const QString key = request.path.mid(QStringLiteral("/openim/").size());
  const bool get = request.method == "GET";
  if (get) gets_[key] += 1;
  const auto it = objects.constFind(key);
  QFile file(it == objects.constEnd() ? QString() : it->path);
  if (it == objects.constEnd() || !file.open(QIODevice::ReadOnly)) {
    Reply missing = Reply::text(404, s3Error("NoSuchKey", "The specified key does not exist."));
    missing.contentType = "application/xml";
    return missing;
  }
  const qint64 size = file.size();
  // The same answers as a download through the storage port: a player that
  // seeks asks for byte ranges on whichever path its connection took.
  const std::optional<Span> span = rangeOf(request.header("range"), size);
  if (span && !span->satisfiable()) {
    Reply refused = Reply::text(416, s3Error("InvalidRange", "The requested range is not satisfiable"));
    refused.contentType = "application/xml";
    refused.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
    return refused;
  }
  Reply reply;
  reply.contentType = it->contentType.isEmpty() ? QByteArray("application/octet-stream") : it->contentType.toUtf8();
  reply.headers.emplaceBack("Accept-Ranges", "bytes");
  qint64 length = size;
  if (span) {
    if (get) partialGets_[key] += 1;
    reply.status = 206;
    reply.headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(span->first) + '-' +
                                                   QByteArray::number(span->last) + '/' + QByteArray::number(size));
    // Moves to the first byte asked for, so that the read below returns just the span.
    file.seek(span->first);
    length = span->last - span->first + 1;
  }
  // A HEAD reply keeps the headers and leaves the body empty.
  if (get) reply.body = file.read(length);
  return reply;
}

}  // namespace localservice
