/*
 * Takes still pictures and lengths from videos with FFmpeg and exports the module's function
 * table. A source is opened under protocol and format whitelists; a Decoder then seeks, decodes
 * forward to the wanted time and hands the frame to toImage, which scales it and turns it upright.
 * Each public call owns its input and decoder, and framesAt keeps one pair for all its times.
 * Failures come back as null images or a negative length.
 */
#include "qv_video.h"

#include <cmath>
#include <memory>

#include <QFileInfo>
#include <QTransform>

#include "qv_av.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace qv_video {

namespace {

using qv_av::CodecCloser;
using qv_av::FrameFree;
using qv_av::Input;
using qv_av::PacketFree;

// Returns an empty Input on any failure, which callers test before use.
Input open(const Source& source) {
  if (source.location.isEmpty()) return {};
  AVDictionary* options = nullptr;
  QByteArray url;
  if (source.web) {
    url = source.location.toUtf8();
    av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls,crypto", 0);
    av_dict_set(&options, "rw_timeout", "15000000", 0);
  } else {
    // Only an ordinary file: reading a pipe or a device would hold a worker
    // for good.
    if (!QFileInfo(source.location).isFile()) return {};
    // "file:" keeps a path such as "concat:a|b" or "pipe:0" a file name.
    url = "file:" + source.location.toUtf8();
    // Whitelisting "file" alone also keeps a local playlist or container from pulling in network
    // addresses.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
  }
  av_dict_set(&options, "format_whitelist", qv_av::kVideoFormats, 0);
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, url.constData(), nullptr, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not the
  // opening succeeded.
  av_dict_free(&options);
  if (opened < 0) return {};
  Input input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return {};
  return input;
}

// Degrees to turn a decoded frame so that it stands upright.
double rotationOf(const AVStream* stream) {
  // FFmpeg reports the display matrix's angle counterclockwise while QTransform turns clockwise on
  // screen, hence the sign change: a matrix angle of -90 becomes a 90 degree clockwise turn. A
  // matrix without a usable angle gives NaN and counts as upright.
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix == nullptr) return 0;
  const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(angle)) return 0;
  return -angle;
}

// Scales in the decoder's orientation and turns afterwards, so `w` and `h` are the sides before
// turning. With `box` 320, a 1920x1080 frame becomes 320x180, and a quarter turn then makes it
// 180x320. A `box` of 0 or less keeps the full size.
QImage toImage(const AVFrame* frame, double rotation, int box) {
  if (frame->width <= 0 || frame->height <= 0) return {};
  // An odd number of quarter turns swaps the sides: 90 and -90 both give 1, while 180 gives 2 and
  // leaves 0.
  const bool sideways = std::fmod(std::abs(std::round(rotation / 90.0)), 2.0) == 1.0;
  const int shownW = sideways ? frame->height : frame->width;
  const int shownH = sideways ? frame->width : frame->height;
  double scale = 1.0;
  if (box > 0 && std::max(shownW, shownH) > box) scale = static_cast<double>(box) / std::max(shownW, shownH);
  const int w = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                   AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) return {};
  QImage image(w, h, QImage::Format_RGB32);
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  sws_freeContext(sws);
  if (std::round(rotation) != 0) image = image.transformed(QTransform().rotate(std::round(rotation / 90.0) * 90.0));
  return image;
}

// Holds one opened source and its video decoder, so that several frames can be taken without
// opening it again.
class Decoder {
 public:
  explicit Decoder(Input input) : input_(std::move(input)) {
    if (!input_) return;
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) return;
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), input_->streams[stream_]->codecpar) < 0) return;
    // Dropping the context makes ok() false, and frameAt then answers with a null image.
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0) {
      codec_.reset();
      return;
    }
    rotation_ = rotationOf(input_->streams[stream_]);
  }

  bool ok() const { return codec_ != nullptr; }

  // Returns the first decoded frame whose timestamp reaches the target, or the last one decoded
  // when none does. Every call seeks afresh, so times may come in any order.
  QImage frameAt(double seconds, int box) {
    if (!ok()) return {};
    const AVStream* stream = input_->streams[stream_];
    const double base = av_q2d(stream->time_base);
    if (base <= 0) return {};
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Timestamps count in the stream's time base from its own start: 2.5 s at a base of 1/16384
    // with a start of 1024 gives 40960 + 1024 = 41984.
    const auto target = start + static_cast<std::int64_t>(std::max(0.0, seconds) / base);
    // Seeking backward lands on a key frame at or before the target, from which decoding can run
    // forward; if that fails, the stream is rewound to its start.
    if (av_seek_frame(input_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) < 0) {
      av_seek_frame(input_.get(), stream_, start, AVSEEK_FLAG_BACKWARD);
    }
    // Clears frames left from the previous seek and ends draining, without which a decoder that
    // had reached the end would accept no more packets.
    avcodec_flush_buffers(codec_.get());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFree> best(av_frame_alloc());
    bool have = false;
    bool draining = false;
    // Bounded so that a stream that never reaches the time cannot spin for ever.
    for (int steps = 0; steps < 100000; ++steps) {
      if (!draining) {
        const int read = av_read_frame(input_.get(), packet.get());
        if (read < 0) {
          draining = true;
          // A null packet starts draining: the decoder gives out the frames it still holds back
          // for reordering.
          avcodec_send_packet(codec_.get(), nullptr);
        } else {
          if (packet->stream_index == stream_) avcodec_send_packet(codec_.get(), packet.get());
          av_packet_unref(packet.get());
        }
      }
      int got;
      while ((got = avcodec_receive_frame(codec_.get(), frame.get())) == 0) {
        // `best` must be empty before the move, which overwrites it without releasing what it
        // held.
        av_frame_unref(best.get());
        av_frame_move_ref(best.get(), frame.get());
        have = true;
        const std::int64_t pts = best->best_effort_timestamp;
        // A frame without a timestamp cannot match, but stays in `best` as the fallback.
        if (pts != AV_NOPTS_VALUE && pts >= target) return toImage(best.get(), rotation_, box);
      }
      if (draining && got == AVERROR_EOF) break;
      // Before draining, a decoding error only moves on to the next packet; once draining, no
      // further packet can help, so it ends the search.
      if (draining && got != AVERROR(EAGAIN) && got != 0) break;
    }
    return have ? toImage(best.get(), rotation_, box) : QImage();
  }

 private:
  Input input_;
  std::unique_ptr<AVCodecContext, CodecCloser> codec_;
  int stream_ = -1;
  double rotation_ = 0;
};

}  // namespace

QImage frameAt(const Source& source, double seconds, int box) { return Decoder(open(source)).frameAt(seconds, box); }

std::vector<QImage> framesAt(const Source& source, const std::vector<double>& times, int box) {
  Decoder decoder(open(source));
  std::vector<QImage> frames;
  frames.reserve(times.size());
  for (double t : times) frames.push_back(decoder.frameAt(t, box));
  return frames;
}

// The container's own length comes first, in AV_TIME_BASE units (12500000 is 12.5 s); otherwise
// the first stream of any kind that states one, in its own time base.
double duration(const Source& source) {
  const Input input = open(source);
  if (!input) return -1;
  if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
    return static_cast<double>(input->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  return -1;
}

}  // namespace qv_video

// The one symbol the host looks up when it loads this module.
extern "C" Q_DECL_EXPORT const qv_video::Api* pavlor_av_api() {
  // The codecs' progress notes (an encoder's settings and totals) are no
  // business of the program's output; their errors still are.
  av_log_set_level(AV_LOG_ERROR);
  // Filled by position, so the order must match the fields of Api. Being static, the table stays
  // valid after the return.
  static const qv_video::Api api{&qv_video::frameAt,   &qv_video::framesAt,   &qv_video::duration,
                                 &qv_video::voiceOpen, &qv_video::voiceWrite, &qv_video::voiceClose,
                                 &qv_video::transcodeH264};
  return &api;
}
