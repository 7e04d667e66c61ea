#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "calls/livekit/gst_publisher.h"

#include <QMetaObject>
#include <QPointer>

#include "calls/livekit/gst_support.h"

namespace {

// The stream every track of ours is grouped under in the offer's msid.
constexpr const char* kStream = "pavlor";

QString sourceDescription(const GstPublisher::Track& track, const MediaSources& sources, int index) {
  const QString gate = QStringLiteral("gate%1").arg(index);
  if (track.kind == room::TrackKind::Audio) {
    const QString source = sources.test
                               ? QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1").arg(sources.testToneHz)
                               : QStringLiteral("autoaudiosrc ! audioconvert ! audioresample ! webrtcdsp");
    return source + QStringLiteral(" ! volume name=%1 ! audioconvert ! audioresample ! opusenc ! rtpopuspay pt=111 ! "
                                   "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! pub.")
                        .arg(gate);
  }
  const QString source =
      sources.test ? QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1 ! "
                                    "video/x-raw,width=320,height=240,framerate=15/1")
                         .arg(sources.testColour)
                   : QStringLiteral("v4l2src ! videoconvert ! videoscale ! videorate ! "
                                    "video/x-raw,width=1280,height=720,framerate=30/1");
  return source + QStringLiteral(" ! videoconvert ! videobalance name=%1 ! videoconvert ! "
                                 "vp8enc deadline=1 target-bitrate=1700000 keyframe-max-dist=30 ! rtpvp8pay pt=96 ! "
                                 "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! pub.")
                      .arg(gate);
}

// LiveKit matches a published track by the track ID of its msid, which
// must be the cid of its AddTrackRequest; webrtcbin names its own.
void setTrackIds(GstSDPMessage* sdp, const QList<GstPublisher::Track>& tracks) {
  const guint count = gst_sdp_message_medias_len(sdp);
  for (guint i = 0; i < count && i < static_cast<guint>(tracks.size()); ++i) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    for (guint a = gst_sdp_media_attributes_len(media); a > 0; --a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a - 1);
      if (g_strcmp0(attribute->key, "msid") == 0) gst_sdp_media_remove_attribute(media, a - 1);
    }
    const QByteArray msid = QByteArray(kStream) + ' ' + tracks[static_cast<qsizetype>(i)].cid.toUtf8();
    gst_sdp_media_add_attribute(media, "msid", msid.constData());
  }
}

}  // namespace

GstPublisher::GstPublisher(QList<Track> tracks, QList<room::IceServer> iceServers, MediaSources sources,
                           bool loopbackOnly, QObject* parent)
    : QObject(parent),
      _tracks(std::move(tracks)),
      _iceServers(std::move(iceServers)),
      _sources(sources),
      _loopbackOnly(loopbackOnly) {}

GstPublisher::~GstPublisher() {
  if (!_pipeline) return;
  // Stopping joins GStreamer's threads: no callback runs after it.
  g_signal_handlers_disconnect_by_data(_webrtc, this);
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  gst_object_unref(_webrtc);
  gst_object_unref(_pipeline);
}

bool GstPublisher::start() {
  if (_pipeline || _tracks.isEmpty() || !gst_support::init()) return false;
  QString description = QStringLiteral("webrtcbin name=pub bundle-policy=max-bundle");
  for (qsizetype i = 0; i < _tracks.size(); ++i) {
    description += u' ' + sourceDescription(_tracks[i], _sources, static_cast<int>(i));
  }
  GError* error = nullptr;
  _pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
  if (error) {
    const QString why = QString::fromUtf8(error->message);
    g_error_free(error);
    if (_pipeline) gst_object_unref(_pipeline);
    _pipeline = nullptr;
    emit failed(why);
    return false;
  }
  _webrtc = gst_bin_get_by_name(GST_BIN(_pipeline), "pub");
  if (_loopbackOnly) gst_support::restrictToLoopback(_webrtc);
  for (const auto& server : _iceServers) {
    for (const auto& url : server.urls) {
      if (url.startsWith(QLatin1String("stun:"))) {
        g_object_set(_webrtc, "stun-server", ("stun://" + url.mid(5)).toUtf8().constData(), nullptr);
      } else if (url.startsWith(QLatin1String("turn:")) || url.startsWith(QLatin1String("turns:"))) {
        const qsizetype colon = url.indexOf(u':');
        const QString turn = url.left(colon) + QStringLiteral("://") + server.username + u':' + server.credential +
                             u'@' + url.mid(colon + 1).section(u'?', 0, 0);
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
      }
    }
  }
  g_signal_connect(_webrtc, "on-negotiation-needed", G_CALLBACK(&GstPublisher::onNegotiationNeeded), this);
  g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(&GstPublisher::onIceCandidate), this);
  gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  // We only send on this connection.
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(_webrtc, "get-transceivers", &transceivers);
  if (transceivers) {
    for (guint i = 0; i < transceivers->len; ++i) {
      GObject* transceiver = G_OBJECT(g_array_index(transceivers, GstWebRTCRTPTransceiver*, i));
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    }
    g_array_unref(transceivers);
  }
  return true;
}

void GstPublisher::onNegotiationNeeded(GstElement*, void* self) {
  auto* publisher = static_cast<GstPublisher*>(self);
  QMetaObject::invokeMethod(
      publisher,
      [publisher] {
        if (publisher->_offered || !publisher->_webrtc) return;
        publisher->_offered = true;
        GstPromise* promise = gst_promise_new_with_change_func(&GstPublisher::onOfferCreated, publisher, nullptr);
        g_signal_emit_by_name(publisher->_webrtc, "create-offer", nullptr, promise);
      },
      Qt::QueuedConnection);
}

void GstPublisher::onOfferCreated(GstPromise* promise, void* self) {
  auto* publisher = static_cast<GstPublisher*>(self);
  QString sdp;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    if (offer) {
      setTrackIds(offer->sdp, publisher->_tracks);
      gchar* text = gst_sdp_message_as_text(offer->sdp);
      sdp = QString::fromUtf8(text);
      g_free(text);
      gst_webrtc_session_description_free(offer);
    }
  }
  gst_promise_unref(promise);
  QMetaObject::invokeMethod(publisher, [publisher, sdp] { publisher->offerCreated(sdp); }, Qt::QueuedConnection);
}

void GstPublisher::offerCreated(const QString& sdp) {
  GstSDPMessage* message = nullptr;
  if (sdp.isEmpty() || gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK) {
    emit failed(QStringLiteral("no offer"));
    return;
  }
  GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  g_signal_emit_by_name(_webrtc, "set-local-description", offer, nullptr);
  gst_webrtc_session_description_free(offer);
  emit offerReady(sdp);
}

void GstPublisher::applyAnswer(const QString& sdp) {
  if (!_webrtc) return;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK) {
    emit failed(QStringLiteral("the answer does not parse"));
    return;
  }
  GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  g_signal_emit_by_name(_webrtc, "set-remote-description", answer, nullptr);
  gst_webrtc_session_description_free(answer);
}

void GstPublisher::addRemoteCandidate(const QString& candidateInit) {
  if (!_webrtc) return;
  const auto candidate = gst_support::readCandidateInit(candidateInit);
  if (!candidate || candidate->candidate.isEmpty()) return;
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", candidate->mlineIndex, candidate->candidate.toUtf8().constData());
}

void GstPublisher::onIceCandidate(GstElement*, unsigned int mline, char* candidate, void* self) {
  auto* publisher = static_cast<GstPublisher*>(self);
  const QString init = gst_support::candidateInit(QString::fromUtf8(candidate), mline);
  QMetaObject::invokeMethod(publisher, [publisher, init] { emit publisher->localCandidate(init); },
                            Qt::QueuedConnection);
}

void GstPublisher::setMuted(room::TrackKind kind, bool muted) {
  if (!_pipeline) return;
  for (qsizetype i = 0; i < _tracks.size(); ++i) {
    if (_tracks[i].kind != kind) continue;
    GstElement* gate = gst_bin_get_by_name(GST_BIN(_pipeline), QStringLiteral("gate%1").arg(i).toUtf8().constData());
    if (!gate) continue;
    if (kind == room::TrackKind::Audio) {
      g_object_set(gate, "mute", muted ? TRUE : FALSE, nullptr);
    } else {
      g_object_set(gate, "brightness", muted ? -1.0 : 0.0, "contrast", muted ? 0.0 : 1.0, nullptr);
    }
    gst_object_unref(gate);
  }
}
