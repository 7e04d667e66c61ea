/*
 * Gives the host the functions of qv_video.h by forwarding each to a table fetched from the FFmpeg
 * module. The first call loads the module; if that fails, each function returns its own "nothing"
 * value, so callers need no separate check.
 */
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include "host_log.h"
#include "qv_video.h"

namespace qv_video {
namespace {

// A failed load is remembered too: the null is kept, so the warning appears once and there is no
// second try.
const Api* api() {
  // Loaded once, by whichever thread asks first; never unloaded.
  static const Api* const loaded = []() -> const Api* {
    QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pavlor_host_av")));
    using Entry = const Api* (*)();
    // resolve() loads the library itself, so a null covers both a missing module and a missing
    // symbol.
    const auto entry = reinterpret_cast<Entry>(module.resolve("pavlor_av_api"));
    if (!entry) {
      qCWarning(lcHost).noquote() << "video services unavailable:" << module.errorString();
      return nullptr;
    }
    return entry();
  }();
  return loaded;
}

}  // namespace

QImage frameAt(const Source& source, double seconds, int box) {
  const Api* av = api();
  return av ? av->frameAt(source, seconds, box) : QImage();
}

std::vector<QImage> framesAt(const Source& source, const std::vector<double>& times, int box) {
  const Api* av = api();
  // One null image per time, so results still line up with `times`.
  return av ? av->framesAt(source, times, box) : std::vector<QImage>(times.size());
}

double duration(const Source& source) {
  const Api* av = api();
  return av ? av->duration(source) : -1;
}

VoiceWriter* voiceOpen(const QString& path, int sampleRate, int bitRate) {
  const Api* av = api();
  return av ? av->voiceOpen(path, sampleRate, bitRate) : nullptr;
}

// A writer exists only where the module was loaded.
bool voiceWrite(VoiceWriter* writer, const QByteArray& pcm) { return writer && api()->voiceWrite(writer, pcm); }
// The writer is freed by this call, even when it returns false, and must not be used again.
bool voiceClose(VoiceWriter* writer) { return writer && api()->voiceClose(writer); }

TrimResult transcodeH264(const TrimRequest& request) {
  const Api* av = api();
  return av ? av->transcodeH264(request) : TrimResult{};
}

}  // namespace qv_video
