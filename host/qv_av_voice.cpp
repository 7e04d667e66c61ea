// Voice notes: 16-bit mono PCM in, AAC-LC in an MPEG-4 audio file out.

#include <cstring>
#include <vector>

#include "qv_av.h"
#include "qv_video.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace qv_video {

// The state one recording carries from voiceOpen through voiceWrite to voiceClose. The caller
// holds it as a raw pointer and gives it up to voiceClose, which deletes it.
struct VoiceWriter {
  qv_av::Output output;
  qv_av::Codec encoder;
  // Belongs to the format context in output, so it is not freed on its own.
  AVStream* stream = nullptr;
  qv_av::Frame frame;
  qv_av::Packet packet;
  // Samples waiting for a whole encoder frame, and a byte of a sample split
  // between two writes.
  std::vector<float> held;
  QByteArray oddByte;
  // Counted in samples, which is what the encoder's time base of 1/sampleRate means: frames of
  // 1024 samples get 0, 1024, 2048.
  std::int64_t nextPts = 0;
  bool failed = false;
};

namespace {

// Hands every packet the encoder has ready to the file.
bool drain(VoiceWriter& w) {
  // EAGAIN means the encoder wants more input and EOF that a flush is complete, so both end the
  // loop as success.
  for (;;) {
    const int got = avcodec_receive_packet(w.encoder.get(), w.packet.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    // The muxer may choose another time base for the stream when the header is written, so the
    // encoder's timestamps are converted.
    av_packet_rescale_ts(w.packet.get(), w.encoder->time_base, w.stream->time_base);
    w.packet->stream_index = w.stream->index;
    // This call takes over the packet's data and leaves the packet blank, ready for the next
    // round.
    if (av_interleaved_write_frame(w.output.get(), w.packet.get()) < 0) return false;
  }
}

// Encodes the first `count` held samples as one frame.
bool encodeHeld(VoiceWriter& w, int count) {
  AVFrame* frame = w.frame.get();
  // Drops the previous buffer, which the encoder may still reference, and resets the fields, so
  // they are all set again below.
  av_frame_unref(frame);
  frame->nb_samples = count;
  frame->format = w.encoder->sample_fmt;
  frame->sample_rate = w.encoder->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &w.encoder->ch_layout) < 0) return false;
  if (av_frame_get_buffer(frame, 0) < 0) return false;
  // Planar float with one channel has a single plane, data[0]. The caller must keep count within
  // held.size().
  std::memcpy(frame->data[0], w.held.data(), sizeof(float) * static_cast<std::size_t>(count));
  w.held.erase(w.held.begin(), w.held.begin() + count);
  frame->pts = w.nextPts;
  w.nextPts += count;
  return avcodec_send_frame(w.encoder.get(), frame) >= 0 && drain(w);
}

}  // namespace

VoiceWriter* voiceOpen(const QString& path, int sampleRate, int bitRate) {
  auto w = std::make_unique<VoiceWriter>();
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr || path.isEmpty()) return nullptr;
  AVFormatContext* raw = nullptr;
  // "ipod" is the MPEG-4 muxer that marks the file as audio (M4A).
  if (avformat_alloc_output_context2(&raw, nullptr, "ipod", nullptr) < 0 || raw == nullptr) return nullptr;
  w->output.reset(raw);
  w->encoder.reset(avcodec_alloc_context3(aac));
  if (!w->encoder) return nullptr;
  AVCodecContext* enc = w->encoder.get();
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->sample_rate = sampleRate;
  enc->bit_rate = bitRate;
  enc->profile = FF_PROFILE_AAC_LOW;
  enc->time_base = AVRational{1, sampleRate};
  av_channel_layout_default(&enc->ch_layout, 1);
  // Must be set before avcodec_open2: the encoder then puts its configuration in the extradata
  // that is copied to the stream below, not in the packets.
  if (raw->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(enc, aac, nullptr) < 0) return nullptr;
  w->stream = avformat_new_stream(raw, nullptr);
  if (w->stream == nullptr || avcodec_parameters_from_context(w->stream->codecpar, enc) < 0) return nullptr;
  w->stream->time_base = enc->time_base;
  // "file:" keeps any name a file name.
  const QByteArray url = "file:" + path.toUtf8();
  if (avio_open(&raw->pb, url.constData(), AVIO_FLAG_WRITE) < 0) return nullptr;
  if (avformat_write_header(raw, nullptr) < 0) return nullptr;
  w->frame.reset(av_frame_alloc());
  w->packet.reset(av_packet_alloc());
  if (!w->frame || !w->packet) return nullptr;
  return w.release();
}

bool voiceWrite(VoiceWriter* writer, const QByteArray& pcm) {
  VoiceWriter& w = *writer;
  if (w.failed) return false;
  const QByteArray bytes = w.oddByte + pcm;
  const qsizetype whole = bytes.size() / 2;
  // With 5 bytes, whole is 2 and the fifth byte waits here to become the low byte of the next
  // write's first sample.
  w.oddByte = bytes.size() % 2 ? bytes.right(1) : QByteArray();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  w.held.reserve(w.held.size() + static_cast<std::size_t>(whole));
  for (qsizetype i = 0; i < whole; ++i) {
    // Little-endian: bytes 00 80 make -32768, which becomes -1.0.
    const auto sample = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    w.held.push_back(static_cast<float>(sample) / 32768.0f);
  }
  // With 1024 per frame, 2500 held samples give two frames and leave 452 for later.
  const auto frameSize = static_cast<std::size_t>(w.encoder->frame_size > 0 ? w.encoder->frame_size : 1024);
  while (w.held.size() >= frameSize) {
    if (!encodeHeld(w, static_cast<int>(frameSize))) {
      w.failed = true;
      return false;
    }
  }
  return true;
}

bool voiceClose(VoiceWriter* writer) {
  std::unique_ptr<VoiceWriter> w(writer);
  bool ok = !w->failed;
  // The encoder takes a short last frame.
  if (ok && !w->held.empty()) ok = encodeHeld(*w, static_cast<int>(w->held.size()));
  // A null frame starts the flush. The delayed packets must reach the file before the trailer
  // does.
  if (ok) ok = avcodec_send_frame(w->encoder.get(), nullptr) >= 0 && drain(*w);
  if (ok) ok = av_write_trailer(w->output.get()) >= 0;
  if (ok && w->output->pb != nullptr) {
    // Closing writes out what is still buffered, so a failure here also counts against the
    // recording.
    ok = avio_closep(&w->output->pb) >= 0;
  }
  return ok;
}

}  // namespace qv_video
