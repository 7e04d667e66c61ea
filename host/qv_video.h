#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

// Frames and lengths of videos through FFmpeg. Stateless; each call opens
// the source on its own, so calls may run on several threads at once.
namespace qv_video {

// A source: a local file, or a web address beginning "http". Local paths are
// read as files only and web addresses through HTTP(S) only, so a name can
// never pick another FFmpeg protocol.
struct Source {
  QString location;
  bool web = false;
};

// The frame nearest `seconds` (the last one when the video ends before it),
// upright, shrunk to fit `box` x `box` keeping its shape; null when none.
QImage frameAt(const Source& source, double seconds, int box);

// Several frames from one opening of the source, in the order of `times`;
// a frame that cannot be taken is a null image.
std::vector<QImage> framesAt(const Source& source, const std::vector<double>& times, int box);

// The length in seconds; a negative value when unknown.
double duration(const Source& source);

// ---- voice notes

// A voice note being written: AAC-LC in an MPEG-4 file. Used by one thread
// at a time.
struct VoiceWriter;

// Creates `path` for a note of 16-bit mono PCM at `sampleRate`, encoded at
// `bitRate`; null when the file or the encoder cannot be made.
VoiceWriter* voiceOpen(const QString& path, int sampleRate, int bitRate);
// Encodes little-endian 16-bit samples; false once anything failed.
bool voiceWrite(VoiceWriter* writer, const QByteArray& pcm);
// Encodes what is held, finishes and closes the file and frees the writer;
// true when the file is complete.
bool voiceClose(VoiceWriter* writer);

// ---- trimming

struct TrimRequest {
  QString path;  // a local file
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  bool mute = false;
  QString quality;
  QString output;  // the file to write; the caller removes it after a failure
};

struct TrimResult {
  bool ok = false;
  // FFmpeg's own words for a failure it reported; "" for a source that is
  // no usable video.
  QString error;
  std::int64_t spanMs = 0;  // the span kept, as asked for
};

// One pass of decoding, turning upright, scaling and encoding: H.264 Main
// and, unless muted or absent, AAC mono 44.1 kHz. Blocks its thread until
// the file is written.
TrimResult transcodeH264(const TrimRequest& request);

// FFmpeg and the many libraries it brings take a good part of the
// program's start, so they live in a module of their own ("pavlor_host_av"
// beside the program), loaded the first time a video is looked at. Without
// the module every call answers as for a video that cannot be read.
struct Api {
  QImage (*frameAt)(const Source&, double, int);
  std::vector<QImage> (*framesAt)(const Source&, const std::vector<double>&, int);
  double (*duration)(const Source&);
  VoiceWriter* (*voiceOpen)(const QString&, int, int);
  bool (*voiceWrite)(VoiceWriter*, const QByteArray&);
  bool (*voiceClose)(VoiceWriter*);
  TrimResult (*transcodeH264)(const TrimRequest&);
};

}  // namespace qv_video
