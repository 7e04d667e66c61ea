#pragma once

#include <vector>

#include <QImage>
#include <QString>

// Frames and lengths of videos through FFmpeg. Stateless; each call opens
// the source on its own, so calls may run on several threads at once.
namespace qv_video {

// A source: a local file, or a web address beginning "http". Local paths are
// read as files only and web addresses through HTTP(S) only, so a name can
// never pick another FFmpeg protocol.
struct Source {
  QString location;
  bool web = false;
};

// The frame nearest `seconds` (the last one when the video ends before it),
// upright, shrunk to fit `box` x `box` keeping its shape; null when none.
QImage frameAt(const Source& source, double seconds, int box);

// Several frames from one opening of the source, in the order of `times`;
// a frame that cannot be taken is a null image.
std::vector<QImage> framesAt(const Source& source, const std::vector<double>& times, int box);

// The length in seconds; a negative value when unknown.
double duration(const Source& source);

// FFmpeg and the many libraries it brings take a good part of the
// program's start, so they live in a module of their own ("pavlor_host_av"
// beside the program), loaded the first time a video is looked at. Without
// the module every call answers as for a video that cannot be read.
struct Api {
  QImage (*frameAt)(const Source&, double, int);
  std::vector<QImage> (*framesAt)(const Source&, const std::vector<double>&, int);
  double (*duration)(const Source&);
};

}  // namespace qv_video
