/*
 * Shows groups as rows that a text field narrows, making the whole column anew when the groups or
 * the typed text change. rebuild() filters in_.groups into listed_ and hands the scroll area one
 * new widget, the rows or a centred note. A tapped row ends in pick(), which calls the caller's
 * callback or closes the page with the group as its result. The search field and the scroll area
 * must exist before the first rebuild(), which uses both.
 */
#include "social/social_pages_groups.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "kit/l10n.h"
#include "kit/list_page_parts.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "social/group_member_rules.h"
#include "social/info_pages_group_rules.h"
#include "social/info_pages_parts.h"

using l10n::L;

namespace {

constexpr double kAvatarRadius = 22;
constexpr double kHairlineIndent = 56;

}  // namespace

GroupListPage::GroupListPage(Inputs in, QWidget* parent) : ZkWidget(parent), in_(std::move(in)) {
  setObjectName(QStringLiteral("groupListPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  std::function<void()> back;
  if (in_.onClose) back = [close = in_.onClose] { close(); };
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("群聊")); }, std::move(back), {}, this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  const list_page_parts::SearchRow search = list_page_parts::addSearchRow(outer, this, QStringLiteral("groupSearch"));
  searchRow_ = search.row;
  search_ = search.field;
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  scroll_ = info_pages_parts::pageScroll(this);
  outer->addWidget(scroll_, 1);
  rebuild();
}

void GroupListPage::setGroups(QList<GroupRoom> groups) {
  if (groups == in_.groups) return;
  in_.groups = std::move(groups);
  rebuild();
}

// Goes through the field, whose textChanged signal runs rebuild(); text it already holds emits
// nothing.
void GroupListPage::setQuery(const QString& text) { search_->setText(text); }

void GroupListPage::pick(const GroupRoom& group) {
  if (in_.onPick) {
    in_.onPick(group);
    return;
  }
  PageStack::closePage(this, group);
}

void GroupListPage::rebuild() {
  // Without groups there is nothing to search, so the row hides; a search without a match keeps
  // it, so the text can be changed.
  searchRow_->setVisible(!in_.groups.isEmpty());
  listed_ = group_members::listedGroups(in_.groups, in_.myUserID, search_->text());
  centred_.clear();
  QWidget* column = nullptr;
  if (in_.groups.isEmpty()) {
    centred_ = L(QStringLiteral("还没有群。点右上角加号可以创建。"));
    column = list_page_parts::centredNote(centred_, QStringLiteral("groupsEmpty"));
  } else if (listed_.isEmpty()) {
    centred_ = L(QStringLiteral("没有找到"));
    column = list_page_parts::centredNote(centred_, QStringLiteral("groupsNoMatch"));
  } else {
    QList<QWidget*> rows;
    const QPointer<GroupListPage> self(this);
    for (const GroupRoom& group : listed_) {
      std::optional<QColor> colour;
      if (const std::optional<int> index = info_pages_group::avatarColor(group)) colour = Zk::avatarColors()[*index];
      ZkRow::Options o;
      o.leading = new ZkAvatar(group.title(), kAvatarRadius, group.faceURL, colour);
      o.title = group.title();
      o.subtitle = group_members::groupListLine(group);
      // The first test keeps an empty myUserID from matching a group with an empty owner.
      if (!in_.myUserID.isEmpty() && group.ownerUserID == in_.myUserID)
        o.trailing = list_page_parts::ownMark(QStringLiteral("groupMine"));
      o.onTap = [self, group] {
        if (self) self->pick(group);
      };
      auto* row = new ZkRow(std::move(o));
      row->setObjectName(QStringLiteral("groupRow"));
      row->setAccessibleName(group.title());
      rows << row;
    }
    column = list_page_parts::rowsColumn(rows, kHairlineIndent);
  }
  // The scroll area deletes the widget it held before, and the old rows with it.
  scroll_->setWidget(column);
  // Must follow setWidget(), which turns the background fill on and would cover the colour
  // paintEvent() draws.
  column->setAutoFillBackground(false);
}

void GroupListPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
