#pragma once

#include <memory>

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include "calls/livekit/frame_track.h"
#include "calls/livekit/gst_publisher.h"

// The subscribing connection: one webrtcbin that answers the room
// server's offers (and its later offers as tracks come and go). Each
// arriving stream is named by the offer's "a=msid:<participant sid>|<track
// sid>" for its m-line; video ends as frames on a FrameTrack, audio in the
// speaker, or, with test sinks, in a counter that also measures its tone.
class GstSubscriber : public QObject {
  Q_OBJECT

 public:
  struct AudioStats {
    int buffers = 0;
    double frequencyHz = 0;
  };

  GstSubscriber(QList<room::IceServer> iceServers, MediaSources sinks, bool loopbackOnly, QObject* parent = nullptr);
  ~GstSubscriber() override;

  void applyOffer(const QString& sdp);
  void addRemoteCandidate(const QString& candidateInit);
  AudioStats audioStats(const QString& trackSid) const;

 signals:
  void answerReady(const QString& sdp);
  void localCandidate(const QString& candidateInit);
  // `track` is set for video.
  void trackArrived(const QString& participantSid, const QString& trackSid, std::shared_ptr<FrameTrack> track);

 private:
  struct Sink;
  static void onPadAdded(GstElement* webrtc, GstPad* pad, void* self);
  static void onIceCandidate(GstElement* webrtc, unsigned int mline, char* candidate, void* self);
  void arrived(const QString& participantSid, const QString& trackSid, bool video);
  void frame(const QString& trackSid, const QImage& image);

  QList<room::IceServer> _iceServers;
  MediaSources _sinks;
  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  QHash<QString, std::shared_ptr<FrameTrack>> _video;  // by track sid
  mutable QMutex _lock;
  QHash<int, QString> _msidByMline;  // under the lock
  QHash<QString, AudioStats> _audio;  // under the lock
  QHash<QString, qint64> _samples;    // under the lock
  QHash<QString, qint64> _crossings;  // under the lock
  QList<Sink*> _sinksInUse;           // freed after the pipeline stops
};
