// Voice notes: recording the default input through Qt Multimedia with the
// video module's AAC encoder, and playing notes with Qt's media player.

#include <chrono>
#include <cmath>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include "engine/private_folder.h"
#include "qv_media_export.h"
#include "qv_video.h"

namespace {

using engine::EncodableValue;

constexpr int kSampleRate = 16000;
constexpr int kBitRate = 24000;
constexpr qint64 kPieceUs = 40000;
constexpr int kTailMs = 2000;

// Hands `call` to the UI thread; dropped when the application is gone.
template <typename Call>
void toUiThread(Call call) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
  }
}

// The encoder of every recording, one job after another: a recording's
// samples arrive in order, and an abandoned file is closed before the next
// one starts. Lives as long as the process.
QThreadPool& encoderThread() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

qint64 steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A file in the private folder named `prefix` + a fresh UUID + `suffix`;
// "" when there is no folder.
QString privateFile(const QString& prefix, const QString& suffix) {
  const QString folder = engine::PrivateFolder::shared().path();
  if (folder.isEmpty()) return {};
  return QDir(folder).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix);
}

// What the encoder thread keeps of one recording.
struct Encoding {
  QString path;
  qv_video::VoiceWriter* writer = nullptr;
};

// One recording: the input on the UI thread, its samples encoded on the
// encoder thread.
//
// Sound reaches the program some time after it was heard: the sound server
// hands it over in pieces, a few tenths of a second late. So a recording
// that stops keeps listening until it holds as much sound as it lasted,
// for at most kTailMs, and keeps no more than that.
class Recording : public QObject {
 public:
  Recording(std::unique_ptr<QAudioSource> source, QIODevice* input, QString path)
      : source_(std::move(source)), input_(input), encoding_(std::make_shared<Encoding>()), startedMs_(steadyMs()) {
    encoding_->path = std::move(path);
    reading_ = connect(input_, &QIODevice::readyRead, this, [this] { capture(); });
  }
  ~Recording() override {
    disconnect(reading_);
    if (source_) source_->stop();
  }

  const QString& path() const { return encoding_->path; }

  // Opens the file, then `done(opened)` on the UI thread.
  void open(std::function<void(bool)> done) {
    encoderThread().start([encoding = encoding_, done = std::move(done)]() mutable {
      encoding->writer = qv_video::voiceOpen(encoding->path, kSampleRate, kBitRate);
      if (encoding->writer == nullptr) QFile::remove(encoding->path);
      toUiThread([done = std::move(done), opened = encoding->writer != nullptr] { done(opened); });
    });
  }

  // Takes the sound still on its way, stops the input and completes the
  // file; then `done(complete)` on the UI thread. An incomplete file is
  // removed.
  void finish(std::function<void(bool)> done) {
    finished_ = std::move(done);
    wantedBytes_ = (steadyMs() - startedMs_) * kSampleRate / 1000 * 2;
    capture();
    if (!finished_) return;  // it held enough already
    tail_.setSingleShot(true);
    // Whatever came by then is the note.
    connect(&tail_, &QTimer::timeout, this, [this] { complete(); });
    tail_.start(kTailMs);
  }

  // Stops the input and removes the file.
  void abandon() {
    stopInput();
    encoderThread().start([encoding = encoding_] {
      qv_video::voiceClose(std::exchange(encoding->writer, nullptr));
      QFile::remove(encoding->path);
    });
  }

 private:
  void capture() {
    if (!input_) return;
    QByteArray pcm = input_->readAll();
    if (finished_ && capturedBytes_ + pcm.size() >= wantedBytes_) {
      pcm.truncate(std::max<qint64>(0, wantedBytes_ - capturedBytes_));
      write(std::move(pcm));
      complete();
      return;
    }
    write(std::move(pcm));
  }

  void write(QByteArray pcm) {
    if (pcm.isEmpty()) return;
    capturedBytes_ += pcm.size();
    encoderThread().start([encoding = encoding_, pcm = std::move(pcm)] {
      if (encoding->writer != nullptr && !qv_video::voiceWrite(encoding->writer, pcm)) {
        // Samples lost on the way would leave a hole in the note: it fails whole.
        qv_video::voiceClose(std::exchange(encoding->writer, nullptr));
      }
    });
  }

  void complete() {
    if (!finished_) return;

    tail_.stop();
    stopInput();
    encoderThread().start([encoding = encoding_, done = std::exchange(finished_, nullptr)]() mutable {
      const bool complete = qv_video::voiceClose(std::exchange(encoding->writer, nullptr));
      if (!complete) QFile::remove(encoding->path);
      toUiThread([done = std::move(done), complete] { done(complete); });
    });
  }

  void stopInput() {
    if (!source_) return;
    disconnect(reading_);
    source_->stop();
    source_.reset();
    input_ = nullptr;
  }

  std::unique_ptr<QAudioSource> source_;
  QPointer<QIODevice> input_;
  std::shared_ptr<Encoding> encoding_;
  QMetaObject::Connection reading_;
  const qint64 startedMs_;
  qint64 capturedBytes_ = 0;
  qint64 wantedBytes_ = 0;
  std::function<void(bool)> finished_;  // set while the tail is taken
  QTimer tail_;
};

// One playback. The output outlives the player that plays into it.
struct Playback {
  std::unique_ptr<QAudioOutput> output;
  std::unique_ptr<QMediaPlayer> player;  // none for a local name that is no file
  QString copy;                          // the "qv-play-" file of bytes, removed at the end or with the playback
  bool ended = false;
  bool failed = false;
  double rate = 1.0;
  bool rateTaken = false;
};

// The voice state of the process. A child of the application object, so
// its players and input end before the application does.
class Voice : public QObject {
 public:
  using QObject::QObject;
  ~Voice() override { dropPlayback(); }

  std::unique_ptr<Recording> recording;
  quint64 recordingId = 0;  // which recording `recording` is
  qint64 recordStarted = 0;
  std::function<qint64()> clock;
  std::unique_ptr<Playback> playback;
  // Counts plays and stops: bytes written after a later play or stop was
  // asked for are not played.
  quint64 turn = 0;

  qint64 now() const { return clock ? clock() : steadyMs(); }

  void dropPlayback() {
    if (!playback) return;
    std::unique_ptr<Playback> ending = std::move(playback);
    if (ending->player) ending->player->stop();
    ending->player.reset();
    if (!ending->copy.isEmpty()) QFile::remove(ending->copy);
  }
};

Voice& voice() {
  static QPointer<Voice> instance;
  if (!instance) instance = new Voice(QCoreApplication::instance());
  return *instance;
}

void answerMic(const engine::SharedMethodResult& result) { result->error("mic", "麦克风没有打开"); }

// Qt 6.4 leaves a rate set before the media is loaded unapplied; it is set
// again once the media is there.
void takeRate(Playback& p) {
  if (p.rateTaken || !p.player || p.ended) return;
  p.rateTaken = true;
  if (p.rate == 1.0) return;
  p.player->setPlaybackRate(1.0);
  p.player->setPlaybackRate(p.rate);
}

// Starts playing `source`; `copy` is the file to remove when it ends.
void startPlayback(const QUrl& source, const QString& copy) {
  Voice& v = voice();
  auto p = std::make_unique<Playback>();
  p->copy = copy;
  p->output = std::make_unique<QAudioOutput>();
  p->player = std::make_unique<QMediaPlayer>();
  p->player->setAudioOutput(p->output.get());
  Playback* raw = p.get();
  QMediaPlayer* player = p->player.get();
  QObject::connect(player, &QMediaPlayer::errorOccurred, player, [raw](QMediaPlayer::Error error, const QString&) {
    if (error != QMediaPlayer::NoError) raw->failed = true;
  });
  QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, [raw](QMediaPlayer::MediaStatus status) {
    switch (status) {
      case QMediaPlayer::InvalidMedia:
        raw->failed = true;
        break;
      case QMediaPlayer::EndOfMedia:
        // It stays at its end, paused: a resume does not start it over, so
        // a copy of bytes has done its work.
        raw->ended = true;
        if (!raw->copy.isEmpty()) QFile::remove(std::exchange(raw->copy, QString()));
        break;
      case QMediaPlayer::LoadedMedia:
      case QMediaPlayer::BufferedMedia:
        takeRate(*raw);
        break;
      default:
        break;
    }
  });
  v.playback = std::move(p);
  player->setSource(source);
  player->play();
}

// The web address of `text`, or none when it is no HTTP(S) address.
std::optional<QUrl> webAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return std::nullopt;
  return url;
}

}  // namespace

void QVMediaExport::useMediaBackend() {
  // Set before the first player; FFmpeg's backend in Qt 6.4 is a preview.
  qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

void QVMediaExport::setRecordClock(std::function<qint64()> monotonicMs) { voice().clock = std::move(monotonicMs); }

void QVMediaExport::startRecording(engine::SharedMethodResult result) {
  Voice& v = voice();
  if (v.recording) std::exchange(v.recording, nullptr)->abandon();

  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  const QString path = privateFile(QStringLiteral("qv-"), QStringLiteral(".m4a"));
  if (device.isNull() || path.isEmpty()) {
    answerMic(result);
    return;
  }
  QAudioFormat format;
  format.setSampleRate(kSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  auto source = std::make_unique<QAudioSource>(device, format);
  // Small pieces: what the sound server still holds when the recording
  // stops is lost, so it must never hold much.
  source->setBufferSize(format.bytesForDuration(kPieceUs));
  QIODevice* input = source->start();
  if (input == nullptr || source->error() != QAudio::NoError || source->state() == QAudio::StoppedState) {
    answerMic(result);
    return;
  }
  v.recording = std::make_unique<Recording>(std::move(source), input, path);
  const quint64 id = ++v.recordingId;
  v.recordStarted = v.now();
  // The answer waits for the file: a note that cannot be written is no recording.
  v.recording->open([id, path, result](bool opened) {
    if (opened) {
      result->success(path);
      return;
    }
    Voice& now = voice();
    if (now.recording && now.recordingId == id) std::exchange(now.recording, nullptr)->abandon();
    answerMic(result);
  });
}

void QVMediaExport::stopRecording(engine::SharedMethodResult result) {
  Voice& v = voice();
  if (!v.recording) {
    result->success(engine::encodableMap({{"path", ""}, {"seconds", 1}}));
    return;
  }
  const qint64 heldMs = std::max<qint64>(0, v.now() - v.recordStarted);
  const qint64 seconds = std::max<qint64>(1, std::llround(static_cast<double>(heldMs) / 1000.0));
  // It finishes in its own time, a child of the voice state, so that it
  // ends with the application at the latest.
  Recording* stopping = v.recording.release();
  stopping->setParent(&v);
  stopping->finish([ending = QPointer<Recording>(stopping), path = stopping->path(), seconds, result](bool complete) {
    result->success(engine::encodableMap(
        {{"path", complete ? path : QString()}, {"seconds", EncodableValue::integer(seconds)}}));
    if (ending) ending->deleteLater();
  });
}

QString QVMediaExport::voiceExtension(const QString& mime) {
  const QString type = mime.toLower();
  if (type.contains(QLatin1String("mpeg")) || type.contains(QLatin1String("mp3"))) return QStringLiteral("mp3");
  if (type.contains(QLatin1String("wav"))) return QStringLiteral("wav");
  if (type.contains(QLatin1String("aac"))) return QStringLiteral("aac");
  return QStringLiteral("m4a");
}

void QVMediaExport::stopVoice(const engine::SharedMethodResult& result) {
  Voice& v = voice();
  ++v.turn;
  v.dropPlayback();
  if (result) result->success();
}

void QVMediaExport::playVoice(const QString& url, engine::SharedMethodResult result) {
  stopVoice(nullptr);
  if (url.startsWith(QLatin1String("http"))) {
    if (const std::optional<QUrl> address = webAddress(url)) startPlayback(*address, {});
  } else if (!url.isEmpty()) {
    // Any other text is a local file and nothing else: no scheme of the
    // player's can be reached through it.
    const QFileInfo file(url);
    if (file.isFile()) {
      startPlayback(QUrl::fromLocalFile(file.absoluteFilePath()), {});
    } else {
      auto missing = std::make_unique<Playback>();
      missing->failed = true;
      voice().playback = std::move(missing);
    }
  }
  result->success();
}

void QVMediaExport::playVoiceBytes(const QByteArray& data, const QString& mime, engine::SharedMethodResult result) {
  const quint64 turn = ++voice().turn;
  const QString extension = voiceExtension(mime);
  QThreadPool::globalInstance()->start([data, extension, turn, result] {
    QString path = privateFile(QStringLiteral("qv-play-"), QStringLiteral(".") + extension);
    if (!path.isEmpty()) {
      QFile file(path);
      const bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                           file.write(data) == data.size() && file.flush();
      file.close();
      if (!written) {
        QFile::remove(path);
        path.clear();
      }
    }
    toUiThread([path, turn, result] {
      if (path.isEmpty()) {
        result->error("voice", "这段语音打不开");
        return;
      }
      Voice& v = voice();
      if (v.turn != turn) {
        // A later play or stop came first: this one is over before it began.
        QFile::remove(path);
        result->success();
        return;
      }
      stopVoice(nullptr);
      startPlayback(QUrl::fromLocalFile(path), path);
      result->success();
    });
  });
}

void QVMediaExport::pauseVoice() {
  Playback* p = voice().playback.get();
  if (p && p->player && !p->ended) p->player->pause();
}

void QVMediaExport::resumeVoice() {
  Playback* p = voice().playback.get();
  if (p && p->player && !p->ended) p->player->play();
}

void QVMediaExport::setVoiceRate(double rate) {
  Playback* p = voice().playback.get();
  if (!p || !p->player || p->ended) return;
  if (!(rate > 0) || !std::isfinite(rate)) {
    p->player->pause();
    return;
  }
  p->rate = static_cast<float>(rate);
  p->player->setPlaybackRate(p->rate);
  p->player->play();
}

void QVMediaExport::voiceState(engine::SharedMethodResult result) {
  const Playback* p = voice().playback.get();
  double position = 0;
  double duration = 0;
  bool playing = false;
  const bool failed = p && p->failed;
  if (p && p->player) {
    duration = std::max<qint64>(0, p->player->duration()) / 1000.0;
    position = p->ended ? duration : std::max<qint64>(0, p->player->position()) / 1000.0;
    playing = !failed && !p->ended && p->player->playbackState() == QMediaPlayer::PlayingState;
  }
  result->success(engine::encodableMap({{"playing", playing},
                                        {"position", position},
                                        {"duration", duration},
                                        {"error", failed ? "failed" : ""}}));
}

void QVMediaExport::resetVoice() {
  Voice& v = voice();
  if (v.recording) std::exchange(v.recording, nullptr)->abandon();
  v.clock = {};
  ++v.turn;
  v.dropPlayback();
}
