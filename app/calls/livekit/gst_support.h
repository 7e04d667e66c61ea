#pragma once

#include <optional>

#include <QImage>
#include <QString>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

// Small pieces both media connections share.
namespace gst_support {

// gst_init, idempotent; false when GStreamer cannot start.
bool init();

// A candidate as LiveKit's TrickleRequest carries it: the browser's
// RTCIceCandidateInit as JSON.
QString candidateInit(const QString& candidate, unsigned int mlineIndex);
struct Candidate {
  QString candidate;
  unsigned int mlineIndex = 0;
};
// Absent when the JSON does not parse or names no candidate.
std::optional<Candidate> readCandidateInit(const QString& json);

// Gathers only on 127.0.0.1: nothing leaves the machine.
void restrictToLoopback(GstElement* webrtc);

// A copy of an RGBx video sample; null when the sample holds none.
QImage imageOf(GstSample* sample);

}  // namespace gst_support
