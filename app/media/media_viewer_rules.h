#pragma once

#include <optional>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <Qt>

#include "media/media_origin.h"

// The media viewer's rules that need no display: where the picture stands
// and flies, how dark the veil is, when a drag dismisses, how keys and the
// zoom act and how the video's clock and resume read. The viewer computes
// everything from its state on each frame through these, so they are tested
// as tables.
namespace media_viewer_rules {

// Timings of the viewer's animations, in ms.
inline constexpr int kOpenMs = 340;
inline constexpr int kCloseMs = 280;
inline constexpr int kSnapMs = 220;
inline constexpr int kChromeMs = 220;
inline constexpr int kPageMs = 260;
inline constexpr int kButtonFadeMs = 160;
inline constexpr int kRatioWaitMs = 300;
inline constexpr int kPaintedMs = 90;
inline constexpr int kScrubSeekMs = 120;
inline constexpr qint64 kStepMs = 5000;

// Sizes of the screen's parts.
inline constexpr double kTopBar = 52;
inline constexpr double kEdgeStrip = 28;
inline constexpr double kPageButtonStrip = 96;

double easeOutCubic(double t);
double easeInOutCubic(double t);
double easeIn(double t);

// width / height of an item: its stored sizes, else the ratio learned from
// its preview, else 0.75.
double ratioOf(int width, int height, std::optional<double> learned);
// The largest rect of `ratio` centred in a box of `size`; a ratio of 0 or
// less counts as 0.75.
QRectF containRect(QSizeF size, double ratio);
// containRect inside the screen less the insets, in screen coordinates.
QRectF fitRect(QSizeF size, QMarginsF insets, double ratio);
// The bottom bar's height: actions, plus the video's controls and a caption.
double chromeBottom(double safeBottom, bool video, bool caption);
// The media area's insets: none while the bars are hidden.
QMarginsF chromeInsets(bool visible, double safeTop, double bottom);

// The picture shrinks towards 82 % as a dismiss drag reaches 280.
double dragScale(QPointF drag);
QRectF draggedRect(const QRectF& rect, QPointF drag);

enum class Phase { opening, settled, closing };
// The veil's opacity. `openT` and `closeT` are the controllers' linear values.
double veil(Phase phase, double openT, double closeT, double closeVeil, QPointF drag);

struct Flight {
  QRectF rect;
  double radius = 0;
};
// The opening flight at the controller's linear `t`: from the origin (else a
// rect of 28 % of the fitted one in its middle, radius 14) to the fit.
Flight openingFlight(const QRectF& fit, const std::optional<MediaOrigin>& origin, double t);
// The closing flight from `from` to `to` at the controller's linear `t`.
Flight closingFlight(const QRectF& from, const QRectF& to, double closeRadius, double t);

// Whether any part of `rect` lies on a screen of `size`.
bool onScreen(const QRectF& rect, QSizeF size);
// Where the close lands: the origin (`live`, else `opening` when given) when
// it overlaps the screen, else a rect of 52 % of `from` around its centre
// with radius 12.
struct CloseTarget {
  QRectF rect;
  double radius = 12;
  bool anchored = false;  // a live thumbnail was found on screen
};
CloseTarget closeTarget(const QRectF& from, const std::optional<MediaOrigin>& live,
                        const std::optional<MediaOrigin>& opening, QSizeF screen);

// The drag offset after one more movement: a resulting upward part is damped.
QPointF dismissUpdate(QPointF drag, QPointF delta);
// Whether a dismiss drag released at `drag` with `velocity` (px/s) closes.
bool dismissCloses(QPointF drag, QPointF velocity);

// ---- keys
enum class KeyAct { none, save, copy, seekBack, seekForward, previous, next, first, last, close, togglePlay, zoom };
struct KeyPress {
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  bool release = false;
  bool repeat = false;
};
struct KeyContext {
  bool closing = false;
  bool saving = false;
  bool readOnly = false;
  bool single = false;
  QString kind;  // the current item's media kind
};
struct KeyOutcome {
  bool handled = false;
  KeyAct act = KeyAct::none;
  double zoomFactor = 0;
};
KeyOutcome onKey(const KeyPress& press, const KeyContext& context);

// ---- zoom
inline constexpr double kMinZoom = 1;
inline constexpr double kMaxZoom = 5;
// The largest scale on an axis of the matrix.
double scaleOf(const QTransform& m);
// The matrix after a zoom by `factor` about `centre`, keeping the pan; a
// factor of 0 or less resets it.
QTransform zoomBy(const QTransform& m, QPointF centre, double factor);
// The matrix after a zoom by `factor` about `anchor` (a pinch or Ctrl+wheel
// under the pointer), kept within 1..5.
QTransform zoomAbout(const QTransform& m, QPointF anchor, double factor);
// How a scale reads after an interaction: zoomed above 1.05; below 1.02 the
// matrix goes back to the identity.
enum class ZoomRead { zoomed, unzoomed, reset };
ZoomRead readZoom(double scale);

// ---- video
// MM:SS with at least two minute digits and no hours.
QString clock(qint64 ms);
// Whether a video continues from the inline player's position.
bool resumes(qint64 resumeAtMs, qint64 durationMs);
// Whether play starts the video again from 0.
bool restarts(qint64 positionMs, qint64 durationMs);
// position + step, kept within 0 .. duration (when known).
qint64 stepTarget(qint64 positionMs, qint64 stepMs, qint64 durationMs);
// Whether a scrub's change may seek now.
bool scrubSeekDue(qint64 nowMs, qint64 lastSeekMs);
// The slider's maximum and value.
double sliderMax(qint64 durationMs);
double sliderValue(std::optional<double> scrubMs, qint64 positionMs, qint64 durationMs);

// The subtitle: the time, and for a list "  3/7".
QString subtitle(const QString& time, int index, int count);

}  // namespace media_viewer_rules
