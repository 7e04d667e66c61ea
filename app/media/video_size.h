#pragma once

#include <QString>

// What a video of a given quality is likely to weigh, and how sizes read
// on the video choices. The quality keys are "original", "high",
// "medium" and "low"; any other key reads as "low".
namespace video_size {

// At least 1024. "original" is the size itself; the others are the size
// scaled by the quality's factor, capped by its bit rate over the length
// (0.4 to 3600 s), or that cap alone when the size is unknown (below 1).
qint64 estimateVideoBytes(qint64 bytes, const QString& quality, double seconds);

// "" below 1, "1023 B", "2 KB" (whole kilobytes, halves up), "1.5 MB"
// below 10 MB, then whole megabytes. Coarser than the file rows' label on
// purpose: an estimate should not look precise.
QString formatMediaSize(qint64 bytes);

// The label under a quality choice: the size for "original" ("原画质"
// while unknown), "约 …" with the estimate otherwise.
QString estimateVideoSize(qint64 bytes, const QString& quality, double seconds);

}  // namespace video_size
