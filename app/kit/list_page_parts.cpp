/*
 * Builds the shared widgets of list pages: the scroll area, the search row, the note for an empty
 * list, the column of rows and the mark on own items. Each function returns newly made widgets and
 * keeps no state. The scroll area and search row get their parent here, while the other widgets
 * are returned for the caller to place.
 */
#include "kit/list_page_parts.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"
#include "kit/zk_text_field.h"

using l10n::L;
using overlay_parts::px;
using overlay_parts::ZkText;

namespace list_page_parts {

QScrollArea* plainScroll(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which matters because the horizontal bar is off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

SearchRow addSearchRow(QVBoxLayout* outer, QWidget* parent, const QString& fieldName) {
  SearchRow made;
  made.row = new QWidget(parent);
  auto* box = new QVBoxLayout(made.row);
  box->setContentsMargins(px(12), px(6), px(12), px(2));
  made.field = new ZkTextField(L(QStringLiteral("搜索")), zk_icons::Icon::search, made.row);
  made.field->setObjectName(fieldName);
  box->addWidget(made.field);
  outer->addWidget(made.row);
  return made;
}

QWidget* centredNote(const QString& text, const QString& name) {
  // The colour is passed as a function, so the theme is looked up when it is called, not here.
  auto* label = new ZkText(text, 14, 400, [] { return Zk::sub(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
  auto* holder = new QWidget;
  holder->setObjectName(name);
  auto* lay = new QVBoxLayout(holder);
  lay->setContentsMargins(24, 48, 24, 24);
  lay->addWidget(label);
  lay->addStretch(1);
  return holder;
}

QWidget* rowsColumn(const QList<QWidget*>& rows, double hairlineIndent) {
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(4), 0, px(24));
  lay->addWidget(new ZkGroup(rows, {}, hairlineIndent));
  // The stretch takes the spare height, so a short list stays at the top instead of spreading out.
  lay->addStretch(1);
  return column;
}

QWidget* ownMark(const QString& name) {
  auto* mine = new ZkText(L(QStringLiteral("自己创建")), 12.5, 500, [] { return Zk::accent(*app_theme::currentTheme()); });
  mine->setObjectName(name);
  return mine;
}

}  // namespace list_page_parts
