#pragma once

#include <QList>
#include <QString>

class QScrollArea;
class QVBoxLayout;
class QWidget;
class ZkTextField;

// The frame that the pages listing one kind of thing (channels, groups, own
// sticker packs) draw alike, so that they stay alike.
namespace list_page_parts {

// A vertical scroll area without frame or horizontal bar that shows the
// page's own background through it.
QScrollArea* plainScroll(QWidget* parent);

// The search field under the bar, in its padded row; `row` is what hides
// when there is nothing to search.
struct SearchRow {
  QWidget* row = nullptr;
  ZkTextField* field = nullptr;
};
SearchRow addSearchRow(QVBoxLayout* outer, QWidget* parent, const QString& fieldName);

// A quiet line of text high in the middle, for an empty list or no match.
QWidget* centredNote(const QString& text, const QString& name);

// The rows in one group with hairlines from `hairlineIndent`, above a stretch.
QWidget* rowsColumn(const QList<QWidget*>& rows, double hairlineIndent);

// The accent mark a row shows for what the user made.
QWidget* ownMark(const QString& name);

}  // namespace list_page_parts
