#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "calls/livekit/room_client.h"

typedef struct _GstElement GstElement;
typedef struct _GstPromise GstPromise;
typedef struct _GstPad GstPad;

// Where the send path takes its media: the machine's devices, or test
// tones and colours for tests and headless machines.
struct MediaSources {
  // Which source element reads a real camera.
  enum class Camera { V4l2, Pipewire };

  bool test = false;
  int testToneHz = 440;
  quint32 testColour = 0xff00ff00;  // ARGB, videotestsrc's solid colour
  Camera camera = Camera::V4l2;
};

class GstCameraTrack;

// The publishing connection: one webrtcbin that offers our tracks to the
// room server (max-bundle), with the track IDs in the offer's msid being
// the cids the server matched our AddTrackRequests by. Tracks may come
// after the first offer: each one added offers again, one offer at a time.
// A camera's frames come from its GstCameraTrack, which may change or go
// while the track stays published. GStreamer calls in from its own
// threads; everything reaches this object as a queued call on the UI
// thread.
class GstPublisher : public QObject {
  Q_OBJECT

 public:
  struct Track {
    QString cid;
    room::TrackKind kind;
  };

  // `loopbackOnly` gathers only 127.0.0.1 host candidates and no
  // STUN/TURN: nothing leaves the machine.
  GstPublisher(QList<room::IceServer> iceServers, MediaSources sources, bool loopbackOnly, QObject* parent = nullptr);
  ~GstPublisher() override;

  // Builds the connection and starts it; false when GStreamer or its
  // WebRTC elements are missing.
  bool start();
  // Sends `track` too; the offer that carries it follows as offerReady().
  bool addTrack(const Track& track);
  // Where the video track `cid` takes its frames; none sends nothing.
  void setCamera(const QString& cid, GstCameraTrack* camera);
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
  void negotiate();
  void offerCreated(const QString& sdp);

  QList<Track> _tracks;
  QHash<QString, QPointer<GstCameraTrack>> _cameras;  // by cid
  QList<room::IceServer> _iceServers;
  MediaSources _sources;
  bool _loopbackOnly;
  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  // How many of the tracks the last offer carried.
  qsizetype _offered = 0;
  bool _offering = false;
  bool _offerAgain = false;
  bool _offerQueued = false;
};
