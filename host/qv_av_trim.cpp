// Trimming: a span of a local video, turned upright, scaled to a preset,
// re-encoded as H.264 Main with AAC sound in an MPEG-4 file, in one pass.

#include <cmath>
#include <optional>

#include <QFileInfo>

#include "qv_av.h"
#include "qv_trim_plan.h"
#include "qv_video.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace qv_video {
namespace {

using namespace qv_av;

// AV_TIME_BASE_Q, which C++ cannot spell.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// A failure; `text` is FFmpeg's when it gave one.
struct Failed {
  QString text;
};

[[noreturn]] void fail(int code = 0) { throw Failed{code < 0 ? errorText(code) : QString()}; }

void check(int code) {
  if (code < 0) fail(code);
}

Input openSource(const QString& path) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kVideoFormats, 0);
  // "file:" keeps a path such as "concat:a|b" a file name.
  const QByteArray url = "file:" + path.toUtf8();
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, url.constData(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) fail();
  Input input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) fail();
  return input;
}

// The first stream of `type`, cover pictures left out; -1 when none.
int firstStream(const AVFormatContext* input, AVMediaType type) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    if (s->codecpar->codec_type == type && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) return static_cast<int>(i);
  }
  return -1;
}

// The source's length in milliseconds; none when the file does not say.
std::optional<std::int64_t> lengthMs(const AVFormatContext* input) {
  double seconds = -1;
  if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
    seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
  } else {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
      const AVStream* s = input->streams[i];
      if (s->duration != AV_NOPTS_VALUE && s->duration > 0) seconds = std::max(seconds, s->duration * av_q2d(s->time_base));
    }
  }
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  return std::llround(seconds * 1000);
}

// The filters that show the stored picture as its display matrix asks:
// quarter turns, with the mirrorings a front camera may add.
struct Turn {
  QString filters;  // "" or a chain ending in ","
  bool sideways = false;
};

Turn turnOf(const AVStream* stream) {
  const auto* matrix =
      reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return {};
  double theta = -std::round(av_display_rotation_get(matrix));
  if (std::isnan(theta)) return {};
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  switch (static_cast<int>(std::lround(theta / 90.0)) % 4) {
    case 1:
      return {matrix[3] > 0 ? QStringLiteral("transpose=cclock_flip,") : QStringLiteral("transpose=clock,"), true};
    case 2: {
      QString filters;
      if (matrix[0] < 0) filters += QStringLiteral("hflip,");
      if (matrix[4] < 0) filters += QStringLiteral("vflip,");
      return {filters, false};
    }
    case 3:
      return {matrix[3] < 0 ? QStringLiteral("transpose=clock_flip,") : QStringLiteral("transpose=cclock,"), true};
    default:
      return {matrix[4] < 0 ? QStringLiteral("vflip,") : QString(), false};
  }
}

// A source and a sink joined by `chain`.
struct Filter {
  Graph graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

Filter makeFilter(const char* sourceName, const QString& sourceArgs, const char* sinkName, const QString& chain) {
  Filter f;
  f.graph.reset(avfilter_graph_alloc());
  if (!f.graph) fail();
  // The graph's own threads would only compete with the codecs'.
  f.graph->nb_threads = 1;
  check(avfilter_graph_create_filter(&f.source, avfilter_get_by_name(sourceName), "in",
                                     sourceArgs.toUtf8().constData(), nullptr, f.graph.get()));
  check(avfilter_graph_create_filter(&f.sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr,
                                     f.graph.get()));
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    fail();
  }
  outputs->name = av_strdup("in");
  outputs->filter_ctx = f.source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = f.sink;
  const int parsed = avfilter_graph_parse_ptr(f.graph.get(), chain.toUtf8().constData(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  check(parsed);
  check(avfilter_graph_config(f.graph.get(), nullptr));
  return f;
}

QString rational(AVRational r) { return QStringLiteral("%1/%2").arg(r.num).arg(r.den); }

Codec openDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return {};
  Codec decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return {};
  decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};
  return decoder;
}

// One output stream: its encoder, its filter and the muxer's stream.
struct Lane {
  int source = -1;  // the input stream
  Codec decoder;
  Filter filter;
  Codec encoder;
  AVStream* stream = nullptr;
  bool done = false;  // the span's end has been passed
  std::int64_t encoded = 0;
};

class Transcode {
 public:
  explicit Transcode(const TrimRequest& request) : request_(request) {}

  TrimResult run() {
    // A pipe or a device would hold the worker for ever.
    if (!QFileInfo(request_.path).isFile()) fail();
    input_ = openSource(request_.path);
    video_.source = firstStream(input_.get(), AVMEDIA_TYPE_VIDEO);
    if (video_.source < 0) fail();
    const std::optional<std::int64_t> sourceMs = lengthMs(input_.get());
    if (!sourceMs) fail();
    const qv_trim::Span span = qv_trim::spanOf(*sourceMs, request_.startMs, request_.endMs);
    // Nothing of the source lies in a span that starts after its end.
    if (span.startMs > *sourceMs + 1000) fail();
    origin_ = input_->start_time == AV_NOPTS_VALUE ? 0 : input_->start_time;
    span_ = span;

    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr));
    if (raw == nullptr) fail();
    output_.reset(raw);
    openVideo();
    if (!request_.mute) openAudio();

    const QByteArray url = "file:" + request_.output.toUtf8();
    check(avio_open(&output_->pb, url.constData(), AVIO_FLAG_WRITE));
    check(avformat_write_header(output_.get(), nullptr));

    if (span.startMs > 0) {
      // To the key frame before the start; a source that cannot seek is read from its beginning.
      av_seek_frame(input_.get(), -1, origin_ + span.startMs * 1000, AVSEEK_FLAG_BACKWARD);
    }
    pump();
    finishVideo();
    if (audio_.encoder) finishAudio();
    if (video_.encoded == 0) fail();
    check(av_write_trailer(output_.get()));
    check(avio_closep(&output_->pb));
    return {true, QString(), span.lengthMs()};
  }

 private:
  void openVideo() {
    const AVStream* in = input_->streams[video_.source];
    video_.decoder = openDecoder(in);
    if (!video_.decoder) fail();
    const Turn turn = turnOf(in);
    double shownW = in->codecpar->width;
    double shownH = in->codecpar->height;
    const AVRational sar = in->codecpar->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) shownW *= av_q2d(sar);
    if (turn.sideways) std::swap(shownW, shownH);
    const qv_trim::Preset preset = qv_trim::presetOf(request_.quality);
    const qv_trim::Size size = qv_trim::sizeOf(shownW, shownH, preset.edge);
    AVRational nominal = in->avg_frame_rate;
    if (nominal.num <= 0 || nominal.den <= 0) nominal = in->r_frame_rate;
    const double rateValue = nominal.num > 0 && nominal.den > 0 ? av_q2d(nominal) : 0;
    rate_ = qv_trim::frameRateOf(rateValue);

    turn_ = turn;
    size_ = size;
    sar_ = sar.num > 0 && sar.den > 0 ? sar : AVRational{1, 1};
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (h264 == nullptr) fail();
    video_.encoder.reset(avcodec_alloc_context3(h264));
    if (!video_.encoder) fail();
    AVCodecContext* enc = video_.encoder.get();
    enc->width = size.width;
    enc->height = size.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->time_base = AVRational{1, rate_};
    enc->framerate = AVRational{rate_, 1};
    enc->bit_rate = preset.bitRate;
    enc->profile = FF_PROFILE_H264_MAIN;
    av_opt_set(enc->priv_data, "profile", "main", 0);
    // Sending a clip should not take minutes; the bit rate, not the
    // encoder's effort, sets the size.
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, h264, nullptr) < 0) fail();
    video_.stream = avformat_new_stream(output_.get(), nullptr);
    if (video_.stream == nullptr) fail();
    check(avcodec_parameters_from_context(video_.stream->codecpar, enc));
    video_.stream->time_base = enc->time_base;
  }

  // Sound is optional: a source without it, or with sound that cannot be
  // read or encoded, gives a silent clip.
  void openAudio() {
    audio_.source = firstStream(input_.get(), AVMEDIA_TYPE_AUDIO);
    if (audio_.source < 0) return;
    const AVStream* in = input_->streams[audio_.source];
    Codec decoder = openDecoder(in);
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!decoder || aac == nullptr) return;
    Codec encoder(avcodec_alloc_context3(aac));
    if (!encoder) return;
    AVCodecContext* enc = encoder.get();
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = 44100;
    enc->bit_rate = 96000;
    enc->profile = FF_PROFILE_AAC_LOW;
    enc->time_base = AVRational{1, 44100};
    av_channel_layout_default(&enc->ch_layout, 1);
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, aac, nullptr) < 0) return;

    audio_.stream = avformat_new_stream(output_.get(), nullptr);
    if (audio_.stream == nullptr) fail();
    check(avcodec_parameters_from_context(audio_.stream->codecpar, enc));
    audio_.stream->time_base = enc->time_base;
    audio_.decoder = std::move(decoder);
    audio_.encoder = std::move(encoder);
  }

  // Reads until both streams have passed the span's end or the source ends.
  void pump() {
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    if (!packet || !frame) fail();
    while (!video_.done || (audio_.encoder && !audio_.done)) {
      if (av_read_frame(input_.get(), packet.get()) < 0) break;  // the end, or what can be read of a damaged file
      if (packet->stream_index == video_.source && !video_.done) {
        if (avcodec_send_packet(video_.decoder.get(), packet.get()) >= 0) receiveVideo(frame.get());
      } else if (audio_.encoder && packet->stream_index == audio_.source && !audio_.done) {
        if (avcodec_send_packet(audio_.decoder.get(), packet.get()) >= 0) receiveAudio(frame.get());
      }
      av_packet_unref(packet.get());
    }
    if (!video_.done && avcodec_send_packet(video_.decoder.get(), nullptr) >= 0) receiveVideo(frame.get());
    if (audio_.encoder && !audio_.done && avcodec_send_packet(audio_.decoder.get(), nullptr) >= 0) {
      receiveAudio(frame.get());
    }
  }

  void receiveVideo(AVFrame* frame) {
    const AVRational base = input_->streams[video_.source]->time_base;
    const std::int64_t startTs = av_rescale_q(origin_ + span_.startMs * 1000, kMicroseconds, base);
    const std::int64_t endTs = av_rescale_q(origin_ + span_.endMs * 1000, kMicroseconds, base);
    while (!video_.done && avcodec_receive_frame(video_.decoder.get(), frame) >= 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) {
        av_frame_unref(frame);
        continue;
      }
      if (pts <= startTs) {
        // The picture showing at the start, until a later one comes.
        held_.reset(av_frame_clone(frame));
        av_frame_unref(frame);
        continue;
      }
      if (pts >= endTs) {
        video_.done = true;
        av_frame_unref(frame);
        break;
      }
      feedHeld();
      feedVideo(frame, pts - startTs);
    }
  }

  void feedHeld() {
    if (!held_) return;
    Frame held = std::move(held_);
    feedVideo(held.get(), 0);
  }

  // The filter is made for the first picture the decoder gives: its size
  // and form can differ from what the file's header said.
  void makeVideoFilter(const AVFrame* frame) {
    const AVStream* in = input_->streams[video_.source];
    const QString sourceArgs = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4:pixel_aspect=%5")
                                   .arg(frame->width)
                                   .arg(frame->height)
                                   .arg(frame->format)
                                   .arg(rational(in->time_base))
                                   .arg(rational(sar_));
    const QString chain = QStringLiteral("fps=fps=%1,%2scale=w=%3:h=%4:flags=bicubic,setsar=1,format=pix_fmts=yuv420p")
                              .arg(rate_)
                              .arg(turn_.filters)
                              .arg(size_.width)
                              .arg(size_.height);
    video_.filter = makeFilter("buffer", sourceArgs, "buffersink", chain);
  }

  // Hands a frame to the filter at `pts` in the clip's time; the first one
  // opens the clip at zero.
  void feedVideo(AVFrame* frame, std::int64_t pts) {
    if (lastFed_ == AV_NOPTS_VALUE) pts = 0;
    if (pts <= lastFed_) {
      av_frame_unref(frame);
      return;
    }
    if (!video_.filter.graph) makeVideoFilter(frame);
    lastFed_ = pts;
    frame->pts = pts;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    check(av_buffersrc_add_frame_flags(video_.filter.source, frame, AV_BUFFERSRC_FLAG_KEEP_REF));
    av_frame_unref(frame);
    drainFilter(video_);
  }

  void finishVideo() {
    feedHeld();
    if (!video_.filter.graph) return;  // not one picture
    const AVRational base = input_->streams[video_.source]->time_base;
    // The last picture lasts one frame of the clip, and nothing outlasts the span.
    std::int64_t end = av_rescale_q(span_.lengthMs(), AVRational{1, 1000}, base);
    if (lastFed_ != AV_NOPTS_VALUE) end = std::min(end, lastFed_ + av_rescale_q(1, AVRational{1, rate_}, base));
    check(av_buffersrc_close(video_.filter.source, std::max<std::int64_t>(end, 0), AV_BUFFERSRC_FLAG_PUSH));
    drainFilter(video_);
    encode(video_, nullptr);
  }

  // Made for the first sound the decoder gives, as the pictures' filter is.
  bool makeAudioFilter(const AVFrame* frame) {
    AVChannelLayout layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&layout, std::max(1, frame->ch_layout.nb_channels));
    } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
      return false;
    }
    char layoutName[128] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);
    const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    if (format == nullptr || frame->sample_rate <= 0) return false;
    const AVStream* in = input_->streams[audio_.source];
    const QString sourceArgs = QStringLiteral("time_base=%1:sample_rate=%2:sample_fmt=%3:channel_layout=%4")
                                   .arg(rational(in->time_base))
                                   .arg(frame->sample_rate)
                                   .arg(QString::fromLatin1(format))
                                   .arg(QString::fromLatin1(layoutName));
    const double start = static_cast<double>(span_.startMs) / 1000.0;
    const double end = static_cast<double>(span_.endMs) / 1000.0;
    const QString chain =
        QStringLiteral("atrim=start=%1:end=%2,asetpts=PTS-%1/TB,aresample=44100,"
                       "aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=mono")
            .arg(start, 0, 'f', 3)
            .arg(end, 0, 'f', 3);
    try {
      audio_.filter = makeFilter("abuffer", sourceArgs, "abuffersink", chain);
    } catch (const Failed&) {
      return false;
    }
    const int frameSize = audio_.encoder->frame_size > 0 ? audio_.encoder->frame_size : 1024;
    av_buffersink_set_frame_size(audio_.filter.sink, static_cast<unsigned>(frameSize));
    return true;
  }

  void receiveAudio(AVFrame* frame) {
    const AVRational base = input_->streams[audio_.source]->time_base;
    const std::int64_t originTs = av_rescale_q(origin_, kMicroseconds, base);
    const std::int64_t endTs = av_rescale_q(span_.endMs, AVRational{1, 1000}, base);
    while (!audio_.done && avcodec_receive_frame(audio_.decoder.get(), frame) >= 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) {
        av_frame_unref(frame);
        continue;
      }
      frame->pts = pts - originTs;
      if (frame->pts >= endTs) {
        audio_.done = true;
        av_frame_unref(frame);
        break;
      }
      // Sound that cannot be filtered, or changes its form mid-way, ends
      // there rather than failing the clip.
      if ((!audio_.filter.graph && !makeAudioFilter(frame)) ||
          av_buffersrc_add_frame_flags(audio_.filter.source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        audio_.done = true;
        av_frame_unref(frame);
        break;
      }
      av_frame_unref(frame);
      drainFilter(audio_);
    }
  }

  void finishAudio() {
    if (audio_.filter.graph) {
      check(av_buffersrc_add_frame_flags(audio_.filter.source, nullptr, AV_BUFFERSRC_FLAG_PUSH));
      drainFilter(audio_);
    }
    encode(audio_, nullptr);
  }

  void drainFilter(Lane& lane) {
    Frame filtered(av_frame_alloc());
    if (!filtered) fail();
    for (;;) {
      const int got = av_buffersink_get_frame(lane.filter.sink, filtered.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got);
      filtered->pts = av_rescale_q(filtered->pts, av_buffersink_get_time_base(lane.filter.sink), lane.encoder->time_base);
      encode(lane, filtered.get());
      av_frame_unref(filtered.get());
    }
  }

  // Encodes a frame (null: the end) and writes what the encoder hands back.
  void encode(Lane& lane, const AVFrame* frame) {
    check(avcodec_send_frame(lane.encoder.get(), frame));
    Packet packet(av_packet_alloc());
    if (!packet) fail();
    for (;;) {
      const int got = avcodec_receive_packet(lane.encoder.get(), packet.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got);
      // Every picture lasts one frame, the last one too: the clip is as
      // long as its frames.
      if (packet->duration == 0 && lane.encoder->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
      av_packet_rescale_ts(packet.get(), lane.encoder->time_base, lane.stream->time_base);
      packet->stream_index = lane.stream->index;
      ++lane.encoded;
      check(av_interleaved_write_frame(output_.get(), packet.get()));
    }
  }

  const TrimRequest& request_;
  Input input_;
  Output output_;
  Lane video_;
  Lane audio_;
  qv_trim::Span span_{0, 0};
  std::int64_t origin_ = 0;  // the source's first moment, in AV_TIME_BASE
  int rate_ = 30;
  Turn turn_;
  qv_trim::Size size_{2, 2};
  AVRational sar_{1, 1};
  Frame held_;
  std::int64_t lastFed_ = AV_NOPTS_VALUE;
};

}  // namespace

TrimResult transcodeH264(const TrimRequest& request) {
  try {
    return Transcode(request).run();
  } catch (const Failed& failed) {
    return {false, failed.text, 0};
  }
}

}  // namespace qv_video
