/*
 * Serves the media calls: saving, copying and opening files, shrinking pictures, reading QR codes,
 * and taking frames, thumbnails, lengths and trimmed clips from videos. Slow work runs in a lambda
 * on a thread pool, and its value is posted back to the UI thread, where `result` is answered. The
 * pool work holds copies of its arguments and touches neither widgets nor the clipboard. Pictures
 * and clips made here go to the private folder, and the answer carries their path.
 */
#include "qv_media_export.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <QThreadPool>

// Must stand before the ZXing header: it makes Result::text() give a UTF-8 std::string, the type
// readQr stores.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "engine/private_folder.h"
#include "main_window.h"
#include "qv_handed_files.h"
#include "qv_image.h"
#include "qv_native.h"
#include "qv_trim_plan.h"
#include "qv_video.h"

namespace {

// Runs `work` on the shared pool and hands its value back to the UI thread,
// where the call is answered.
template <typename Work>
void offThread(engine::SharedMethodResult result, Work work) {
  QThreadPool::globalInstance()->start([result = std::move(result), work = std::move(work)]() mutable {
    engine::EncodableValue value = work();
    QMetaObject::invokeMethod(
        qApp, [result = std::move(result), value = std::move(value)] { result->success(value); },
        Qt::QueuedConnection);
  });
}

// Runs `work` on `pool` and hands its value to `answer` on the UI thread.
template <typename Work, typename Answer>
void offThreadThen(QThreadPool& pool, Work work, Answer answer) {
  // The lambdas are mutable so that the value and `answer` can be moved along instead of copied,
  // which matters for whole images.
  pool.start([work = std::move(work), answer = std::move(answer)]() mutable {
    auto value = work();
    QMetaObject::invokeMethod(
        qApp, [answer = std::move(answer), value = std::move(value)]() mutable { answer(std::move(value)); },
        Qt::QueuedConnection);
  });
}

// What picture and video work hands back: a value, or the refusal of a
// path that is no ordinary file.
struct Outcome {
  engine::EncodableValue value;
  // A default Outcome is no refusal: the call then succeeds with a default value. That is how
  // "nothing could be made of this file" differs from "bad_args".
  bool refused = false;
};

// An HTTP(S) address with a host: FFmpeg is never handed another scheme.
bool isWebAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void refuse(const engine::SharedMethodResult& result) { result->error("bad_args", "参数不对"); }

// Runs `work` on the shared pool and answers the call with what it gives.
template <typename Work>
void offThreadAnswer(engine::SharedMethodResult result, Work work) {
  offThreadThen(*QThreadPool::globalInstance(), std::move(work), [result = std::move(result)](const Outcome& outcome) {
    if (outcome.refused) {
      refuse(result);
    } else {
      result->success(outcome.value);
    }
  });
}

// One worker for clipboard copies, so that the last copy asked for is the
// one the clipboard ends with.
QThreadPool& copier() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();  // lives as long as the process
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

// Streams `from` into `to`, replacing it only once complete.
bool copyInto(const QString& from, const QString& to) {
  QFile source(from);
  QSaveFile target(to);
  // On an early return the QSaveFile is destroyed without a commit, which drops its temporary file
  // and leaves an existing target as it was.
  if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk;
  // Chunks of 1 MiB keep memory use flat for long videos. An empty chunk means either the end or a
  // read error, so the error is asked for before the commit; otherwise a cut-off copy would
  // replace the target.
  while (!(chunk = source.read(1 << 20)).isEmpty()) {
    if (target.write(chunk) != chunk.size()) return false;
  }
  return source.error() == QFileDevice::NoError && target.commit();
}

QVMediaExport::SaveChooser& saveChooser() {
  static QVMediaExport::SaveChooser chooser;
  return chooser;
}

QVMediaExport::Opener& opener() {
  static QVMediaExport::Opener open;
  return open;
}

// The desktop's save dialog: a sheet on the visible main window, else a
// window of its own. It answers through `done` once, when it closes.
void showSaveDialog(const QString& suggested, std::function<void(const QString&)> done) {
  MainWindow* window = QVNative::mainWindow();
  auto* dialog = new QFileDialog(window != nullptr && window->isVisible() ? window : nullptr);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDirectory(QFileInfo(suggested).path());
  dialog->selectFile(QFileInfo(suggested).fileName());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // A choice raises fileSelected and the closing dialog then raises finished, so both can fire for
  // one dialog. The flag they share keeps finished from reporting a cancel, the empty string,
  // after a file was chosen.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
    *answered = true;
    done(file);
  });
  QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
    if (!*answered) done(QString());
    *answered = true;
  });
  // Returns at once; the dialog lives on by itself and is deleted when it closes, so `done` runs
  // after this function has ended.
  dialog->open();
}

}  // namespace

// An empty function brings the desktop's dialog back, because saveMedia tests the chooser before
// using it.
void QVMediaExport::setSaveChooser(SaveChooser chooser) { saveChooser() = std::move(chooser); }
void QVMediaExport::setOpener(Opener open) { opener() = std::move(open); }

// Makes a file name from what the caller offers. " a/b:c " of kind "image" is trimmed and cleaned
// to "a_b_c", then becomes "a_b_c.jpg"; an empty name of kind "video" at nowMs 5 becomes
// "Pavlor_5.mp4".
QString QVMediaExport::suggestedName(const QString& name, const QString& kind, qint64 nowMs) {
  QString suggested = name.trimmed();
  suggested.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
  if (suggested.isEmpty()) suggested = QStringLiteral("Pavlor_") + QString::number(nowMs);
  // A leading dot alone is a hidden name, not an extension.
  const qsizetype dot = suggested.lastIndexOf(QLatin1Char('.'));
  // An extension needs text on both sides of the last dot: "a.png" stays as it is, while ".png"
  // becomes ".png.jpg". An extension that is present is kept even if it does not fit the kind.
  if (dot <= 0 || dot == suggested.size() - 1)
    suggested += kind == QLatin1String("video") ? QStringLiteral(".mp4") : QStringLiteral(".jpg");
  return suggested;
}

QString QVMediaExport::downloadsFolder() {
  // The location is empty when the platform cannot name one; the home folder then takes its place.
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty()) return downloads;
  return QDir::homePath();
}

void QVMediaExport::saveMedia(const QString& path, const QString& kind, const QString& name,
                              engine::SharedMethodResult result) {
  const QFileInfo source(path);
  // Checked before the dialog, so that nobody is asked for a place to put a missing or empty file.
  if (path.isEmpty() || !source.isFile() || source.size() == 0) {
    result->error("save", "下载失败");
    return;
  }
  const QString suggested =
      QDir(downloadsFolder()).filePath(suggestedName(name, kind, QDateTime::currentMSecsSinceEpoch()));
  // Shared by the chooser and the dialog. It captures copies because it runs after saveMedia has
  // returned, and it answers "cancelled" for an empty choice, apart from "save" for a copy that
  // failed.
  auto done = [path, result](const QString& chosen) {
    if (chosen.isEmpty()) {
      result->error("cancelled", "cancelled");
      return;
    }
    offThreadThen(
        *QThreadPool::globalInstance(), [path, chosen] { return copyInto(path, chosen); },
        [result](bool saved) {
          if (saved) {
            result->success();
          } else {
            result->error("save", "保存失败");
          }
        });
  };
  if (saveChooser())
    saveChooser()(suggested, done);
  else
    showSaveDialog(suggested, done);
}

void QVMediaExport::copyFile(const QString& path, const QString& kind, engine::SharedMethodResult result) {
  struct Copy {
    bool there = false;
    QUrl url;
    QImage image;
    QByteArray png;
  };
  const bool picture = kind == QLatin1String("image");
  // Split in two: reading the file and encoding the PNG happen on the copy worker, while the
  // clipboard may only be used on the UI thread.
  offThreadThen(
      copier(),
      [path, picture] {
        Copy copy;
        const QFileInfo info(path);
        copy.there = !path.isEmpty() && info.exists();
        if (!copy.there) return copy;
        copy.url = QUrl::fromLocalFile(info.absoluteFilePath());
        // A picture that cannot be loaded is not an error; it is still copied as a file. A PNG
        // that fails halfway is cleared so that no broken bytes are offered.
        if (picture && copy.image.load(path)) {
          QBuffer buffer(&copy.png);
          if (!buffer.open(QIODevice::WriteOnly) || !copy.image.save(&buffer, "PNG")) copy.png.clear();
        }
        return copy;
      },
      [result](Copy copy) {
        if (!copy.there) {
          result->error("missing", "复制失败");
          return;
        }
        // One copy is offered in several forms, and the program that pastes picks the one it
        // knows: the file's URL, PNG bytes or Qt's own image. setMimeData takes ownership of
        // `data`.
        auto* data = new QMimeData();
        data->setUrls({copy.url});
        // File managers of the desktop paste a copied file from this form.
        data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + copy.url.toEncoded());
        if (!copy.png.isEmpty()) data->setData(QStringLiteral("image/png"), copy.png);
        if (!copy.image.isNull()) data->setImageData(copy.image);
        QGuiApplication::clipboard()->setMimeData(data);
        result->success();
      });
}

// Tells whether opening the file could start a program. It errs towards yes, since openWith
// refuses such files.
bool QVMediaExport::runsCode(const QString& path) {
  const QFileInfo info(path);
  // The permission alone is enough, whatever the content: a picture with its execute bit set
  // counts, and so does a folder the user may enter.
  if (info.isExecutable()) return true;
  static const QStringList kPrograms = {
      QStringLiteral("application/x-executable"),   QStringLiteral("application/x-pie-executable"),
      QStringLiteral("application/x-sharedlib"),    QStringLiteral("application/x-shellscript"),
      QStringLiteral("application/x-desktop"),      QStringLiteral("application/x-ms-dos-executable"),
      QStringLiteral("application/x-msdownload"),   QStringLiteral("application/x-msi"),
      QStringLiteral("application/x-perl"),         QStringLiteral("application/x-ruby"),
      QStringLiteral("text/x-python"),              QStringLiteral("text/x-python3"),
      QStringLiteral("application/x-java-archive"), QStringLiteral("application/x-appimage"),
      QStringLiteral("application/javascript"),     QStringLiteral("application/x-sh"),
  };
  const QMimeDatabase db;
  // Both the name and the content are asked: a renamed program is still one.
  for (const QMimeType& type : {db.mimeTypeForFile(info, QMimeDatabase::MatchExtension),
                                db.mimeTypeForFile(info, QMimeDatabase::MatchContent)}) {
    for (const QString& program : kPrograms) {
      // inherits also matches types derived from a listed one, so those need no entry of their
      // own.
      if (type.inherits(program)) return true;
    }
  }
  return false;
}

void QVMediaExport::openWith(const QString& path, engine::SharedMethodResult result) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) {
    result->error("open", "文件没有下载好");
    return;
  }
  const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
  // The order matters: a file that runs code stops the expression before either opener is called.
  // It gets the same answer as a file no application can open.
  const bool opened = !runsCode(path) && (opener() ? opener()(url) : QDesktopServices::openUrl(url));
  if (!opened) {
    result->error("open", "没有可以打开这个文件的应用");
    return;
  }
  result->success();
}

void QVMediaExport::compressImage(const QString& path, std::int64_t maxEdge, double quality,
                                  engine::SharedMethodResult result) {
  // Clamped while still 64 bits wide, because narrowing first could turn a huge value negative.
  // The lower bound of 1 also matters: 0 would tell QVImage::decode to keep the full size.
  const int edge = static_cast<int>(std::clamp<std::int64_t>(maxEdge, 1, std::numeric_limits<int>::max()));
  // Keeps the quality between 0.4 and 0.95, so a request for 1.0 is encoded at 95.
  const double q = std::min(std::max(quality, 0.4), 0.95);
  // The file's kind is checked on the worker, on the opened file. A path that is no ordinary file
  // is refused; a failure to decode, encode or write gives an empty answer; otherwise the answer
  // is the new file's path.
  offThreadAnswer(std::move(result), [path, edge, q]() -> Outcome {
    QFile file;
    if (!qv_handed::openRegular(path, file)) return {{}, true};
    const QImage image = QVImage::decode(file, edge);
    if (image.isNull()) return {};
    const std::optional<QByteArray> jpeg = QVImage::jpeg(image, q);
    if (!jpeg) return {};
    const QString out = qv_handed::writePrivate(*jpeg, QStringLiteral("qv-shrunk-"), QStringLiteral(".jpg"));
    if (out.isEmpty()) return {};
    return {engine::EncodableValue(out)};
  });
}

void QVMediaExport::readQr(const QString& path, engine::SharedMethodResult result) {
  offThreadAnswer(std::move(result), [path]() -> Outcome {
    QFile file;
    if (!qv_handed::openRegular(path, file)) return {{}, true};
    engine::EncodableList texts;
    // Read at full size, unlike the other pictures here, because shrinking could blur the modules
    // of a small code.
    QImage image = QImageReader(&file).read();
    // A file that is no picture answers with an empty list, just like a picture without a code.
    if (image.isNull()) return {texts};
    image = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into `image`, which must stay alive and unchanged until the read is
    // over. QImage pads rows to 4 bytes, so a row 101 pixels wide takes 104 bytes; without the row
    // length the picture would be read skewed.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // A picture may hold several codes, and each valid one with text is added in the order ZXing
    // gives them; equal texts are not merged.
    for (const ZXing::Result& found : ZXing::ReadBarcodes(view, hints)) {
      if (!found.isValid()) continue;
      const std::string text = found.text();
      if (!text.empty()) texts.emplace_back(text);
    }
    return {texts};
  });
}

void QVMediaExport::videoFrame(const QString& path, const QString& url, engine::SharedMethodResult result) {
  offThreadAnswer(std::move(result), [path, url]() -> Outcome {
    qv_video::Source source;
    // A path wins over an address: when one is given and is no ordinary file, the call is refused
    // without trying `url`. With neither a path nor a web address it is refused as well.
    if (!path.isEmpty()) {
      if (!qv_handed::isRegularFile(path)) return {{}, true};
      source.location = path;
    } else if (isWebAddress(url)) {
      source = {url, true};
    } else {
      return {{}, true};
    }
    QImage frame = qv_video::frameAt(source, 0.1, 720);
    // The very start is the second choice, for a source that yields nothing at 0.1.
    if (frame.isNull()) frame = qv_video::frameAt(source, 0, 720);
    if (frame.isNull()) return {};
    const std::optional<QByteArray> jpeg = QVImage::jpeg(frame, 0.8);
    if (!jpeg) return {};
    const QString out = qv_handed::writePrivate(*jpeg, QStringLiteral("qv-frame-"), QStringLiteral(".jpg"));
    if (out.isEmpty()) return {};
    // The size is that of the scaled frame, so it matches the JPEG at `path`, not the video.
    return {engine::encodableMap({{"path", out}, {"width", frame.width()}, {"height", frame.height()}})};
  });
}

void QVMediaExport::thumbs(const QString& path, std::int64_t count, engine::SharedMethodResult result) {
  const std::int64_t frames = std::clamp<std::int64_t>(count, 1, kMostThumbs);
  offThread(std::move(result), [path, frames]() -> engine::EncodableValue {
    engine::EncodableList list;
    const qv_video::Source source{path, false};
    // A negative length becomes 0, and then all the times below are 0 too.
    const double length = std::max(0.0, qv_video::duration(source));
    std::vector<double> times;
    // Spreads the frames evenly with both ends included: 4 frames over a length of 9 are taken at
    // 0, 3, 6 and 9. A single frame is taken at 0, which also avoids dividing by zero.
    for (std::int64_t i = 0; i < frames; ++i)
      times.push_back(frames >= 2 ? static_cast<double>(i) * length / static_cast<double>(frames - 1) : 0.0);
    for (const QImage& frame : qv_video::framesAt(source, times, 96)) {
      // Frames that fail are left out, so the list may be shorter than asked and a position in it
      // does not tell the time.
      if (frame.isNull()) continue;
      if (const std::optional<QByteArray> jpeg = QVImage::jpeg(frame, 0.55)) list.emplace_back(*jpeg);
    }
    return list;
  });
}

void QVMediaExport::videoSeconds(const QString& path, engine::SharedMethodResult result) {
  offThread(std::move(result), [path]() -> engine::EncodableValue {
    const double length = qv_video::duration({path, false});
    // Tested before rounding, as llround has no defined result for NaN or infinity. An unknown
    // length answers 0, and so does a clip under half a second; 12.6 answers 13.
    if (!std::isfinite(length) || length <= 0) return 0;
    return engine::EncodableValue::integer(std::llround(length));
  });
}

void QVMediaExport::trim(const QString& path, std::int64_t startMs, std::int64_t endMs, bool mute,
                         const QString& quality, engine::SharedMethodResult result) {
  struct Clip {
    qv_video::TrimResult done;
    QString path;
  };
  offThreadThen(
      *QThreadPool::globalInstance(),
      [request = qv_video::TrimRequest{path, startMs, endMs, mute, quality, QString()}]() mutable {
        const QString folder = engine::PrivateFolder::shared().path();
        if (folder.isEmpty()) return Clip{};
        // A fresh UUID in each name keeps trims that run at the same time from writing to one
        // file.
        request.output = QDir(folder).filePath(QStringLiteral("qv-") +
                                               QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                               QStringLiteral(".mp4"));
        Clip clip{qv_video::transcodeH264(request), request.output};
        // A failed run may leave part of a file behind; the caller never learns its path, so it is
        // removed here.
        if (!clip.done.ok) QFile::remove(clip.path);
        return clip;
      },
      [result](const Clip& clip) {
        if (!clip.done.ok) {
          // The transcoder's own words are passed on when it gives some, else a general message.
          result->error("export", clip.done.error.isEmpty() ? "这段视频处理失败" : clip.done.error.toStdString());
          return;
        }
        // The length comes from the span the transcoder reports, not from the range that was asked
        // for. The range starts at 0 because the clip's own time does.
        const std::int64_t seconds = qv_trim::secondsOf({0, clip.done.spanMs});
        result->success(engine::encodableMap({{"path", clip.path},
                                              {"mime", "video/mp4"},
                                              {"name", "clip.mp4"},
                                              {"seconds", engine::EncodableValue::integer(seconds)}}));
      });
}
