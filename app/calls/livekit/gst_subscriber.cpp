/*
 * Runs the receiving WebRTC connection: it answers the server's offers and turns the incoming
 * streams into images or sound. applyOffer() notes which stream each media section carries, then
 * walks through remote description, answer and local description before answerReady() is emitted.
 * onPadAdded() looks a new stream up in that note, builds its decoder and queues arrived(),
 * followed by frame() for each picture. GStreamer's threads and the object's own thread share
 * _msidByMline, _sinksInUse and the audio counters under _lock, while _video is used on the
 * object's thread alone.
 */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "calls/livekit/gst_subscriber.h"

#include <QMetaObject>

#include "calls/livekit/gst_support.h"

namespace {

// Shared ownership lets a queued lambda carry the object: it is freed even if the call is dropped
// because the subscriber has gone.
std::shared_ptr<GstWebRTCSessionDescription> hold(GstWebRTCSessionDescription* d) {
  return {d, gst_webrtc_session_description_free};
}
std::shared_ptr<GstPromise> hold(GstPromise* p) { return {p, gst_promise_unref}; }

// A stream the room did not name, or one this client cannot decode, still
// drains: a pad left unlinked answers every push with not-linked, back
// into the receive path all of the connection's streams share.
void drain(GstElement* pipeline, GstPad* pad) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return;
  // Without async the sink does not make the playing pipeline wait for a first buffer, and without
  // sync it throws data away at once and not by the clock.
  g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

}  // namespace

// What an appsink's callback needs: kept until the pipeline has stopped.
struct GstSubscriber::Sink {
  // A plain pointer is enough, because the destructor stops the pipeline before the subscriber's
  // members go.
  GstSubscriber* owner;
  QString trackSid;
};

GstSubscriber::GstSubscriber(QList<room::IceServer> iceServers, MediaSources sinks, bool loopbackOnly,
                             QObject* parent)
    : QObject(parent), _iceServers(std::move(iceServers)), _sinks(sinks) {
  // Each early return leaves a null pointer that the public methods test, so without GStreamer or
  // webrtcbin the object exists but does nothing.
  if (!gst_support::init()) return;
  _pipeline = gst_pipeline_new(nullptr);
  _webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!_webrtc) return;
  g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // The pipeline takes over the element's only reference. _webrtc is borrowed from here on, and
  // the destructor does not release it.
  gst_bin_add(GST_BIN(_pipeline), _webrtc);
  if (loopbackOnly) gst_support::restrictToLoopback(_webrtc);
  for (const auto& server : _iceServers) {
    for (const auto& url : server.urls) {
      if (url.startsWith(QLatin1String("stun:"))) {
        g_object_set(_webrtc, "stun-server", ("stun://" + url.mid(5)).toUtf8().constData(), nullptr);
      }
    }
  }
  // Connected before the pipeline plays, so no pad or candidate is missed.
  g_signal_connect(_webrtc, "pad-added", G_CALLBACK(&GstSubscriber::onPadAdded), this);
  g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(&GstSubscriber::onIceCandidate), this);
  gst_element_set_state(_pipeline, GST_STATE_PLAYING);
}

GstSubscriber::~GstSubscriber() {
  if (!_pipeline) return;
  // Stopping joins GStreamer's threads: no callback runs after it.
  if (_webrtc) g_signal_handlers_disconnect_by_data(_webrtc, this);
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  gst_object_unref(_pipeline);
  // Last, because a streaming thread may use its Sink until the pipeline has stopped.
  qDeleteAll(_sinksInUse);
}

// Each step starts when the promise of the one before has settled: set the remote description,
// create the answer, set it locally, emit it. The callbacks run on GStreamer's threads and hop
// back here for the next step. If a step fails the chain ends and no answer is emitted.
void GstSubscriber::applyOffer(const QString& sdp) {
  if (!_webrtc) return;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK) return;
  {
    // Filled before the offer is applied, because the pads that applying it brings up are named
    // from this map. Each offer replaces the map as a whole.
    QMutexLocker locked(&_lock);
    _msidByMline.clear();
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
      const gchar* msid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(message, i), "msid");
      // "alice|cam video0" is stored as "alice|cam". A section without msid gets an empty string,
      // which onPadAdded() drains.
      _msidByMline.insert(static_cast<int>(i), QString::fromUtf8(msid ? msid : "").section(u' ', 0, 0));
    }
  }
  // The description takes over `message`, so freeing the description later frees both.
  GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  GstPromise* set = gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* self = static_cast<GstSubscriber*>(data);
        const bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        gst_promise_unref(promise);
        if (!ok) return;
        GstPromise* answered = gst_promise_new_with_change_func(
            [](GstPromise* reply, gpointer inner) {
              auto* owner = static_cast<GstSubscriber*>(inner);
              GstWebRTCSessionDescription* answer = nullptr;
              if (gst_promise_wait(reply) == GST_PROMISE_RESULT_REPLIED) {
                if (const GstStructure* s = gst_promise_get_reply(reply)) {
                  // This yields a copy of the answer, so it stays valid after the reply is
                  // released.
                  gst_structure_get(s, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
                }
              }
              gst_promise_unref(reply);
              if (!answer) return;
              QMetaObject::invokeMethod(
                  owner,
                  [owner, held = hold(answer)] {
                    // The answer is set locally before it is announced, so this side has it in
                    // place when the server gets it.
                    g_signal_emit_by_name(owner->_webrtc, "set-local-description", held.get(), nullptr);
                    gchar* text = gst_sdp_message_as_text(held->sdp);
                    const QString sdp = QString::fromUtf8(text);
                    g_free(text);
                    emit owner->answerReady(sdp);
                  },
                  Qt::QueuedConnection);
            },
            self, nullptr);
        QMetaObject::invokeMethod(
            self,
            [self, held = hold(answered)] {
              // The extra reference is the one the answer callback drops; `held` releases its own
              // when the lambda is destroyed.
              g_signal_emit_by_name(self->_webrtc, "create-answer", nullptr, gst_promise_ref(held.get()));
            },
            Qt::QueuedConnection);
      },
      this, nullptr);
  g_signal_emit_by_name(_webrtc, "set-remote-description", offer, set);
  gst_webrtc_session_description_free(offer);
}

void GstSubscriber::addRemoteCandidate(const QString& candidateInit) {
  if (!_webrtc) return;
  const auto candidate = gst_support::readCandidateInit(candidateInit);
  // An unreadable or empty candidate is skipped.
  if (!candidate || candidate->candidate.isEmpty()) return;
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", candidate->mlineIndex, candidate->candidate.toUtf8().constData());
}

void GstSubscriber::onIceCandidate(GstElement*, unsigned int mline, char* candidate, void* data) {
  auto* self = static_cast<GstSubscriber*>(data);
  // Copied to a QString first, because the C string belongs to the signal emission.
  const QString init = gst_support::candidateInit(QString::fromUtf8(candidate), mline);
  QMetaObject::invokeMethod(self, [self, init] { emit self->localCandidate(init); }, Qt::QueuedConnection);
}

// A stream arrived: decode it into a frame sink or the speaker, named by
// its m-line's msid. A stream whose msid is not "<participant>|<track>"
// (one whose m-line a later offer closed, say) is dropped.
void GstSubscriber::onPadAdded(GstElement*, GstPad* pad, void* data) {
  // This runs on a GStreamer thread, so it reads shared state under the lock and leaves _video to
  // arrived().
  auto* self = static_cast<GstSubscriber*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GObject* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  // Without a transceiver this value stays, becomes -1 as an int and matches no section, so the
  // stream ends up drained.
  guint mline = G_MAXUINT;
  if (transceiver) {
    g_object_get(transceiver, "mlineindex", &mline, nullptr);
    g_object_unref(transceiver);
  }
  QString msid;
  {
    QMutexLocker locked(&self->_lock);
    msid = self->_msidByMline.value(static_cast<int>(mline));
  }
  const QStringList ids = msid.split(u'|');
  // Exactly two non-empty parts are accepted: an empty msid splits into one part and "a|b|c" into
  // three, and both are drained.
  if (ids.size() != 2 || ids[0].isEmpty() || ids[1].isEmpty()) {
    drain(self->_pipeline, pad);
    return;
  }
  QByteArray encoding;
  // A pad without caps leaves the encoding empty, which falls through to the drain below. The name
  // is copied before the caps are released.
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    encoding = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
    gst_caps_unref(caps);
  }
  const bool video = encoding == "VP8" || encoding == "H264";
  QByteArray chain;
  if (encoding == "VP8") {
    chain = "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=RGBx ! appsink name=out sync=false";
  } else if (encoding == "H264") {
    chain = "rtph264depay ! avdec_h264 ! videoconvert ! video/x-raw,format=RGBx ! appsink name=out sync=false";
  } else if (encoding == "OPUS") {
    // The test chain fixes mono 16-bit samples at 48000 Hz, which the crossing count below relies
    // on. In the other chain the probe taps the sound on its way to the speaker, as the reference
    // for webrtcdsp's echo cancelling.
    chain = self->_sinks.test ? "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                                "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=out sync=false"
                              : "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! webrtcechoprobe ! "
                                "autoaudiosink";
  } else {
    drain(self->_pipeline, pad);
    return;
  }
  GError* error = nullptr;
  // TRUE exposes the depayloader's open pad as the bin's "sink", which is linked at the end.
  GstElement* bin = gst_parse_bin_from_description(chain.constData(), TRUE, &error);
  if (error) {
    g_error_free(error);
    if (bin) gst_object_unref(bin);
    drain(self->_pipeline, pad);
    return;
  }
  const QString trackSid = ids[1];
  // Queued before the chain can produce anything. Qt delivers queued calls to one object in order,
  // so the track exists when its first frame() runs.
  QMetaObject::invokeMethod(
      self, [self, participant = ids[0], trackSid, video] { self->arrived(participant, trackSid, video); },
      Qt::QueuedConnection);
  // The speaker chain has no element named "out" and skips this block.
  if (GstElement* out = gst_bin_get_by_name(GST_BIN(bin), "out")) {
    auto* sink = new Sink{self, trackSid};
    {
      QMutexLocker locked(&self->_lock);
      // The list owns the Sink until destruction; a stream whose pad comes again simply gets
      // another one.
      self->_sinksInUse << sink;
    }
    GstAppSinkCallbacks callbacks{};
    // The unary plus turns each lambda into a plain function pointer, which gives both branches of
    // the conditional the same type.
    callbacks.new_sample = video ? +[](GstAppSink* appsink, gpointer user) -> GstFlowReturn {
      auto* s = static_cast<Sink*>(user);
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (!sample) return GST_FLOW_OK;
      const QImage image = gst_support::imageOf(sample);
      if (!image.isNull()) {
        // The lambda copies the owner, track and image, so the UI thread does not touch the Sink.
        QMetaObject::invokeMethod(
            s->owner, [owner = s->owner, sid = s->trackSid, image] { owner->frame(sid, image); },
            Qt::QueuedConnection);
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    }
                                  : +[](GstAppSink* appsink, gpointer user) -> GstFlowReturn {
      auto* s = static_cast<Sink*>(user);
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (!sample) return GST_FLOW_OK;
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* samples = reinterpret_cast<const qint16*>(map.data);
        const qsizetype count = static_cast<qsizetype>(map.size / sizeof(qint16));
        qint64 crossings = 0;
        // Counts sign changes between neighbours, with zero counted as positive: 3, -2, -1, 4
        // gives 2. Starting at 1 also covers buffers of zero or one sample.
        for (qsizetype i = 1; i < count; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        // Taken after the counting, so audioStats() waits just for the update of the totals.
        QMutexLocker locked(&s->owner->_lock);
        auto& stats = s->owner->_audio[s->trackSid];
        ++stats.buffers;
        // The totals run over the whole life of the track, which evens out buffer edges. One
        // second of a 440 Hz tone has 48000 samples and about 880 crossings: 880 / 2 * 48000 /
        // 48000 = 440.
        const qint64 total = (s->owner->_samples[s->trackSid] += count);
        const qint64 crossed = (s->owner->_crossings[s->trackSid] += crossings);
        // A sine crosses zero twice a period.
        if (total > 0) stats.frequencyHz = (static_cast<double>(crossed) / 2.0) * 48000.0 / static_cast<double>(total);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    // Set before the bin starts, so the first sample already finds its callback. No destroy
    // function is passed because _sinksInUse owns the Sink.
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, sink, nullptr);
    gst_object_unref(out);
  }
  gst_bin_add(GST_BIN(self->_pipeline), bin);
  // The chain is brought to the pipeline's state before the pad is linked, so the first packet
  // meets running elements.
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

// Audio is announced with a null track, since its sound is handled inside the pipeline.
void GstSubscriber::arrived(const QString& participantSid, const QString& trackSid, bool video) {
  std::shared_ptr<FrameTrack> track;
  if (video) {
    // A renegotiation may bring a stream's pad again: its frames go on
    // in the track already handed out.
    std::shared_ptr<FrameTrack>& known = _video[trackSid];
    // `known` refers to the map's entry, so the new track is stored by this assignment.
    if (!known) known = std::make_shared<FrameTrack>();
    track = known;
  }
  emit trackArrived(participantSid, trackSid, track);
}

void GstSubscriber::frame(const QString& trackSid, const QImage& image) {
  // A frame for a track that is not in the map is dropped.
  if (const auto track = _video.value(trackSid)) track->setFrame(image);
}

GstSubscriber::AudioStats GstSubscriber::audioStats(const QString& trackSid) const {
  // The caller gets a copy made under the lock; a track without counted audio gives default
  // values.
  QMutexLocker locked(&_lock);
  return _audio.value(trackSid);
}
