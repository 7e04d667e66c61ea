#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "rtc/room_media.h"

#include <QMetaObject>
#include <QThreadPool>

#include <nlohmann/json.hpp>

namespace localservice::rtc {

namespace {

GstElement* makeWebrtc(GstElement* pipeline) {
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!webrtc) return nullptr;
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  GObject* agent = nullptr;
  g_object_get(webrtc, "ice-agent", &agent, nullptr);
  if (agent) {
    gboolean added = FALSE;
    g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
    g_object_unref(agent);
  }
  gst_bin_add(GST_BIN(pipeline), webrtc);
  gst_element_sync_state_with_parent(webrtc);
  return webrtc;
}

GstSDPMessage* parseSdp(const QString& sdp) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK) return nullptr;
  return message;
}

QString sdpText(const GstSDPMessage* message) {
  gchar* text = gst_sdp_message_as_text(message);
  const QString out = QString::fromUtf8(text);
  g_free(text);
  return out;
}

// A request pad we hold on to: released by whoever drops it last.
std::shared_ptr<GstPad> padRef(GstPad* pad) {
  return {pad, [](GstPad* p) { gst_object_unref(p); }};
}

// What a queued call carries: freed whether or not the call runs.
std::shared_ptr<GstWebRTCSessionDescription> hold(GstWebRTCSessionDescription* d) {
  return {d, gst_webrtc_session_description_free};
}
std::shared_ptr<GstPromise> hold(GstPromise* p) { return {p, gst_promise_unref}; }

}  // namespace

// Lets a callback that fires on one of GStreamer's threads reach the media
// object only while it lives: its destructor clears `media` under the
// lock before it stops the pipeline. A connection that left stops on a
// worker, outside the pipeline, so its callbacks may come even later.
struct RoomMedia::Life {
  QRecursiveMutex lock;
  RoomMedia* media = nullptr;

  // Runs `call(media)` on the media object's thread; dropped once it is gone.
  template <typename Call>
  void post(Call call) {
    QMutexLocker locked(&lock);
    if (RoomMedia* m = media) {
      QMetaObject::invokeMethod(m, [m, call = std::move(call)] { call(m); }, Qt::QueuedConnection);
    }
  }
};

// What a GStreamer callback needs to find its way back. Each webrtcbin,
// promise and probe holds its own reference, so it lives as long as the
// last thing that may call back with it.
struct RoomMedia::PadContext {
  std::shared_ptr<Life> life;
  QString sid;
  int target;  // 0 publisher (our receiving end), 1 subscriber (our sending end)

  static void release(gpointer data) { delete static_cast<std::shared_ptr<PadContext>*>(data); }
  static PadContext& of(gpointer data) { return **static_cast<std::shared_ptr<PadContext>*>(data); }
};

struct RoomMedia::Peer {
  QString sid;
  GstElement* recv = nullptr;
  GstElement* send = nullptr;
  std::shared_ptr<PadContext> recvContext;
  std::shared_ptr<PadContext> sendContext;
  QHash<int, QString> cidByMline;  // the publisher offer's msid track IDs, under the lock
  QHash<QString, int> packets;     // by cid, under the lock
  QStringList sendMsids;           // "<PA>|<TR>" by m-line of the subscriber connection
  QList<guint> sendSsrcs;          // the forwarded stream's SSRC, by the same m-line
  QList<Branch> branches;          // what its subscriber connection takes from others' feeds
  QList<Feed> fed;                 // every stream its publishing connection brought
  bool offering = false;
  bool offerAgain = false;
  bool offerQueued = false;
  bool gone = false;
  int cutting = 0;  // branches still to come off; its connections go after them
  // Branches off the connection whose m-lines change once the offer out
  // now is answered: a transceiver changed mid-negotiation stalls the
  // connection.
  QList<Branch> closeLater;
  // The queues and setters of its branches once they are off the pipeline:
  // they stop after its connections, which may hold a push of theirs.
  QList<GstElement*> retired;
};

RoomMedia::RoomMedia(QObject* parent) : QObject(parent), _life(std::make_shared<Life>()) {
  _life->media = this;
  if (gst_init_check(nullptr, nullptr, nullptr)) {
    _pipeline = gst_pipeline_new(nullptr);
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
}

RoomMedia::~RoomMedia() {
  {
    QMutexLocker locked(&_life->lock);
    _life->media = nullptr;
  }
  if (_pipeline) {
    // Stopping joins GStreamer's threads: no callback runs after it.
    for (Peer* p : std::as_const(_peers)) {
      if (p->recv) g_signal_handlers_disconnect_by_data(p->recv, p->recvContext.get());
      if (p->send) g_signal_handlers_disconnect_by_data(p->send, p->sendContext.get());
    }
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
  }
  // Every connection has stopped: what waited for one stops at once.
  for (Peer* p : std::as_const(_peers)) {
    for (const Branch& branch : std::as_const(p->closeLater)) p->retired << branch.queue << branch.setter;
    stopAll(std::exchange(p->retired, {}));
  }
  qDeleteAll(_peers);
}

RoomMedia::Peer* RoomMedia::peer(const QString& sid) const {
  Peer* p = _peers.value(sid);
  return p && !p->gone ? p : nullptr;
}

void RoomMedia::addParticipant(const QString& sid) {
  if (!_pipeline || _peers.contains(sid)) return;
  auto* p = new Peer;
  p->sid = sid;
  p->recvContext = std::make_shared<PadContext>(PadContext{_life, sid, 0});
  p->sendContext = std::make_shared<PadContext>(PadContext{_life, sid, 1});
  p->recv = makeWebrtc(_pipeline);
  p->send = makeWebrtc(_pipeline);
  // The signal handlers are handed the bare context: the element keeps it.
  if (p->recv) {
    g_object_set_data_full(G_OBJECT(p->recv), "room-context", new std::shared_ptr<PadContext>(p->recvContext),
                           &PadContext::release);
  }
  if (p->send) {
    g_object_set_data_full(G_OBJECT(p->send), "room-context", new std::shared_ptr<PadContext>(p->sendContext),
                           &PadContext::release);
  }
  {
    QMutexLocker locked(&_lock);
    _peers.insert(sid, p);
  }
  if (!p->recv || !p->send) return;
  g_signal_connect(p->recv, "pad-added", G_CALLBACK(&RoomMedia::onPadAdded), p->recvContext.get());
  g_signal_connect(p->recv, "on-ice-candidate", G_CALLBACK(&RoomMedia::onCandidate), p->recvContext.get());
  g_signal_connect(p->send, "on-ice-candidate", G_CALLBACK(&RoomMedia::onCandidate), p->sendContext.get());
  g_signal_connect(p->send, "on-negotiation-needed", G_CALLBACK(&RoomMedia::onNegotiationNeeded),
                   p->sendContext.get());
  for (const Feed& feed : std::as_const(_feeds)) {
    if (feed.publisherSid != sid) forward(feed, *p);
  }
}

void RoomMedia::removeParticipant(const QString& sid) {
  Peer* p = peer(sid);
  if (!p) return;
  // The peer's record stays (a promise of its webrtcbins may still name
  // its context); its elements go.
  p->gone = true;
  if (p->recv) {
    g_signal_handlers_disconnect_by_data(p->recv, p->recvContext.get());
    // Nothing it published flows while its branches go.
    GstPad* sink = nullptr;
    GstIterator* pads = gst_element_iterate_src_pads(p->recv);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
      sink = gst_pad_get_peer(GST_PAD(g_value_get_object(&item)));
      if (sink) {
        gst_pad_unlink(GST_PAD(g_value_get_object(&item)), sink);
        gst_object_unref(sink);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
  }
  if (p->send) g_signal_handlers_disconnect_by_data(p->send, p->sendContext.get());
  _feeds.removeIf([&](const Feed& f) { return f.publisherSid == sid; });
  for (Peer* other : std::as_const(_peers)) {
    if (other->gone) continue;
    for (qsizetype i = other->branches.size(); i > 0; --i) {
      const Branch branch = other->branches[i - 1];
      if (branch.publisherSid != sid) continue;
      other->sendMsids[branch.mline].clear();
      other->branches.removeAt(i - 1);
      cut(branch, *other, false);
    }
  }
  const QList<Branch> own = std::exchange(p->branches, {});
  for (const Branch& branch : own) cut(branch, *p, true);
  for (const Feed& feed : std::as_const(p->fed)) {
    discard(feed.sink);
    discard(feed.queue);
    discard(feed.tee);
  }
  p->fed.clear();
  if (p->cutting == 0) discardPeer(*p);
}

// A connection that goes may be mid-handshake, and stopping it then can
// hold up the pipeline's other streams: it leaves the pipeline first and
// stops on a worker.
void RoomMedia::discardPeer(Peer& p) {
  QList<GstElement*> stopping;
  for (GstElement* webrtc : {std::exchange(p.send, nullptr), std::exchange(p.recv, nullptr)}) {
    if (!webrtc) continue;
    takeOut(webrtc);
    stopping << webrtc;
  }
  // Its branches stop once the sending connection has let their pushes go.
  stopping << std::exchange(p.retired, {});
  QThreadPool::globalInstance()->start([stopping] { stopAll(stopping); });
}

void RoomMedia::takeOut(GstElement* element) {
  gst_object_ref(element);
  gst_bin_remove(GST_BIN(_pipeline), element);
}

void RoomMedia::stopAll(const QList<GstElement*>& elements) {
  for (GstElement* element : elements) {
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
  }
}

// Takes a forwarded stream out of a subscriber connection. The tee's
// branch comes off while the tee pushes nothing on it: stopping a branch
// that a push is still in would hand the tee a flushing result, and the
// publisher's stream would stop for everyone. What follows the unlink
// runs back on this thread.
void RoomMedia::cut(const Branch& branch, Peer& of, bool flowing) {
  ++of.cutting;
  if (!flowing) {
    // Its publisher has stopped: nothing can be in a push.
    GstPad* queueSink = gst_element_get_static_pad(branch.queue, "sink");
    gst_pad_unlink(branch.teePad.get(), queueSink);
    gst_object_unref(queueSink);
    cutDone(branch, of.sid);
    return;
  }
  struct Cutting {
    std::shared_ptr<Life> life;
    Branch branch;
    QString ofSid;
  };
  auto* cutting = new Cutting{_life, branch, of.sid};
  gst_pad_add_probe(
      branch.teePad.get(), GST_PAD_PROBE_TYPE_IDLE,
      [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
        auto* c = static_cast<Cutting*>(data);
        GstPad* queueSink = gst_element_get_static_pad(c->branch.queue, "sink");
        gst_pad_unlink(pad, queueSink);
        gst_object_unref(queueSink);
        c->life->post([branch = c->branch, ofSid = c->ofSid](RoomMedia* media) { media->cutDone(branch, ofSid); });
        return GST_PAD_PROBE_REMOVE;
      },
      cutting, [](gpointer data) { delete static_cast<Cutting*>(data); });
}

void RoomMedia::cutDone(const Branch& branch, const QString& ofSid) {
  Peer* of = _peers.value(ofSid);
  gst_element_release_request_pad(branch.tee, branch.teePad.get());
  // Its queue may be in a push that the connection holds up (a handshake
  // not finished, an m-line not negotiated yet): stopping the queue here
  // would wait for that push, and the connection may need this thread to
  // let it go. The branch leaves the pipeline now and stops after the
  // connection it fed.
  takeOut(branch.queue);
  takeOut(branch.setter);
  if (!of) {
    QThreadPool::globalInstance()->start([elements = QList<GstElement*>{branch.queue, branch.setter}] {
      stopAll(elements);
    });
    return;
  }
  if (of->gone) {
    // Its connection stops as a whole, which lets every push go.
    of->retired << branch.queue << branch.setter;
  } else if (of->offering) {
    of->closeLater << branch;
  } else {
    closeMline(branch, *of);
  }
  --of->cutting;
  if (!of->gone) {
    offerSoon(*of);
  } else if (of->cutting == 0) {
    discardPeer(*of);
  }
}

void RoomMedia::closeMline(const Branch& branch, Peer& of) {
  GObject* transceiver = nullptr;
  g_object_get(branch.sendPad.get(), "transceiver", &transceiver, nullptr);
  if (transceiver) {
    // Negotiated m-lines stay; this one carries nothing from now on.
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
    g_object_unref(transceiver);
  }
  if (of.send) gst_element_release_request_pad(of.send, branch.sendPad.get());
  // The connection held a push at this pad if its m-line was never
  // negotiated; off the connection nothing else would let it go. A flush
  // start wakes it without waiting for it, and goes no further.
  gst_pad_send_event(branch.sendPad.get(), gst_event_new_flush_start());
  of.retired << branch.queue << branch.setter;
}

void RoomMedia::discard(GstElement* element) {
  if (!element) return;
  gst_element_set_state(element, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(_pipeline), element);
}

int RoomMedia::elements() const { return _pipeline ? static_cast<int>(GST_BIN_NUMCHILDREN(_pipeline)) : 0; }

void RoomMedia::nameTrack(const QString& participantSid, const QString& cid, const QString& trackSid) {
  _trackSids.insert(participantSid + u'/' + cid, trackSid);
  for (const Feed& feed : std::as_const(_feeds)) {
    if (feed.publisherSid != participantSid || feed.cid != cid) continue;
    for (Peer* p : std::as_const(_peers)) {
      if (!p->gone && p->sid != participantSid) forward(feed, *p);
    }
  }
}

void RoomMedia::applyPublisherOffer(const QString& sid, const QString& sdp) {
  Peer* p = peer(sid);
  if (!p || !p->recv) return;
  GstSDPMessage* message = parseSdp(sdp);
  if (!message) return;
  {
    QMutexLocker locked(&_lock);
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
      const gchar* msid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(message, i), "msid");
      const QString value = QString::fromUtf8(msid ? msid : "");
      if (value.contains(u' ')) p->cidByMline.insert(static_cast<int>(i), value.section(u' ', 1, 1));
    }
  }
  GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* set, gpointer data) {
        const std::shared_ptr<PadContext>& context = *static_cast<std::shared_ptr<PadContext>*>(data);
        const bool ok = gst_promise_wait(set) == GST_PROMISE_RESULT_REPLIED;
        gst_promise_unref(set);
        if (!ok) return;
        GstPromise* answered = gst_promise_new_with_change_func(
            [](GstPromise* reply, gpointer inner) {
              const PadContext& ctx = PadContext::of(inner);
              QString text;
              if (gst_promise_wait(reply) == GST_PROMISE_RESULT_REPLIED) {
                GstWebRTCSessionDescription* answer = nullptr;
                if (const GstStructure* s = gst_promise_get_reply(reply)) {
                  gst_structure_get(s, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
                }
                if (answer) {
                  text = sdpText(answer->sdp);
                  ctx.life->post([sid = ctx.sid, held = hold(answer)](RoomMedia* media) {
                    if (Peer* p = media->peer(sid)) {
                      g_signal_emit_by_name(p->recv, "set-local-description", held.get(), nullptr);
                    }
                  });
                }
              }
              gst_promise_unref(reply);
              if (!text.isEmpty()) {
                ctx.life->post([sid = ctx.sid, text](RoomMedia* media) {
                  if (media->peer(sid)) emit media->publisherAnswer(sid, text);
                });
              }
            },
            new std::shared_ptr<PadContext>(context), &PadContext::release);
        context->life->post([sid = context->sid, held = hold(answered)](RoomMedia* media) {
          Peer* p = media->peer(sid);
          if (!p) return;
          // The promise's own callback drops the reference it is handed.
          g_signal_emit_by_name(p->recv, "create-answer", nullptr, gst_promise_ref(held.get()));
        });
      },
      new std::shared_ptr<PadContext>(p->recvContext), &PadContext::release);
  g_signal_emit_by_name(p->recv, "set-remote-description", offer, promise);
  gst_webrtc_session_description_free(offer);
}

void RoomMedia::applySubscriberAnswer(const QString& sid, const QString& sdp) {
  Peer* p = peer(sid);
  if (!p || !p->send || !p->offering) return;
  GstSDPMessage* message = parseSdp(sdp);
  if (!message) return;
  GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  g_signal_emit_by_name(p->send, "set-remote-description", answer, nullptr);
  gst_webrtc_session_description_free(answer);
  p->offering = false;
  const QList<Branch> closing = std::exchange(p->closeLater, {});
  for (const Branch& branch : closing) closeMline(branch, *p);
  if (!closing.isEmpty()) p->offerAgain = true;
  if (std::exchange(p->offerAgain, false)) offerSoon(*p);
}

void RoomMedia::addCandidate(const QString& sid, int target, const QString& candidateInit) {
  Peer* p = peer(sid);
  if (!p) return;
  GstElement* webrtc = target == 0 ? p->recv : p->send;
  const nlohmann::json init = nlohmann::json::parse(candidateInit.toStdString(), nullptr, false);
  if (!webrtc || !init.is_object()) return;
  const auto candidate = init.find("candidate");
  const auto index = init.find("sdpMLineIndex");
  if (candidate == init.end() || !candidate->is_string() || candidate->get<std::string>().empty()) return;
  const guint mline = index != init.end() && index->is_number_unsigned() ? index->get<guint>() : 0;
  g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, candidate->get<std::string>().c_str());
}

int RoomMedia::packets(const QString& participantSid, const QString& cid) const {
  QMutexLocker locked(&_lock);
  const Peer* p = _peers.value(participantSid);
  return p ? p->packets.value(cid) : 0;
}

void RoomMedia::onCandidate(GstElement*, unsigned int mline, char* candidate, void* data) {
  const auto* context = static_cast<const PadContext*>(data);
  const nlohmann::json init = {{"candidate", candidate}, {"sdpMLineIndex", mline}, {"sdpMid", std::to_string(mline)}};
  const QString text = QString::fromStdString(init.dump());
  context->life->post([sid = context->sid, target = context->target, text](RoomMedia* media) {
    if (media->peer(sid)) emit media->candidate(sid, target, text);
  });
}

void RoomMedia::onNegotiationNeeded(GstElement*, void* data) {
  const auto* context = static_cast<const PadContext*>(data);
  context->life->post([sid = context->sid](RoomMedia* media) {
    if (Peer* p = media->peer(sid)) media->offerSubscriber(*p);
  });
}

// A published track arrived: it feeds a tee that every other
// participant's subscriber connection takes a branch of.
void RoomMedia::onPadAdded(GstElement*, GstPad* pad, void* data) {
  const auto* context = static_cast<const PadContext*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  // Held to the end: the pipeline and the lock below are the media object's.
  QMutexLocker alive(&context->life->lock);
  RoomMedia* media = context->life->media;
  if (!media) return;
  GObject* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  guint mline = G_MAXUINT;
  if (transceiver) {
    g_object_get(transceiver, "mlineindex", &mline, nullptr);
    g_object_unref(transceiver);
  }
  bool video = false;
  guint ssrc = 0;
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    video = g_strcmp0(gst_structure_get_string(structure, "media"), "video") == 0;
    gst_structure_get_uint(structure, "ssrc", &ssrc);
    gst_caps_unref(caps);
  }
  QString cid;
  {
    QMutexLocker locked(&media->_lock);
    if (Peer* p = media->_peers.value(context->sid)) cid = p->cidByMline.value(static_cast<int>(mline));
  }
  GstElement* tee = gst_element_factory_make("tee", nullptr);
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(media->_pipeline), tee, queue, sink, nullptr);
  gst_element_link_many(tee, queue, sink, nullptr);
  gst_element_sync_state_with_parent(sink);
  gst_element_sync_state_with_parent(queue);
  gst_element_sync_state_with_parent(tee);
  GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
  gst_pad_link(pad, teeSink);
  gst_object_unref(teeSink);
  struct Counted {
    std::shared_ptr<Life> life;
    QString sid;
    QString cid;
  };
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer counted) -> GstPadProbeReturn {
        const auto* c = static_cast<const Counted*>(counted);
        QMutexLocker alive(&c->life->lock);
        RoomMedia* m = c->life->media;
        if (!m) return GST_PAD_PROBE_OK;
        QMutexLocker locked(&m->_lock);
        if (Peer* p = m->_peers.value(c->sid)) ++p->packets[c->cid];
        return GST_PAD_PROBE_OK;
      },
      new Counted{context->life, context->sid, cid}, [](gpointer counted) { delete static_cast<Counted*>(counted); });
  context->life->post([feed = Feed{context->sid, cid, video, ssrc, tee, queue, sink}](RoomMedia* m) {
    m->feedReady(feed);
  });
}

void RoomMedia::feedReady(const Feed& feed) {
  Peer* from = peer(feed.publisherSid);
  if (!from) {
    // Its publisher left while the stream came up.
    discard(feed.sink);
    discard(feed.queue);
    discard(feed.tee);
    return;
  }
  from->fed << feed;
  if (feed.cid.isEmpty()) return;
  _feeds << feed;
  for (Peer* p : std::as_const(_peers)) {
    if (!p->gone && p->sid != feed.publisherSid) forward(feed, *p);
  }
}

void RoomMedia::forward(const Feed& feed, Peer& to) {
  const QString trackSid = _trackSids.value(feed.publisherSid + u'/' + feed.cid);
  if (trackSid.isEmpty() || !to.send) return;
  const QString msid = feed.publisherSid + u'|' + trackSid;
  if (to.sendMsids.contains(msid)) return;
  GstCaps* caps = gst_caps_from_string(
      feed.video ? "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000"
                 : "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  // A connection that does not take its stream (a handshake not finished,
  // an m-line not negotiated yet) drops it rather than holding up the tee,
  // and with it the publisher's stream for everyone.
  g_object_set(queue, "leaky", 2 /* downstream: the oldest go */, nullptr);
  GstElement* setter = gst_element_factory_make("capssetter", nullptr);
  g_object_set(setter, "caps", caps, "replace", TRUE, nullptr);
  gst_bin_add_many(GST_BIN(_pipeline), queue, setter, nullptr);
  gst_element_link(queue, setter);
  GstPad* sendPad = gst_element_request_pad_simple(to.send, "sink_%u");
  GObject* transceiver = nullptr;
  g_object_get(sendPad, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", caps,
                 nullptr);
    g_object_unref(transceiver);
  }
  gst_caps_unref(caps);
  Branch branch{feed.publisherSid, to.sendMsids.size(), feed.tee, nullptr, queue, setter, padRef(sendPad)};
  to.sendMsids << msid;
  to.sendSsrcs << feed.ssrc;
  GstPad* setterSrc = gst_element_get_static_pad(setter, "src");
  gst_pad_link(setterSrc, sendPad);
  gst_object_unref(setterSrc);
  gst_element_sync_state_with_parent(setter);
  gst_element_sync_state_with_parent(queue);
  GstPad* teePad = gst_element_request_pad_simple(feed.tee, "src_%u");
  GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
  gst_pad_link(teePad, queueSink);
  gst_object_unref(queueSink);
  branch.teePad = padRef(teePad);
  to.branches << branch;
  // webrtcbin does not always ask for a negotiation when a sending
  // transceiver is added to a running connection: offer from here, once
  // for every track added in this turn of the event loop.
  offerSoon(to);
}

void RoomMedia::offerSoon(Peer& to) {
  if (to.offerQueued) return;
  to.offerQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this, sid = to.sid] {
        if (Peer* p = peer(sid)) {
          p->offerQueued = false;
          offerSubscriber(*p);
        }
      },
      Qt::QueuedConnection);
}

// Offers the subscriber connection, one offer at a time: a track that
// comes while the participant has not answered waits for the next round.
void RoomMedia::offerSubscriber(Peer& to) {
  if (to.sendMsids.isEmpty()) return;
  if (to.offering) {
    to.offerAgain = true;
    return;
  }
  to.offering = true;
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* reply, gpointer data) {
        const PadContext& context = PadContext::of(data);
        GstWebRTCSessionDescription* offer = nullptr;
        if (gst_promise_wait(reply) == GST_PROMISE_RESULT_REPLIED) {
          if (const GstStructure* s = gst_promise_get_reply(reply)) {
            gst_structure_get(s, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
          }
        }
        gst_promise_unref(reply);
        if (!offer) return;
        context.life->post([sid = context.sid, held = hold(offer)](RoomMedia* media) {
          GstWebRTCSessionDescription* offer = held.get();
          Peer* p = media->peer(sid);
          if (!p) return;
          // The subscriber maps each stream to its participant and track
          // by this msid, as it does with LiveKit.
          for (guint i = 0; i < gst_sdp_message_medias_len(offer->sdp); ++i) {
            auto* m = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(offer->sdp, i));
            for (guint a = gst_sdp_media_attributes_len(m); a > 0; --a) {
              const gchar* key = gst_sdp_media_get_attribute(m, a - 1)->key;
              if (g_strcmp0(key, "msid") == 0 || g_strcmp0(key, "ssrc") == 0) gst_sdp_media_remove_attribute(m, a - 1);
            }
            const QString msid = p->sendMsids.value(static_cast<qsizetype>(i));
            if (msid.isEmpty()) continue;
            const QString value = msid + u' ' + msid.section(u'|', 1);
            gst_sdp_media_add_attribute(m, "msid", value.toUtf8().constData());
            // Forwarded packets keep their publisher's SSRC: naming it here
            // is how the subscriber tells bundled streams apart.
            if (const guint ssrc = p->sendSsrcs.value(static_cast<qsizetype>(i))) {
              gst_sdp_media_add_attribute(m, "ssrc", QStringLiteral("%1 cname:pavlor").arg(ssrc).toUtf8().constData());
              gst_sdp_media_add_attribute(m, "ssrc",
                                          QStringLiteral("%1 msid:%2").arg(ssrc).arg(value).toUtf8().constData());
            }
          }
          g_signal_emit_by_name(p->send, "set-local-description", offer, nullptr);
          const QString text = sdpText(offer->sdp);
          emit media->subscriberOffer(sid, text);
        });
      },
      new std::shared_ptr<PadContext>(to.sendContext), &PadContext::release);
  g_signal_emit_by_name(to.send, "create-offer", nullptr, promise);
}

}  // namespace localservice::rtc
