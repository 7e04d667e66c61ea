/*
 * Drives a webrtcbin from Qt: applyOffer sets the remote description, whose promise leads to
 * onRemoteSet and then to onAnswerCreated, which posts the answer text back as a queued call. The
 * offer's m-line to track table is filled before any of that starts, so onPadAdded can name each
 * pad. From then on a probe on the pad calls count for every buffer, and packets reads the totals.
 * The streaming side and the callers share both tables, so each access takes _lock.
 */
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "rtc/rtp_receiver.h"

#include <QMetaObject>

#include <nlohmann/json.hpp>

namespace localservice::rtc {

namespace {

// What a pad probe needs to count a track's packets.
struct Counter {
  // Borrowed, not owned: the receiver must outlive the probe that holds this.
  RtpReceiver* receiver;
  QString trackId;
};

}  // namespace

RtpReceiver::RtpReceiver(QObject* parent) : QObject(parent) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return;
  _pipeline = gst_pipeline_new(nullptr);
  _webrtc = gst_element_factory_make("webrtcbin", "recv");
  // Without the webrtcbin plugin _webrtc stays null, and applyOffer and addRemoteCandidate return
  // early on that.
  if (!_webrtc) return;
  g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  gst_bin_add(GST_BIN(_pipeline), _webrtc);
  // The bin takes over the floating reference; this second one is the receiver's own, given back
  // in the destructor.
  gst_object_ref(_webrtc);
  GObject* agent = nullptr;
  g_object_get(_webrtc, "ice-agent", &agent, nullptr);
  if (agent) {
    gboolean added = FALSE;
    // Must come before a local description is set, since that starts the gathering.
    g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
    g_object_unref(agent);
  }
  g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(&RtpReceiver::onIceCandidate), this);
  g_signal_connect(_webrtc, "pad-added", G_CALLBACK(&RtpReceiver::onPadAdded), this);
  gst_element_set_state(_pipeline, GST_STATE_PLAYING);
}

RtpReceiver::~RtpReceiver() {
  if (!_pipeline) return;
  // Handlers go first, so stopping the pipeline raises no new candidate or pad calls on an object
  // being destroyed. GStreamer then wants elements in the NULL state before their last reference
  // goes.
  if (_webrtc) g_signal_handlers_disconnect_by_data(_webrtc, this);
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  if (_webrtc) gst_object_unref(_webrtc);
  gst_object_unref(_pipeline);
}

bool RtpReceiver::applyOffer(const QString& sdp) {
  if (!_webrtc) return false;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK) return false;
  {
    // Filled before the description is handed over, because pads can appear on another thread once
    // negotiation runs.
    QMutexLocker locked(&_lock);
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
      const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
      // "a=msid:<stream> <track>": LiveKit's clients put the cid there.
      const gchar* msid = gst_sdp_media_get_attribute_val(media, "msid");
      const QString value = QString::fromUtf8(msid ? msid : "");
      if (value.contains(u' ')) _trackByMline.insert(static_cast<int>(i), value.section(u' ', 1, 1));
    }
  }
  // The description takes ownership of message, so freeing the offer below frees both.
  GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  GstPromise* promise = gst_promise_new_with_change_func(&RtpReceiver::onRemoteSet, this, nullptr);
  g_signal_emit_by_name(_webrtc, "set-remote-description", offer, promise);
  gst_webrtc_session_description_free(offer);
  return true;
}

void RtpReceiver::onRemoteSet(GstPromise* promise, void* self) {
  auto* receiver = static_cast<RtpReceiver*>(self);
  // The change function runs once the promise is settled, so this wait returns at once and just
  // reads the outcome.
  const bool set = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
  gst_promise_unref(promise);
  if (!set) return;
  GstPromise* answer = gst_promise_new_with_change_func(&RtpReceiver::onAnswerCreated, receiver, nullptr);
  g_signal_emit_by_name(receiver->_webrtc, "create-answer", nullptr, answer);
}

void RtpReceiver::onAnswerCreated(GstPromise* promise, void* self) {
  auto* receiver = static_cast<RtpReceiver*>(self);
  QString sdp;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    if (answer) {
      g_signal_emit_by_name(receiver->_webrtc, "set-local-description", answer, nullptr);
      gchar* text = gst_sdp_message_as_text(answer->sdp);
      sdp = QString::fromUtf8(text);
      g_free(text);
      gst_webrtc_session_description_free(answer);
    }
  }
  gst_promise_unref(promise);
  // The lambda holds its own copy of the SDP and runs in the receiver's thread. An empty text
  // stands for every way the answer can fail to appear.
  QMetaObject::invokeMethod(
      receiver,
      [receiver, sdp] {
        if (sdp.isEmpty()) {
          emit receiver->failed(QStringLiteral("no answer"));
        } else {
          emit receiver->answerReady(sdp);
        }
      },
      Qt::QueuedConnection);
}

void RtpReceiver::addRemoteCandidate(const QString& candidateInit) {
  if (!_webrtc) return;
  // With exceptions turned off, malformed text gives a discarded value, which is_object() rejects.
  const nlohmann::json init = nlohmann::json::parse(candidateInit.toStdString(), nullptr, false);
  if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string()) return;
  const std::string candidate = init["candidate"].get<std::string>();
  // An empty candidate marks the end of the peer's candidates and is not passed on.
  if (candidate.empty()) return;
  const auto index = init.find("sdpMLineIndex");
  const guint mline = index != init.end() && index->is_number_unsigned() ? index->get<guint>() : 0;
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", mline, candidate.c_str());
}

void RtpReceiver::onIceCandidate(GstElement*, unsigned int mline, char* candidate, void* self) {
  auto* receiver = static_cast<RtpReceiver*>(self);
  const nlohmann::json init = {
      {"candidate", candidate}, {"sdpMLineIndex", mline}, {"sdpMid", std::to_string(mline)}};
  const QString text = QString::fromStdString(init.dump());
  QMetaObject::invokeMethod(receiver, [receiver, text] { emit receiver->localCandidate(text); },
                            Qt::QueuedConnection);
}

// A track arrived: it ends in a counting sink, named by the msid of its
// m-line.
void RtpReceiver::onPadAdded(GstElement*, GstPad* pad, void* self) {
  auto* receiver = static_cast<RtpReceiver*>(self);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GObject* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  // Cast to int this becomes -1, which is never a key in the table, so a pad without a transceiver
  // gets an empty track ID.
  guint mline = G_MAXUINT;
  if (transceiver) {
    g_object_get(transceiver, "mlineindex", &mline, nullptr);
    g_object_unref(transceiver);
  }
  QString trackId;
  {
    QMutexLocker locked(&receiver->_lock);
    trackId = receiver->_trackByMline.value(static_cast<int>(mline));
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // No waiting for preroll and no pacing by timestamps: buffers are dropped as they come.
  g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(receiver->_pipeline), sink);
  // An element added to a running pipeline does not follow its state by itself.
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  // The probe owns the counter and deletes it through the destroy callback when the probe goes.
  auto* counter = new Counter{receiver, trackId};
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
        auto* c = static_cast<Counter*>(data);
        c->receiver->count(c->trackId);
        return GST_PAD_PROBE_OK;
      },
      counter, [](gpointer data) { delete static_cast<Counter*>(data); });
}

void RtpReceiver::count(const QString& trackId) {
  QMutexLocker locked(&_lock);
  ++_packets[trackId];
}

int RtpReceiver::packets(const QString& trackId) const {
  QMutexLocker locked(&_lock);
  return _packets.value(trackId);
}

}  // namespace localservice::rtc
