#pragma once

#include <functional>
#include <optional>

#include <QRectF>

#include "media/inline_video.h"

class QWidget;

// What a widget that paints video cells (the chat's message list) tells
// the layers it hosts: where a cell's box stands in the window, whether the
// widget's page is the current one (no page or overlay above it, on its own
// stack and on the window's root stack, where the viewer opens), and
// whether it is shown at all (not hidden, nor inside a hidden page or tab).
// `boxInView` answers the cell's box in the widget's coordinates, none
// while the cell is not placed; `repaint` redraws the cell.
InlineVideoLayer::Host inlineVideoHost(QWidget* view, std::function<std::optional<QRectF>()> boxInView,
                                       std::function<void()> repaint);
// Whether no page or overlay lies above the one holding `view`; true for
// a widget outside any page.
bool pageIsCurrent(const QWidget* view);
