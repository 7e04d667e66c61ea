#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstPromise GstPromise;

namespace localservice::rtc {

// One participant's publishing connection as the room server sees it: a
// receiving webrtcbin that answers the participant's offer, gathering on
// 127.0.0.1 only, and counts the RTP packets of each arriving track by the
// track ID of its msid. GStreamer calls in from its own threads; signals
// reach the server as queued calls.
class RtpReceiver : public QObject {
  Q_OBJECT

 public:
  explicit RtpReceiver(QObject* parent = nullptr);
  ~RtpReceiver() override;

  bool applyOffer(const QString& sdp);
  void addRemoteCandidate(const QString& candidateInit);
  // Packets so far of the track whose msid track ID is `trackId`.
  int packets(const QString& trackId) const;

 signals:
  void answerReady(const QString& sdp);
  void localCandidate(const QString& candidateInit);
  void failed(const QString& why);

 private:
  static void onRemoteSet(GstPromise* promise, void* self);
  static void onAnswerCreated(GstPromise* promise, void* self);
  static void onIceCandidate(GstElement* webrtc, unsigned int mline, char* candidate, void* self);
  static void onPadAdded(GstElement* webrtc, GstPad* pad, void* self);
  void count(const QString& trackId);

  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  mutable QMutex _lock;
  QHash<int, QString> _trackByMline;  // from the offer's msid
  QHash<QString, int> _packets;
};

}  // namespace localservice::rtc
