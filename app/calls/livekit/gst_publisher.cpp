/*
 * Runs the sending WebRTC connection: it encodes sound and pushed-in camera frames and offers them
 * to the room server. start() builds the pipeline and has to come before addTrack(), which adds an
 * encoding chain and queues an offer. The offer goes from negotiate() through webrtcbin's thread
 * to offerCreated(), which rewrites its track IDs and emits offerReady(). applyAnswer() ends the
 * round and starts another if one was asked for meanwhile. The flags that steer this are touched
 * on the object's own thread. A track's position in _tracks names its elements and its media
 * section, so the list is append-only.
 */
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "calls/livekit/gst_publisher.h"

#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>

#include "calls/livekit/gst_camera.h"
#include "calls/livekit/gst_support.h"

namespace {

// The stream every track of ours is grouped under in the offer's msid.
constexpr const char* kStream = "pavlor";
// The payload numbers here and in kVideoCaps have to equal the pt= values in sourceDescription();
// otherwise the capsfilter behind the payloader refuses the stream.
constexpr const char* kAudioCaps = "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000";
constexpr const char* kVideoCaps = "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";

// The SSRC is fixed and named in the caps, so every offer states it: a
// receiver that learns of a stream in a later offer tells the bundled
// streams apart by it.
QString rtpCaps(room::TrackKind kind, quint32 ssrc) {
  // The (uint) is needed because a bare number in a caps string is read as a signed int. For audio
  // with SSRC 1234 the result ends in "clock-rate=48000,ssrc=(uint)1234".
  return QString::fromLatin1(kind == room::TrackKind::Audio ? kAudioCaps : kVideoCaps) +
         QStringLiteral(",ssrc=(uint)%1").arg(ssrc);
}

// Writes the chain for one track as a gst-launch description that ends in an open source pad.
// `index` goes into the element names, so the second track gets gate1 (and camera1 for video);
// setMuted() and setCamera() look the elements up by those names.
QString sourceDescription(const GstPublisher::Track& track, const MediaSources& sources, int index, quint32 ssrc) {
  if (track.kind == room::TrackKind::Audio) {
    const QString source = sources.test
                               ? QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1").arg(sources.testToneHz)
                               : QStringLiteral("autoaudiosrc ! audioconvert ! audioresample ! webrtcdsp");
    // The arg() calls bind to this literal before the + joins it to `source`, so %1 here is the
    // index and the source text is left alone.
    return source + QStringLiteral(" ! volume name=gate%1 ! audioconvert ! audioresample ! opusenc ! "
                                   "rtpopuspay pt=111 ssrc=%2 ! capsfilter caps=\"%3\"")
                        .arg(index)
                        .arg(ssrc)
                        .arg(rtpCaps(track.kind, ssrc));
  }
  // The camera pushes raw frames in; this connection's clock stamps them.
  return QStringLiteral("appsrc name=camera%1 is-live=true format=time do-timestamp=true max-buffers=2 "
                        "leaky-type=downstream ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! "
                        "videobalance name=gate%1 ! videoconvert ! "
                        "vp8enc deadline=1 target-bitrate=1700000 keyframe-max-dist=30 ! rtpvp8pay pt=96 ssrc=%2 ! "
                        "capsfilter caps=\"%3\"")
      .arg(index)
      .arg(ssrc)
      .arg(rtpCaps(track.kind, ssrc));
}

// LiveKit matches a published track by the track ID of its msid, which
// must be the cid of its AddTrackRequest; webrtcbin names its own.
void setTrackIds(GstSDPMessage* sdp, const QList<GstPublisher::Track>& tracks) {
  // Media section i is taken to be track i. The loop also stops at the shorter of the two, because
  // a track added after the offer was asked for is in the list but has no section yet.
  const guint count = gst_sdp_message_medias_len(sdp);
  for (guint i = 0; i < count && i < static_cast<guint>(tracks.size()); ++i) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    // Counts down because removing an attribute shifts the ones behind it. The index is unsigned,
    // so the loop tests a > 0 and reads a - 1.
    for (guint a = gst_sdp_media_attributes_len(media); a > 0; --a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a - 1);
      if (g_strcmp0(attribute->key, "msid") == 0) gst_sdp_media_remove_attribute(media, a - 1);
    }
    // For a cid of "abc" the value is "pavlor abc": the stream, a space, then the track ID.
    const QByteArray msid = QByteArray(kStream) + ' ' + tracks[static_cast<qsizetype>(i)].cid.toUtf8();
    gst_sdp_media_add_attribute(media, "msid", msid.constData());
  }
}

}  // namespace

GstPublisher::GstPublisher(QList<room::IceServer> iceServers, MediaSources sources, bool loopbackOnly,
                           QObject* parent)
    : QObject(parent), _iceServers(std::move(iceServers)), _sources(sources), _loopbackOnly(loopbackOnly) {}

GstPublisher::~GstPublisher() {
  // A camera can outlive this connection, so it is told to stop feeding an appsrc that is about to
  // go. The pointer is null if the camera went first or was unset.
  for (const auto& camera : std::as_const(_cameras)) {
    if (camera) camera->feed(nullptr);
  }
  if (!_pipeline) return;
  // Stopping joins GStreamer's threads: no callback runs after it.
  g_signal_handlers_disconnect_by_data(_webrtc, this);
  // Calls already queued from those threads are dropped when QObject's destructor runs, so the
  // lambdas can hold a raw pointer to this object.
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  // This is the reference start() took for the object itself; the pipeline drops its own.
  gst_object_unref(_webrtc);
  gst_object_unref(_pipeline);
}

// A second call returns false and leaves the running connection as it is.
bool GstPublisher::start() {
  if (_pipeline || !gst_support::init()) return false;
  _pipeline = gst_pipeline_new(nullptr);
  _webrtc = gst_element_factory_make("webrtcbin", "pub");
  if (!_webrtc) {
    // Clearing the pointer keeps _pipeline and _webrtc either both set or both null, which the
    // destructor and the other methods count on.
    gst_object_unref(std::exchange(_pipeline, nullptr));
    emit failed(QStringLiteral("this machine has no webrtcbin"));
    return false;
  }
  g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // The extra reference keeps _webrtc owned here, because adding the element to the bin hands the
  // first one to the pipeline.
  gst_bin_add(GST_BIN(_pipeline), GST_ELEMENT(gst_object_ref(_webrtc)));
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
  // Connected before the pipeline plays, so no early signal is missed.
  g_signal_connect(_webrtc, "on-negotiation-needed", G_CALLBACK(&GstPublisher::onNegotiationNeeded), this);
  g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(&GstPublisher::onIceCandidate), this);
  gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  return true;
}

bool GstPublisher::addTrack(const Track& track) {
  if (!_pipeline) return false;
  const int index = static_cast<int>(_tracks.size());
  // The upper bound is exclusive, so the value lies between 1 and 0xfffffffe and is never zero.
  const quint32 ssrc = QRandomGenerator::global()->bounded(1U, 0xffffffffU);
  GError* error = nullptr;
  // TRUE turns the chain's unlinked pad into a pad of the bin, which is fetched below as "src".
  GstElement* bin = gst_parse_bin_from_description(
      sourceDescription(track, _sources, index, ssrc).toUtf8().constData(), TRUE, &error);
  // The parser can report an error and still return a partly built bin, so both are released.
  if (error) {
    const QString why = QString::fromUtf8(error->message);
    g_error_free(error);
    if (bin) gst_object_unref(bin);
    emit failed(why);
    return false;
  }
  gst_bin_add(GST_BIN(_pipeline), bin);
  // Requesting a sink pad makes webrtcbin create the transceiver that is set up below.
  GstPad* sendPad = gst_element_request_pad_simple(_webrtc, "sink_%u");
  GstPad* out = gst_element_get_static_pad(bin, "src");
  const bool linked = sendPad && out && gst_pad_link(out, sendPad) == GST_PAD_LINK_OK;
  if (out) gst_object_unref(out);
  if (sendPad) {
    // We only send on this connection, and say so before any caps flow,
    // so an offer made before the first frame still names the codec.
    GObject* transceiver = nullptr;
    g_object_get(sendPad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      GstCaps* caps = gst_caps_from_string(rtpCaps(track.kind, ssrc).toUtf8().constData());
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", caps,
                   nullptr);
      gst_caps_unref(caps);
      g_object_unref(transceiver);
    }
    gst_object_unref(sendPad);
  }
  if (!linked) {
    // The pipeline holds the bin's one reference, so removing it also frees it. It has not been
    // started yet.
    gst_bin_remove(GST_BIN(_pipeline), bin);
    emit failed(QStringLiteral("the track does not link"));
    return false;
  }
  // The pipeline is already playing, and a bin added to it stays stopped until its state is
  // synced.
  gst_element_sync_state_with_parent(bin);
  // Appended only after the link worked, so `index` equals the track's place in the list. A failed
  // track leaves its number to the next one.
  _tracks << track;
  // Tracks added in one turn of the event loop go out in one offer.
  if (!_offerQueued) {
    _offerQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          _offerQueued = false;
          negotiate();
        },
        Qt::QueuedConnection);
  }
  return true;
}

void GstPublisher::setCamera(const QString& cid, GstCameraTrack* camera) {
  for (qsizetype i = 0; i < _tracks.size(); ++i) {
    if (_tracks[i].cid != cid || _tracks[i].kind != room::TrackKind::Video) continue;
    // The old camera is cut off before the new one is fed, so two cameras do not push into one
    // appsrc. Passing the same camera again just feeds it anew.
    if (const auto old = _cameras.value(cid); old && old != camera) old->feed(nullptr);
    _cameras.insert(cid, camera);
    if (!camera) return;
    GstElement* appsrc =
        gst_bin_get_by_name(GST_BIN(_pipeline), QStringLiteral("camera%1").arg(i).toUtf8().constData());
    camera->feed(appsrc);
    if (appsrc) gst_object_unref(appsrc);
    return;
  }
}

// One offer at a time: a track added while an offer waits for its answer
// goes out in the next one.
void GstPublisher::negotiate() {
  // Nothing to do when the last offer already covered the tracks. This also absorbs the doubled
  // requests from addTrack() and webrtcbin's own signal.
  if (!_webrtc || _offered == _tracks.size()) return;
  if (_offering) {
    _offerAgain = true;
    return;
  }
  _offering = true;
  // Counted when the offer is asked for: with one track offered and a second added later, 1
  // differs from 2 and the next call goes on.
  _offered = _tracks.size();
  GstPromise* promise = gst_promise_new_with_change_func(&GstPublisher::onOfferCreated, this, nullptr);
  g_signal_emit_by_name(_webrtc, "create-offer", nullptr, promise);
}

void GstPublisher::onNegotiationNeeded(GstElement*, void* self) {
  auto* publisher = static_cast<GstPublisher*>(self);
  QMetaObject::invokeMethod(publisher, [publisher] { publisher->negotiate(); }, Qt::QueuedConnection);
}

// Runs on a GStreamer thread and passes on plain text, not GStreamer objects. Any failure leaves
// the text empty, which offerCreated() reports.
void GstPublisher::onOfferCreated(GstPromise* promise, void* self) {
  auto* publisher = static_cast<GstPublisher*>(self);
  QString sdp;
  // The wait returns at once, since this callback runs when the promise has already been settled.
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    if (offer) {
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
    _offering = false;
    emit failed(QStringLiteral("no offer"));
    return;
  }
  // Has to happen before the description is built, because that takes over `message`. The
  // connection and the server then get the same rewritten offer.
  setTrackIds(message, _tracks);
  gchar* text = gst_sdp_message_as_text(message);
  const QString munged = QString::fromUtf8(text);
  g_free(text);
  GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  // Set before offerReady() goes out, so the local description is in line ahead of any answer to
  // it.
  g_signal_emit_by_name(_webrtc, "set-local-description", offer, nullptr);
  gst_webrtc_session_description_free(offer);
  emit offerReady(munged);
}

void GstPublisher::applyAnswer(const QString& sdp) {
  // An answer to no offer of ours is the server's mistake: ignored.
  if (!_webrtc || !_offering) return;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK) {
    emit failed(QStringLiteral("the answer does not parse"));
    return;
  }
  GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  g_signal_emit_by_name(_webrtc, "set-remote-description", answer, nullptr);
  gst_webrtc_session_description_free(answer);
  // Cleared before negotiate(), which would otherwise just note the request again and return.
  _offering = false;
  if (std::exchange(_offerAgain, false)) negotiate();
}

void GstPublisher::addRemoteCandidate(const QString& candidateInit) {
  if (!_webrtc) return;
  const auto candidate = gst_support::readCandidateInit(candidateInit);
  // A candidate that does not read, or an empty one, is skipped.
  if (!candidate || candidate->candidate.isEmpty()) return;
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", candidate->mlineIndex, candidate->candidate.toUtf8().constData());
}

void GstPublisher::onIceCandidate(GstElement*, unsigned int mline, char* candidate, void* self) {
  auto* publisher = static_cast<GstPublisher*>(self);
  // The C string belongs to the signal emission, so it is copied before the queued call.
  const QString init = gst_support::candidateInit(QString::fromUtf8(candidate), mline);
  QMetaObject::invokeMethod(publisher, [publisher, init] { emit publisher->localCandidate(init); },
                            Qt::QueuedConnection);
}

// Reaches the tracks present now and stores nothing, so a track added later starts unmuted.
void GstPublisher::setMuted(room::TrackKind kind, bool muted) {
  if (!_pipeline) return;
  for (qsizetype i = 0; i < _tracks.size(); ++i) {
    if (_tracks[i].kind != kind) continue;
    GstElement* gate = gst_bin_get_by_name(GST_BIN(_pipeline), QStringLiteral("gate%1").arg(i).toUtf8().constData());
    if (!gate) continue;
    if (kind == room::TrackKind::Audio) {
      g_object_set(gate, "mute", muted ? TRUE : FALSE, nullptr);
    } else {
      // Contrast 0 flattens the picture and brightness -1 takes it to black; 0 and 1 are neutral.
      // Frames keep flowing while muted, so the stream itself goes on.
      g_object_set(gate, "brightness", muted ? -1.0 : 0.0, "contrast", muted ? 0.0 : 1.0, nullptr);
    }
    gst_object_unref(gate);
  }
}
