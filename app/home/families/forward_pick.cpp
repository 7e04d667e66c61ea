/*
 * Works out the rows, picks and texts of a chat picker from a fixed list of candidates. Tabs and
 * search only decide which candidates are listed, while a pick is an index into candidates_, so it
 * survives a change of tab or query. Rows come from lines(), listed() strips the captions from
 * them, and select-all works on that result. Toasts are written only when there is something to
 * say, so the caller passes in an empty string.
 */
#include "home/families/forward_pick.h"

#include <algorithm>
#include <utility>

#include "kit/l10n.h"
#include "threads/thread.h"

using l10n::L;

ForwardPickModel::ForwardPickModel(QList<Thread> candidates, int max)
    : candidates_(std::move(candidates)), max_(max), tab_(ForwardTab::friends) {
  // The recent tab lists chats with a sortTime above 0, so the picker opens there only when that
  // tab has something to show.
  if (std::any_of(candidates_.cbegin(), candidates_.cend(), [](const Thread& t) { return t.sortTime > 0; }))
    tab_ = ForwardTab::recent;
}

bool ForwardPickModel::searching() const { return !query_.trimmed().isEmpty(); }

QList<int> ForwardPickModel::listedIn(ForwardTab tab) const {
  QList<int> out;
  for (int i = 0; i < candidates_.size(); ++i) {
    const Thread& t = candidates_[i];
    // Recent takes friends and groups alike, and the other two tabs split the candidates by
    // isGroup. A recent chat is therefore listed, and counted by badge(), in two tabs.
    const bool in = tab == ForwardTab::recent ? t.sortTime > 0 : (tab == ForwardTab::groups) == t.isGroup;
    if (in) out << i;
  }
  return out;
}

QList<ForwardPickModel::Line> ForwardPickModel::lines() const {
  QList<Line> out;
  if (!searching()) {
    for (int i : listedIn(tab_)) out.append({QString(), i});
    return out;
  }
  const QString q = query_.trimmed().toLower();
  // Titles are matched without case, IDs as they are.
  const auto matches = [&q](const Thread& t) { return t.title.toLower().contains(q) || t.id.contains(q); };
  // A search covers all candidates whatever the tab, friends before groups. The caption waits for
  // the first match, so a kind without matches leaves no lone header.
  for (const bool group : {false, true}) {
    bool headed = false;
    for (int i = 0; i < candidates_.size(); ++i) {
      const Thread& t = candidates_[i];
      if (t.isGroup != group || !matches(t)) continue;
      if (!headed) out.append({group ? L(QStringLiteral("群聊")) : L(QStringLiteral("好友")), -1});
      headed = true;
      out.append({QString(), i});
    }
  }
  return out;
}

QList<int> ForwardPickModel::listed() const {
  QList<int> out;
  for (const Line& l : lines())
    if (!l.isHeader()) out << l.index;
  return out;
}

QString ForwardPickModel::emptyText() const {
  if (searching()) return L(QStringLiteral("没有找到"));
  switch (tab_) {
    case ForwardTab::groups:
      return L(QStringLiteral("还没有群聊"));
    case ForwardTab::friends:
      return L(QStringLiteral("还没有好友"));
    case ForwardTab::recent:
      break;
  }
  return L(QStringLiteral("还没有最近聊天"));
}

bool ForwardPickModel::toggle(int index, QString* toast) {
  if (index < 0 || index >= candidates_.size()) return false;
  if (picked_.removeOne(index)) return false;
  // With single choice a new pick replaces the old one instead of running into the limit; tapping
  // the picked chat again has already cleared it above.
  if (!multiple()) {
    picked_ = {index};
    return false;
  }
  if (picked_.size() < max_) {
    picked_.append(index);
    return true;
  }
  if (toast) *toast = L(QStringLiteral("一次最多 %s 个"), max_);
  return false;
}

bool ForwardPickModel::allListedPicked() const {
  const QList<int> shown = listed();
  return !shown.isEmpty() && std::all_of(shown.cbegin(), shown.cend(), [this](int i) { return isPicked(i); });
}

bool ForwardPickModel::pickAll(QString* toast) {
  const QList<int> shown = listed();
  // When everything listed is already picked, the same button unpicks it. Picks that the current
  // tab or search does not list stay.
  if (allListedPicked()) {
    for (int i : shown) picked_.removeOne(i);
    return false;
  }
  const int room = max_ - int(picked_.size());
  QList<int> open;
  for (int i : shown)
    if (!isPicked(i)) open << i;
  if (room <= 0) {
    if (toast) *toast = L(QStringLiteral("一次最多 %s 个"), max_);
    return false;
  }
  // Fills up in list order as far as the limit allows: with max_ 9, 7 picked and 5 open, the first
  // 2 are added and the toast says the limit is reached. Had only 2 been open, there would be no
  // toast.
  picked_.append(open.mid(0, room));
  if (open.size() > room && toast) *toast = L(QStringLiteral("一次最多 %s 个，已选满"), max_);
  return true;
}

int ForwardPickModel::badge(ForwardTab tab) const {
  const QList<int> in = listedIn(tab);
  return int(std::count_if(in.cbegin(), in.cend(), [this](int i) { return isPicked(i); }));
}

QString ForwardPickModel::counterText() const {
  if (picked_.isEmpty()) return L(QStringLiteral("可以多选，最多 %s 个"), max_);
  return L(QStringLiteral("已选 %s/%s"), picked_.size(), max_);
}

QString ForwardPickModel::summaryText() const {
  if (picked_.isEmpty()) return L(QStringLiteral("选择要发到的聊天"));
  const QString first = candidates_[picked_.first()].title;
  if (picked_.size() == 1) return L(QStringLiteral("发到「%s」"), first);
  return L(QStringLiteral("发到「%s」等 %s 个聊天"), first, picked_.size());
}

QString ForwardPickModel::confirmLabel(const QString& action) const {
  if (picked_.size() < 2) return action;
  return action + QStringLiteral(" (") + QString::number(picked_.size()) + u')';
}

QList<Thread> ForwardPickModel::result() const {
  QList<Thread> out;
  for (int i : picked_) out.append(candidates_[i]);
  return out;
}
