/*
 * Turns ICE candidates to and from browser-style JSON, limits an ICE agent to loopback and copies
 * raw video samples into images. The functions share no state, and unusable input comes back as an
 * empty optional or a null image.
 */
#include <gst/gst.h>

#include "calls/livekit/gst_support.h"

#include <nlohmann/json.hpp>

namespace gst_support {

bool init() { return gst_init_check(nullptr, nullptr, nullptr) != FALSE; }

QString candidateInit(const QString& candidate, unsigned int mlineIndex) {
  const nlohmann::json init = {
      {"candidate", candidate.toStdString()}, {"sdpMLineIndex", mlineIndex}, {"sdpMid", std::to_string(mlineIndex)}};
  return QString::fromStdString(init.dump());
}

std::optional<Candidate> readCandidateInit(const QString& json) {
  // With exceptions off, malformed text yields a discarded value, which the object test below
  // turns away.
  const nlohmann::json init = nlohmann::json::parse(json.toStdString(), nullptr, false);
  if (!init.is_object()) return std::nullopt;
  const auto candidate = init.find("candidate");
  const auto index = init.find("sdpMLineIndex");
  if (candidate == init.end() || !candidate->is_string()) return std::nullopt;
  Candidate out;
  out.candidate = QString::fromStdString(candidate->get<std::string>());
  if (index != init.end() && index->is_number_unsigned()) out.mlineIndex = index->get<unsigned int>();
  return out;
}

void restrictToLoopback(GstElement* webrtc) {
  GObject* agent = nullptr;
  g_object_get(webrtc, "ice-agent", &agent, nullptr);
  if (!agent) return;
  gboolean added = FALSE;
  g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
  g_object_unref(agent);
}

QImage imageOf(GstSample* sample) {
  int width = 0;
  int height = 0;
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(st, "width", &width);
    gst_structure_get_int(st, "height", &height);
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (width <= 0 || height <= 0 || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
  QImage image;
  // The row length comes from the mapped size: 1228800 bytes over 480 rows gives 2560, just enough
  // for 640 pixels of 4 bytes.
  const qsizetype stride = (static_cast<qsizetype>(map.size) / height) & ~qsizetype(3);
  // The inner image only borrows the mapped bytes, so it must be copied before the unmap.
  if (stride >= width * 4) image = QImage(map.data, width, height, stride, QImage::Format_RGBX8888).copy();
  gst_buffer_unmap(buffer, &map);
  return image;
}

}  // namespace gst_support
