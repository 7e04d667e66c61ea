/*
 * Two settings pages that draw themselves entirely from the values they hold. A tap changes the
 * held value, rebuilds the whole column so the new choice shows, and then starts the caller's
 * saver without waiting for it. The history switch and the full clear are different: they wait for
 * the caller's answer in static coroutines that hold the page by QPointer, since the page may be
 * gone when they resume. No row keeps state of its own, so whatever changes a held value must also
 * call rebuild().
 */
#include "social/info_pages_settings.h"

#include <cmath>
#include <utility>

#include <QPointer>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using l10n::L;

namespace {

// Rounds up to whole pixels: at scale 1.25, 8 gives 10 and 13 gives 16.25, so 17. The small
// subtraction absorbs floating-point excess: 50 at scale 1.1 comes out just above 55 and would
// otherwise become 56.
int lpx(double logical) { return static_cast<int>(std::ceil(logical * app_theme::appDeskScale().value() - 1e-9)); }

QVBoxLayout* columnLayout(QWidget* column) {
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, lpx(8), 0, lpx(24));
  lay->setSpacing(lpx(6));
  return lay;
}

// A small secondary line under or over a card, indented like the cards'
// titles.
ZkLabel* noteLabel(const QString& text, const QString& name) {
  auto* note = new ZkLabel(text);
  note->setObjectName(name);
  note->setWordWrap(true);
  note->setContentsMargins(lpx(28), 0, lpx(28), lpx(4));
  // Colour and size are written into the sheet as plain text, so a label keeps the theme and scale
  // it was made under until a rebuild replaces it.
  note->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;")
                          .arg(Zk::sub(*app_theme::currentTheme()).name())
                          .arg(lpx(13)));
  return note;
}

ZkRow* switchRow(const QString& title, const QString& subtitle, bool on, bool enabled, const QString& name,
                 std::function<void()> onToggle) {
  ZkRow::Options o;
  o.title = title;
  o.subtitle = subtitle;
  // The mark only displays `on`. The toggle callback has to change the page's value and rebuild
  // for the switch to move.
  o.trailing = new SettingsMark(SettingsMark::Kind::toggle, on);
  if (enabled) o.onTap = std::move(onToggle);
  auto* row = new ZkRow(o);
  row->setObjectName(name);
  row->setEnabled(enabled);
  return row;
}

// The auto-delete page's rows are a little lower than the standard row.
class DayRow : public ZkRow {
 public:
  using ZkRow::ZkRow;
  QSize sizeHint() const override { return QSize(ZkRow::sizeHint().width(), lpx(48)); }
  QSize minimumSizeHint() const override { return QSize(ZkRow::minimumSizeHint().width(), lpx(48)); }
};

// Runs a caller's saver on a copy held by the call itself: a saver's
// captures then last until its save ends, even when the page goes first.
template <typename Saver, typename Value>
QCoro::Task<void> runKept(Saver save, Value value) {
  co_await save(std::move(value));
}

}  // namespace

// ------------------------------------------------------------ permissions

PermissionSettings::PermissionSettings(Inputs in, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("权限")); }, parent),
      in_(std::move(in)),
      invite_(in_.invitePolicy),
      privacy_(in_.memberPrivacy),
      kick_(in_.kickPolicy),
      mute_(in_.mutePolicy),
      clear_(in_.clearPolicy),
      reactions_(in_.allowReactions),
      edits_(in_.allowEdits),
      history_(in_.history),
      seenTop_(QString::number(in_.seenTop)),
      seenCap_(QString::number(in_.seenCap)) {
  // The initializers above read `in_`, not the moved-from `in`, which relies on `in_` being
  // declared before the other fields. The virtual rebuild() is called here because a call from the
  // base constructor would not reach this class's version.
  setObjectName(QStringLiteral("permissionSettings"));
  rebuild();
}

QStringList PermissionSettings::groupTitles() const { return titles_; }

ZkGroup* PermissionSettings::choices(const QString& title, const QList<info_pages::SettingChoice>& rows,
                                     const QString& shown, std::function<void(QString)> pick) {
  QList<QWidget*> views;
  for (const info_pages::SettingChoice& c : rows) {
    // Each row carries its own copies of `pick` and its value, because `rows` may be gone by the
    // time of a tap. If `shown` matches no listed value, no row is selected.
    auto* row = new SettingsRadioRow(c.label, c.value == shown, [pick, value = c.value] { pick(value); });
    row->setObjectName(c.key);
    views << row;
  }
  // Titles are recorded as cards are made, so calls to choices() must follow the order in which
  // the cards are added to the layout.
  titles_ << title;
  return new ZkGroup(views, title);
}

void PermissionSettings::choose(QString& field, const QString& value, const TextSaver& save) {
  if (value.isEmpty()) return;
  // Both arguments outlast the rebuild: `value` is the calling lambda's own copy and `save` is a
  // member of `in_`, so neither belongs to a replaced row.
  field = value;
  rebuild();
  // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on without
  // it, so a slow save does not hold up the page.
  if (save) runKept(save, value);
}

void PermissionSettings::chooseNumber(QString& field, const QString& value, const NumberSaver& save) {
  bool ok = false;
  // Text that is no whole number changes nothing and saves nothing. With "50" the field keeps the
  // text, which choices() compares with its rows, and the saver gets the number 50.
  const qint64 number = value.toLongLong(&ok);
  if (!ok) return;
  field = value;
  rebuild();
  if (save) runKept(save, number);
}

void PermissionSettings::rebuild() {
  // Cleared first, or each rebuild would append the same titles again.
  titles_.clear();
  auto* column = new QWidget;
  QVBoxLayout* lay = columnLayout(column);
  // The savers run from rows that the rebuild replaces: each captures the
  // page, never the row.
  lay->addWidget(choices(L(QStringLiteral("谁可以邀请")), info_pages::inviteChoices(), invite_,
                         [this](QString v) { choose(invite_, v, in_.onInvitePolicy); }));
  if (in_.isOwner) {
    lay->addWidget(choices(L(QStringLiteral("谁可以踢人")), info_pages::staffChoices(), kick_,
                           [this](QString v) { choose(kick_, v, in_.onKick); }));
    lay->addWidget(choices(L(QStringLiteral("谁可以禁言")), info_pages::staffChoices(), mute_,
                           [this](QString v) { choose(mute_, v, in_.onMute); }));
    lay->addWidget(choices(L(QStringLiteral("谁可以清理消息")), info_pages::staffChoices(), clear_,
                           [this](QString v) { choose(clear_, v, in_.onClear); }));
    lay->addWidget(noteLabel(L(QStringLiteral("清空全部和删除单独一条，一起开放或关闭")), QStringLiteral("clearNote")));
    lay->addWidget(choices(L(QStringLiteral("成员能看到什么")), info_pages::privacyChoices(), privacy_,
                           [this](QString v) { choose(privacy_, v, in_.onPrivacy); }));
  }
  lay->addWidget(choices(L(QStringLiteral("谁看过最多显示")), info_pages::seenTopChoices(), seenTop_,
                         [this](QString v) { chooseNumber(seenTop_, v, in_.onSeenTop); }));
  lay->addWidget(noteLabel(L(QStringLiteral("按看的先后排，超出的显示「…」")), QStringLiteral("seenTopNote")));
  lay->addWidget(choices(L(QStringLiteral("群人数超过多少不显示谁看过")), info_pages::seenCapChoices(), seenCap_,
                         [this](QString v) { chooseNumber(seenCap_, v, in_.onSeenCap); }));

  QList<QWidget*> switches;
  if (in_.isOwner && history_) {
    // Copied into the callback, so a tap asks for the opposite of the state this row displayed.
    const bool on = *history_;
    switches << switchRow(L(QStringLiteral("新成员可查看之前的消息")),
                          L(QStringLiteral("关闭后，之后加入的成员只能看到加入以后的消息")), on, !historyBusy_,
                          QStringLiteral("history"), [this, on] { setHistory(QPointer(this), !on); });
  }
  switches << switchRow(L(QStringLiteral("消息表情")), L(QStringLiteral("关闭后，群成员不能给消息加表情")), reactions_,
                        true, QStringLiteral("reactions"), [this] {
                          // Flipped before the rebuild and the save, so both use the new value.
                          reactions_ = !reactions_;
                          rebuild();
                          if (in_.onReactions) runKept(in_.onReactions, reactions_);
                        });
  switches << switchRow(L(QStringLiteral("消息是否可更正")), L(QStringLiteral("关闭后，5 分钟内也不能修改已发送的消息")),
                        edits_, true, QStringLiteral("edits"), [this] {
                          edits_ = !edits_;
                          rebuild();
                          if (in_.onEdits) runKept(in_.onEdits, edits_);
                        });
  // This card is not made by choices(), so its blank title is added by hand to keep one entry per
  // card.
  titles_ << QString();
  lay->addWidget(new ZkGroup(switches));
  lay->addStretch(1);
  setColumn(column);
}

QCoro::Task<void> PermissionSettings::setHistory(QPointer<PermissionSettings> self, bool value) {
  // The busy flag lets one request run at a time, so a second tap cannot overtake the first.
  if (!self || self->historyBusy_ || !self->in_.onHistory) co_return;
  self->historyBusy_ = true;
  // Shows the switch disabled and still at its old value; unlike the other settings it does not
  // move before the answer.
  self->rebuild();
  // The caller's function outlives the page's inputs only through this copy.
  auto onHistory = self->in_.onHistory;
  const std::optional<bool> now = co_await onHistory(value);
  // The page may have been destroyed during the wait, so the pointer is tested before any member
  // is touched.
  if (!self) co_return;
  self->historyBusy_ = false;
  // The answer wins over the request: asking for off and hearing true leaves the switch on, and no
  // answer keeps the old value.
  if (now) self->history_ = *now;
  self->rebuild();
}

// ------------------------------------------------------------ auto-delete

AutoDeletePage::AutoDeletePage(Inputs in, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("自动清理聊天记录")); }, parent), in_(std::move(in)), days_(in_.days) {
  setObjectName(QStringLiteral("autoDeletePage"));
  rebuild();
}

QList<int> AutoDeletePage::listed() const {
  QList<int> out;
  // Asks for the choices with the current period, exactly as rebuild() does, so this list matches
  // the rows on screen.
  for (const info_pages::DayChoice& c : info_pages::autoDeleteChoices(days_)) out << c.days;
  return out;
}

QString AutoDeletePage::noteShown() const {
  // A note that is set replaces the default text even when it is empty.
  if (in_.note) return *in_.note;
  return in_.canEdit ? L(QStringLiteral("到期后，消息和小提示都会清掉"))
                     : L(QStringLiteral("自动清理由群主或管理员设置，到期后消息和小提示都会清掉"));
}

void AutoDeletePage::pick(int days) {
  // Picking the period already shown starts no save.
  if (!in_.canEdit || days == days_) return;
  days_ = days;
  rebuild();
  if (in_.onPick) runKept(in_.onPick, days);
}

void AutoDeletePage::clear() { runClear(QPointer(this)); }

QCoro::Task<void> AutoDeletePage::runClear(QPointer<AutoDeletePage> self) {
  if (!self || !self->in_.onClear) co_return;
  auto asking = zk_style::confirmTwice(self, L(QStringLiteral("这个群在你这边的聊天记录会被清掉。")),
                                      L(QStringLiteral("清空聊天记录")));
  // Ends on a refusal, and also when the page went away while the questions were open.
  if (!co_await std::move(asking) || !self) co_return;
  // A local copy keeps the function and its captures alive through the wait even if the page and
  // its inputs are destroyed.
  auto onClear = self->in_.onClear;
  co_await onClear();
  if (!self) co_return;
  // Reached only after the clear has completed; an exception from it skips this message.
  zk_style::showCenterToast(self, L(QStringLiteral("已清空聊天记录")));
}

void AutoDeletePage::rebuild() {
  auto* column = new QWidget;
  QVBoxLayout* lay = columnLayout(column);
  lay->addWidget(noteLabel(noteShown(), QStringLiteral("note")));
  QList<QWidget*> rows;
  for (const info_pages::DayChoice& c : info_pages::autoDeleteChoices(days_)) {
    ZkRow::Options o;
    o.title = c.label;
    o.trailing = new SettingsMark(SettingsMark::Kind::check, c.days == days_);
    // Without edit rights the rows get no tap action but still show which period is set.
    if (in_.canEdit) o.onTap = [this, days = c.days] { pick(days); };
    auto* row = new DayRow(o);
    row->setObjectName(QStringLiteral("days-%1").arg(c.days));
    rows << row;
  }
  lay->addWidget(new ZkGroup(rows));
  if (in_.onClear && in_.canEdit) {
    ZkRow::Options o;
    o.title = L(QStringLiteral("全部清理"));
    o.danger = true;
    o.onTap = [this] { clear(); };
    auto* row = new DayRow(o);
    row->setObjectName(QStringLiteral("clearAll"));
    lay->addWidget(new ZkGroup({row}));
  }
  lay->addStretch(1);
  setColumn(column);
}
