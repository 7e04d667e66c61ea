#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "engine/method_channel.h"

// The media services behind "pavlor/media" that work on files and pictures.
// Each answers its call exactly once, on the UI thread; heavy work runs on
// the shared thread pool. None answers with an error unless stated.
class QVMediaExport {
 public:
  QVMediaExport() = delete;

  // The picture work reads the ordinary file at an absolute `path` (any
  // other path is refused with the error "bad_args") and answers with a
  // fresh owner-only file in the private folder, which the caller removes.
  // A picture of many megabytes so crosses the channel as its name.

  // The picture as JPEG, its longest edge at most `maxEdge`: the path of
  // "qv-shrunk-<uuid>.jpg", or null when there is no picture. Quality is
  // kept within 0.4 to 0.95.
  static void compressImage(const QString& path, std::int64_t maxEdge, double quality,
                            engine::SharedMethodResult result);
  // The texts of the QR codes in the picture, empty ones left out.
  static void readQr(const QString& path, engine::SharedMethodResult result);

  // The poster frame of the video at `path`, else at the web address `url`
  // (HTTP or HTTPS; any other is refused): {"path": "qv-frame-<uuid>.jpg",
  // "width", "height"} within 720 x 720, or null.
  static void videoFrame(const QString& path, const QString& url, engine::SharedMethodResult result);
  // Up to `count` JPEG frames within 96 x 96, spread from the start to the end.
  static void thumbs(const QString& path, std::int64_t count, engine::SharedMethodResult result);
  // The length in whole seconds, 0 when unknown.
  static void videoSeconds(const QString& path, engine::SharedMethodResult result);

  // Asks where to save: the save dialog starting at `suggested` (a path in
  // the Downloads folder), then `done` with the chosen path, "" when the user
  // dismissed it. Replaceable so that tests need no dialog.
  using SaveChooser = std::function<void(const QString& suggested, std::function<void(const QString& chosen)> done)>;
  static void setSaveChooser(SaveChooser chooser);
  // Hands a file to the desktop's opener; replaceable for tests.
  using Opener = std::function<bool(const QUrl& file)>;
  static void setOpener(Opener opener);

  // Copies the downloaded file at `path` where the user chooses, off the UI
  // thread; errors "save" (also for a missing or empty file) and "cancelled".
  // The file stays: it belongs to the caller.
  static void saveMedia(const QString& path, const QString& kind, const QString& name,
                        engine::SharedMethodResult result);
  // The name the save dialog suggests for `name` and `kind`.
  static QString suggestedName(const QString& name, const QString& kind, qint64 nowMs);
  // The folder the save dialog starts in.
  static QString downloadsFolder();
  // Puts the file, and for "image" its picture, on the clipboard; error
  // "missing". The picture is read and encoded off the UI thread.
  static void copyFile(const QString& path, const QString& kind, engine::SharedMethodResult result);
  // Opens the file with the desktop's default program; error "open". Files
  // that are programs themselves are refused: the desktop would run them.
  static void openWith(const QString& path, engine::SharedMethodResult result);
  static bool runsCode(const QString& path);

  // The most frames one "videoThumbs" call takes: a filmstrip needs a dozen,
  // and a count from a faulty caller must not take the machine's memory.
  static inline constexpr std::int64_t kMostThumbs = 1000;

  // ---- trimming

  // Re-encodes a span of the video at `path` into a fresh "qv-<uuid>.mp4"
  // in the private folder, on a worker: {"path", "mime", "name", "seconds"},
  // or the error "export" with FFmpeg's text or "这段视频处理失败". A failed
  // clip leaves no file behind.
  static void trim(const QString& path, std::int64_t startMs, std::int64_t endMs, bool mute, const QString& quality,
                   engine::SharedMethodResult result);

  // ---- voice notes: one recording and one playback at a time

  // Chooses Qt's media backend for playback, GStreamer, whose plug-ins the
  // setup installs. Called before the first player is made.
  static void useMediaBackend();

  // Records the default input into a fresh "qv-<uuid>.m4a" in the private
  // folder (AAC-LC, 16 kHz mono, 24 kbit/s) and answers its path; a
  // recording still running is abandoned and its file removed. Without an
  // input, or one that cannot be opened, the error "mic". Linux asks no
  // permission, so "mic_asking" and "mic_denied" never come.
  static void startRecording(engine::SharedMethodResult result);
  // Ends the recording, its file complete, and answers {"path", "seconds"};
  // {"path": "", "seconds": 1} when nothing was recording.
  static void stopRecording(engine::SharedMethodResult result);
  // What recordings are timed by: monotonic milliseconds. Tests replace it;
  // an empty function restores the steady clock.
  static void setRecordClock(std::function<qint64()> monotonicMs);

  // Plays a web address (text beginning "http": HTTP or HTTPS only) or a
  // local file (any other text), replacing what played. Answers at once;
  // media that cannot be loaded shows as "failed" in voiceState.
  static void playVoice(const QString& url, engine::SharedMethodResult result);
  // Plays bytes from a "qv-play-" copy in the private folder, written on a
  // worker and removed when it has played to its end or the playback goes;
  // error "voice" when it cannot be written.
  static void playVoiceBytes(const QByteArray& data, const QString& mime, engine::SharedMethodResult result);
  // The extension the copy of bytes of type `mime` gets.
  static QString voiceExtension(const QString& mime);
  static void pauseVoice();
  // An item that played to its end stays there.
  static void resumeVoice();
  // Above 0 plays at that rate; 0 (or less) pauses.
  static void setVoiceRate(double rate);
  // Ends the playback and removes its copy; answers null when `result` is set.
  static void stopVoice(const engine::SharedMethodResult& result);
  // {"playing", "position", "duration", "error"}.
  static void voiceState(engine::SharedMethodResult result);
  // Ends the recording and the playback: the state at the process's start.
  static void resetVoice();
};
