#pragma once

#include <optional>
#include <vector>

#include <QImage>
#include <QString>

// What a media file holds, read with FFmpeg on the test's side, apart from
// the host's own module, so that a fault there cannot hide itself.
namespace av_probe {

struct Audio {
  QString codec;  // FFmpeg's codec name: "aac", "mp3"
  int profile = -1;
  int sampleRate = 0;
  int channels = 0;
  double bitRate = 0;     // from the packets' sizes over the length, bit/s
  double seconds = 0;     // the decoded sound's length
  std::vector<float> samples;  // the first channel, decoded
};

struct Video {
  QString codec;
  int profile = -1;
  int width = 0;
  int height = 0;
  double frameRate = 0;  // the stream's average
  int frames = 0;
  double seconds = 0;    // the container's length
  QImage firstFrame;     // as stored, RGB
  std::optional<Audio> audio;
};

std::optional<Audio> audio(const QString& path);
std::optional<Video> video(const QString& path);

// The frequency in [from, to] (Hz, in `step`s) where `samples` at `rate`
// are strongest.
double strongestFrequency(const std::vector<float>& samples, int rate, double from = 100, double to = 2000,
                          double step = 5);
// The root mean square of `samples`: 0 for silence.
double loudness(const std::vector<float>& samples);

}  // namespace av_probe
