#pragma once

#include <memory>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace localservice::rtc {

// One room's media: a pipeline holding, per participant, a receiving
// webrtcbin that answers its publishing connection and a sending one that
// offers its subscriber connection. Every track that arrives is forwarded
// as RTP to every other participant under the msid "<PA sid>|<TR sid>";
// keyframes come from the publisher's own interval. ICE stays on
// 127.0.0.1. GStreamer calls in from its own threads; all state changes
// happen on the owner's thread through queued calls.
class RoomMedia : public QObject {
  Q_OBJECT

 public:
  explicit RoomMedia(QObject* parent = nullptr);
  ~RoomMedia() override;

  void addParticipant(const QString& sid);
  // Takes its connections and streams out of the room: what it published
  // leaves the others' subscriber connections, which are offered again.
  void removeParticipant(const QString& sid);
  // The TR sid of the track `cid` names: forwarded tracks carry it.
  void nameTrack(const QString& participantSid, const QString& cid, const QString& trackSid);

  void applyPublisherOffer(const QString& sid, const QString& sdp);
  void applySubscriberAnswer(const QString& sid, const QString& sdp);
  // target: 0 publisher, 1 subscriber, as LiveKit's SignalTarget.
  void addCandidate(const QString& sid, int target, const QString& candidateInit);

  // RTP packets received from `participantSid` on the track whose msid
  // track ID is `cid`.
  int packets(const QString& participantSid, const QString& cid) const;
  // The room's media elements, for tests that check what a departure
  // leaves behind.
  int elements() const;

 signals:
  void publisherAnswer(const QString& sid, const QString& sdp);
  void subscriberOffer(const QString& sid, const QString& sdp);
  void candidate(const QString& sid, int target, const QString& candidateInit);

 private:
  struct Peer;
  struct Feed {
    QString publisherSid;
    QString cid;
    bool video = false;
    unsigned int ssrc = 0;
    GstElement* tee = nullptr;
    GstElement* queue = nullptr;
    GstElement* sink = nullptr;
  };
  // A feed's way into one subscriber connection.
  struct Branch {
    QString publisherSid;
    qsizetype mline = 0;
    GstElement* tee = nullptr;
    std::shared_ptr<GstPad> teePad;  // references held
    GstElement* queue = nullptr;
    GstElement* setter = nullptr;
    std::shared_ptr<GstPad> sendPad;
  };
  struct PadContext;

  Peer* peer(const QString& sid) const;
  void feedReady(const Feed& feed);
  void forward(const Feed& feed, Peer& to);
  struct Life;
  void cut(const Branch& branch, Peer& of, bool flowing);
  void cutDone(const Branch& branch, const QString& ofSid);
  void closeMline(const Branch& branch, Peer& of);
  void discardPeer(Peer& p);
  void discard(GstElement* element);
  // Off the pipeline, still running: whoever stops it holds the reference.
  void takeOut(GstElement* element);
  static void stopAll(const QList<GstElement*>& elements);
  void offerSubscriber(Peer& to);
  void offerSoon(Peer& to);
  static void onPadAdded(GstElement* webrtc, GstPad* pad, void* context);
  static void onCandidate(GstElement* webrtc, unsigned int mline, char* candidate, void* context);
  static void onNegotiationNeeded(GstElement* webrtc, void* context);

  GstElement* _pipeline = nullptr;
  QHash<QString, Peer*> _peers;
  QList<Feed> _feeds;
  QHash<QString, QString> _trackSids;  // "<PA sid>/<cid>" -> TR sid
  mutable QMutex _lock;                // guards the packet counts and the peers' msid maps
  std::shared_ptr<Life> _life;         // what a late GStreamer callback checks before it posts
};

}  // namespace localservice::rtc
