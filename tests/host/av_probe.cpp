/*
 * Opens a media file with FFmpeg, decodes it in software and reports what the container claims
 * beside what really decodes. Both public readers share one path: open the input, pick the best
 * stream, find a decoder, feed it packets, then drain it. The sound reader runs its own packet
 * loop because it also adds up packet sizes for the bit rate. The two measuring functions at the
 * end work on plain sample vectors and need no file. Errors come back as empty results, never as
 * exceptions from FFmpeg.
 */
#include "tests/host/av_probe.h"

#include <cmath>
#include <memory>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace av_probe {
namespace {

// One deleter serves all four FFmpeg types through overloads. The free functions want the address
// of a pointer and set it to null; here that is the by-value parameter, so the owner's pointer is
// untouched.
struct Closer {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Input = std::unique_ptr<AVFormatContext, Closer>;
using Codec = std::unique_ptr<AVCodecContext, Closer>;
using Frame = std::unique_ptr<AVFrame, Closer>;
using Packet = std::unique_ptr<AVPacket, Closer>;

// A failed avformat_open_input leaves nothing to free, so `raw` gets an owner only after it
// succeeds. From there each early return closes the file.
Input open(const QString& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) return {};
  Input input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return {};
  return input;
}

// Empty when FFmpeg has no decoder or cannot open it. The sound reader then gives up, while the
// video reader still returns the stream's facts with `frames` at 0.
Codec decoderFor(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return {};
  Codec c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), stream->codecpar) < 0 || avcodec_open2(c.get(), codec, nullptr) < 0)
    return {};
  return c;
}

// Reads sample `i` of the first channel, scaled to about -1 to 1. Planar formats keep a channel in
// its own plane, so `i` is the index; interleaved ones step over the other channels. In stereo
// S16, sample 3 is element 6, and a stored -16384 gives -0.5. A format not listed reads as
// silence.
float sampleAt(const AVFrame* f, int i) {
  switch (f->format) {
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(f->data[0])[i];
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(f->data[0])[i * f->ch_layout.nb_channels];
    case AV_SAMPLE_FMT_S16P:
      return reinterpret_cast<const std::int16_t*>(f->data[0])[i] / 32768.0f;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const std::int16_t*>(f->data[0])[i * f->ch_layout.nb_channels] / 32768.0f;
    case AV_SAMPLE_FMT_S32P:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(f->data[0])[i] / 2147483648.0);
    default:
      return 0;
  }
}

// Width and height stay the same, so only the pixel format changes. The row stride comes from the
// QImage, whose rows may be padded.
QImage toImage(const AVFrame* f) {
  SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) return {};
  QImage image(f->width, f->height, QImage::Format_RGB32);
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  const int stride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
  sws_freeContext(sws);
  return image;
}

// Decodes every packet of stream `index`, handing each frame to `take`.
template <typename Take>
void decodeAll(AVFormatContext* input, int index, AVCodecContext* codec, Take take) {
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  auto receive = [&] {
    while (avcodec_receive_frame(codec, frame.get()) >= 0) {
      take(frame.get());
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input, packet.get()) >= 0) {
    // Packets of other streams, and those the decoder refuses, are passed over, so a damaged
    // packet doesn't end the reading.
    if (packet->stream_index == index && avcodec_send_packet(codec, packet.get()) >= 0) receive();
    av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input is over, and it gives up the frames it still
  // holds. Without this the last ones would be missing from the count.
  avcodec_send_packet(codec, nullptr);
  receive();
}

std::optional<Audio> readAudio(const QString& path) {
  Input input = open(path);
  if (!input) return std::nullopt;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  const AVStream* stream = input->streams[index];
  Codec codec = decoderFor(stream);
  if (!codec) return std::nullopt;
  Audio a;
  a.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
  a.profile = stream->codecpar->profile;
  a.sampleRate = stream->codecpar->sample_rate;
  a.channels = stream->codecpar->ch_layout.nb_channels;
  std::int64_t bytes = 0;
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  auto receive = [&] {
    while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
      for (int i = 0; i < frame->nb_samples; ++i) a.samples.push_back(sampleAt(frame.get(), i));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      // Counted before decoding, so a packet the decoder refuses still adds to the bit rate.
      bytes += packet->size;
      if (avcodec_send_packet(codec.get(), packet.get()) >= 0) receive();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(codec.get(), nullptr);
  receive();
  // The length comes from decoded samples, not from the header: 96000 samples at 48000 Hz make 2
  // seconds, and 32000 bytes over them make 128000 bit/s. With no samples both values stay 0.
  if (a.sampleRate > 0) a.seconds = static_cast<double>(a.samples.size()) / a.sampleRate;
  if (a.seconds > 0) a.bitRate = static_cast<double>(bytes) * 8 / a.seconds;
  return a;
}

}  // namespace

std::optional<Audio> audio(const QString& path) { return readAudio(path); }

std::optional<Video> video(const QString& path) {
  Input input = open(path);
  if (!input) return std::nullopt;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  const AVStream* stream = input->streams[index];
  Video v;
  v.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
  v.profile = stream->codecpar->profile;
  v.width = stream->codecpar->width;
  v.height = stream->codecpar->height;
  v.frameRate = stream->avg_frame_rate.den > 0 ? av_q2d(stream->avg_frame_rate) : 0;
  // The container counts in units of 1/AV_TIME_BASE second, so 2500000 is 2.5 seconds. An unknown
  // length is negative and becomes 0.
  v.seconds = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;
  Codec codec = decoderFor(stream);
  if (codec) {
    decodeAll(input.get(), index, codec.get(), [&](const AVFrame* f) {
      // The old count is compared, so just the first frame pays for a conversion.
      if (v.frames++ == 0) v.firstFrame = toImage(f);
    });
  }
  // The sound is read through a second opening of the file, since this input may already stand at
  // its end.
  if (av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0) v.audio = readAudio(path);
  return v;
}

double strongestFrequency(const std::vector<float>& samples, int rate, double from, double to, double step) {
  double best = 0;
  // Below the power of silence, which is 0, so silent samples answer `from`. Among equal powers
  // the lowest frequency stays.
  double bestPower = -1;
  for (double f = from; f <= to; f += step) {
    // Goertzel: the power of one frequency.
    const double w = 2 * std::numbers::pi * f / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (float x : samples) {
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

double loudness(const std::vector<float>& samples) {
  // Keeps the division below from being 0 / 0.
  if (samples.empty()) return 0;
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace av_probe
