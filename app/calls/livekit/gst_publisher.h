#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "calls/livekit/room_client.h"

typedef struct _GstElement GstElement;
typedef struct _GstPromise GstPromise;
typedef struct _GstPad GstPad;

// Where the send path takes its media: the machine's devices, or test
// tones and colours for tests and headless machines.
struct MediaSources {
  bool test = false;
  int testToneHz = 440;
  quint32 testColour = 0xff00ff00;  // ARGB, videotestsrc's solid colour
};

// The publishing connection: one webrtcbin that offers our tracks to the
// room server (max-bundle), with the track IDs in the offer's msid being
// the cids the server matched our AddTrackRequests by. GStreamer calls in
// from its own threads; everything reaches this object as a queued call on
// the UI thread.
class GstPublisher : public QObject {
  Q_OBJECT

 public:
  struct Track {
    QString cid;
    room::TrackKind kind;
  };

  // `loopbackOnly` gathers only 127.0.0.1 host candidates and no
  // STUN/TURN: nothing leaves the machine.
  GstPublisher(QList<Track> tracks, QList<room::IceServer> iceServers, MediaSources sources, bool loopbackOnly,
               QObject* parent = nullptr);
  ~GstPublisher() override;

  // Builds the pipeline and starts it; the offer follows as offerReady().
  bool start();
  void applyAnswer(const QString& sdp);
  void addRemoteCandidate(const QString& candidateInit);
  // Gates a source: silence or black frames while muted.
  void setMuted(room::TrackKind kind, bool muted);

 signals:
  void offerReady(const QString& sdp);
  void localCandidate(const QString& candidateInit);
  void failed(const QString& why);

 private:
  static void onNegotiationNeeded(GstElement* webrtc, void* self);
  static void onIceCandidate(GstElement* webrtc, unsigned int mline, char* candidate, void* self);
  static void onOfferCreated(GstPromise* promise, void* self);
  void offerCreated(const QString& sdp);

  QList<Track> _tracks;
  QList<room::IceServer> _iceServers;
  MediaSources _sources;
  bool _loopbackOnly;
  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  bool _offered = false;
};
