/*
 * Builds four settings pages: the list of tags, the editor of one tag, the feed's privacy settings
 * and the list of blocked or muted people. Each page keeps its data in members and draws it by
 * replacing its whole column in rebuild(), which runs once at construction and again when an
 * answer or an edit changes the data. Loads and saves are coroutines, so after each wait they test
 * a scope token or a QPointer before they touch the page. The tag editor returns the service's
 * full tag list as the answer of its closing page, while the privacy and people pages read and
 * write their settings through the hub.
 */
#include "moments/moments_settings.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "kit/app_theme.h"
#include "kit/graphemes.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "moments/moment_friend_picker.h"
#include "moments/moment_privacy.h"
#include "moments/moments_hub.h"
#include "social/dialog_buttons.h"

using l10n::L;
using json_read::Json;
using zk_style::showCenterToast;

namespace {

// Refuses an edit that would leave more than `max` user-perceived
// characters, typed or pasted alike.
class GraphemeLimit : public QValidator {
 public:
  GraphemeLimit(int max, QObject* parent) : QValidator(parent), max_(max) {}
  // QLineEdit drops an edit that is judged Invalid, so the text stays as it was. Exactly `max_`
  // characters still pass, and so does an empty text; MomentTagEditPage::save() refuses a blank
  // name itself.
  State validate(QString& input, int&) const override {
    return graphemes::count(input) > max_ ? Invalid : Acceptable;
  }

 private:
  int max_;
};

// Finds the action that a page's constructor passed to its base, by skipping the back button. The
// constructors here use the result untested, so a page calling this must have given its bar an
// action.
QPushButton* barButton(SettingsPageBase& page) {
  for (QPushButton* b : page.bar()->findChildren<QPushButton*>()) {
    if (b != page.bar()->backButton()) return b;
  }
  return nullptr;
}

// The colour is taken from the theme at the time of the call and does not follow a later change
// until the page rebuilds.
ZkLabel* hint(const QString& text) {
  auto* label = new ZkLabel(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setContentsMargins(32, 0, 32, 0);
  label->setStyleSheet(QStringLiteral("color:%1;font-size:14px;").arg(Zk::sub(*app_theme::currentTheme()).name()));
  return label;
}

// Centres across the page only: the child sits 80 pixels from the top and the stretch takes the
// rest.
QWidget* centred(QWidget* child) {
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->addSpacing(80);
  lay->addWidget(child, 0, Qt::AlignHCenter);
  lay->addStretch(1);
  return column;
}

// The loading mark while the first answer is awaited.
class Ring : public ZkWidget {
 public:
  Ring() {
    setObjectName(QStringLiteral("loadingRing"));
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF(rect()), Zk::sub(*theme()));
  }
};

QWidget* ring() { return new Ring; }


}  // namespace

// The bar's button is made without a handler because `this` is not ready while the base is being
// built; it is connected in the body. api_ takes a token from scope_, so scope_ has to be
// constructed first.
MomentTagsPage::MomentTagsPage(MomentsHub& hub, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("标签")); }, {},
                       {dialog_buttons::textButton(L(QStringLiteral("新建")), Zk::brand(), 600, nullptr)}, parent),
      hub_(hub),
      api_(hub.session(), hub.line(), scope_.token()) {
  setObjectName(QStringLiteral("momentTagsPage"));
  QPushButton* add = barButton(*this);
  add->setObjectName(QStringLiteral("tagsNew"));
  connect(add, &QAbstractButton::clicked, this, [this] { open(); });
  // Gives the page a column at once, as the answer to load() may come much later.
  rebuild();
  load();
}

QCoro::Task<void> MomentTagsPage::load() {
  const ScopeToken scope = scope_.token();
  try {
    QList<MomentTag> loaded = co_await api_.tags();
    // The page may have closed during the wait, so no member may be touched before this test.
    if (!scope) co_return;
    tags_ = std::move(loaded);
  } catch (const ChatApiException& e) {
    if (!scope) co_return;
    showCenterToast(this, e.message);
  } catch (const ScopeCancelled&) {
    co_return;
  }
  // Reached after a service error as well, so the ring does not stay for good; the page then shows
  // whatever tags_ holds.
  loading_ = false;
  rebuild();
}

// Without a tag the editor starts a new one. The wait lasts until the pushed page closes, and this
// page may be gone by then.
QCoro::Task<void> MomentTagsPage::open(std::optional<MomentTag> tag) {
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  QPointer<MomentTagsPage> self(this);
  const std::any answer = co_await stack->push(new MomentTagEditPage(hub_, std::move(tag)));
  if (!self) co_return;
  // Only an editor that saved or deleted answers with a tag list. Any other way back leaves tags_
  // untouched and needs no reload.
  if (auto tags = zk_style::answerAs<QList<MomentTag>>(answer)) {
    tags_ = std::move(*tags);
    rebuild();
  }
}

void MomentTagsPage::rebuild() {
  rows_.clear();
  // Tested before emptiness, so the hint that there are no tags does not show while the first
  // answer is still awaited.
  if (loading_) {
    setColumn(centred(ring()));
    return;
  }
  if (tags_.isEmpty()) {
    auto* empty = hint(L(QStringLiteral("还没有标签。点右上角「新建」，把朋友分组，发朋友圈时可以按标签选择谁能看。")));
    empty->setObjectName(QStringLiteral("tagsEmpty"));
    setColumn(centred(empty));
    return;
  }
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, 8, 0, 24);
  for (const MomentTag& tag : tags_) {
    QStringList names;
    for (const MomentPerson& m : tag.members) names.append(hub_.name(m));
    ZkRow::Options o;
    o.title = QStringLiteral("%1 (%2)").arg(tag.name).arg(tag.members.size());
    o.subtitle = names.join(QStringLiteral("、"));
    // Captures a copy of the tag, since tags_ can be replaced while this row is still on screen.
    o.onTap = [this, tag] { open(tag); };
    auto* row = new ZkRow(o);
    row->setObjectName(QStringLiteral("tag:") + tag.id);
    rows_.append(row);
  }
  lay->addWidget(new ZkGroup(rows_));
  lay->addStretch(1);
  setColumn(column);
}

// The base is initialised before the members, so `isNew` is read before `tag` is moved into tag_.
// The title function keeps that flag and needs nothing from the page.
MomentTagEditPage::MomentTagEditPage(MomentsHub& hub, std::optional<MomentTag> tag, QWidget* parent)
    : SettingsPageBase([isNew = !tag] { return isNew ? L(QStringLiteral("新建标签")) : L(QStringLiteral("编辑标签")); },
                       {}, {dialog_buttons::textButton(L(QStringLiteral("保存")), Zk::brand(), 600, nullptr)}, parent),
      hub_(hub),
      tag_(std::move(tag)),
      api_(hub.session(), hub.line(), scope_.token()) {
  setObjectName(QStringLiteral("momentTagEditPage"));
  save_ = barButton(*this);
  save_->setObjectName(QStringLiteral("tagSave"));
  connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
  if (tag_) {
    for (const MomentPerson& m : tag_->members) {
      // Skips empty IDs and repeats and keeps the first order: a, "", b, a becomes a, b. The chips
      // and the saved list both come from this.
      if (!m.userID.isEmpty() && !members_.contains(m.userID)) members_.append(m.userID);
    }
  }
  name_ = new ZkTextField(L(QStringLiteral("标签名字")), std::nullopt, this);
  name_->setObjectName(QStringLiteral("tagName"));
  name_->setValidator(new GraphemeLimit(kNameLength, name_));
  // QLineEdit does not run its validator on setText(), so a longer stored name is cut here;
  // otherwise the field would start above its own limit.
  name_->setText(tag_ ? graphemes::left(tag_->name, kNameLength) : QString());
  counter_ = new ZkLabel(this);
  counter_->setObjectName(QStringLiteral("tagNameCount"));
  counter_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(*app_theme::currentTheme()).name()));
  auto showCount = [this] {
    counter_->setText(QStringLiteral("%1/%2").arg(graphemes::count(name_->text())).arg(kNameLength));
  };
  connect(name_, &QLineEdit::textChanged, this, showCount);
  // The text was set before the connection existed, so the first count is shown by hand.
  showCount();
  if (auto* outer = qobject_cast<QVBoxLayout*>(layout())) {
    auto* holder = new QWidget(this);
    auto* pad = new QVBoxLayout(holder);
    pad->setContentsMargins(16, 10, 16, 4);
    pad->setSpacing(2);
    pad->addWidget(name_);
    pad->addWidget(counter_, 0, Qt::AlignRight);
    // The name field goes into the page's outer layout and not into the column. rebuild() replaces
    // the column on each change of members, and the typed name, cursor and focus must survive
    // that.
    outer->insertWidget(1, holder);
  }
  if (!tag_) name_->setFocus(Qt::OtherFocusReason);
  rebuild();
}

void MomentTagEditPage::mousePressEvent(QMouseEvent* e) {
  // A press elsewhere on the page takes the focus from the name field; the base class still
  // handles the event.
  if (name_->hasFocus()) name_->clearFocus();
  SettingsPageBase::mousePressEvent(e);
}

// A member already in the tag is looked up with the full stored record. One just picked is not in
// tag_, so the hub gets a record holding only the ID.
QString MomentTagEditPage::label(const QString& userID) const {
  MomentPerson person;
  person.userID = userID;
  if (tag_) {
    for (const MomentPerson& m : tag_->members) {
      if (m.userID == userID) {
        person = m;
        break;
      }
    }
  }
  return hub_.name(person);
}

QCoro::Task<void> MomentTagEditPage::pick() {
  QPointer<MomentTagEditPage> self(this);
  const std::optional<QStringList> picked =
      co_await moment_pickers::pickFriends(this, hub_, L(QStringLiteral("选择成员")), members_);
  if (!self || !picked) co_return;
  // The pick replaces the whole selection, as the picker was opened with the current members; a
  // dismissed picker leaves them alone. Nothing reaches the service until save().
  members_ = *picked;
  rebuild();
}

QCoro::Task<void> MomentTagEditPage::save() {
  // saving_ is set before the first wait, so a second click during the request ends here. The name
  // is checked before that, so a blank one does not lock the button.
  if (saving_) co_return;
  const QString name = name_->text().trimmed();
  if (name.isEmpty()) {
    showCenterToast(this, L(QStringLiteral("先给标签起个名字")));
    co_return;
  }
  saving_ = true;
  save_->setEnabled(false);
  const ScopeToken scope = scope_.token();
  try {
    // An empty ID stands for a new tag. The call answers with the full list, which becomes the
    // answer MomentTagsPage::open() waits for.
    QList<MomentTag> all = co_await api_.saveTag(tag_ ? tag_->id : QString(), members_, name);
    if (!scope) co_return;
    // Saving stays set: the page is closing.
    PageStack::closePage(this, std::any(std::move(all)));
  } catch (const ChatApiException& e) {
    if (!scope) co_return;
    showCenterToast(this, e.message);
    // Only a service error frees the page for another try; what was typed and picked is still in
    // place.
    saving_ = false;
    save_->setEnabled(true);
  } catch (const ScopeCancelled&) {
  }
}

// Waits twice, for the confirmation and for the service, and tests the page after each. It closes
// with the same type of answer as save(), so the opener treats both alike.
QCoro::Task<void> MomentTagEditPage::remove() {
  if (!tag_) co_return;
  QPointer<MomentTagEditPage> self(this);
  const bool sure = co_await zk_style::showZkConfirm(this, L(QStringLiteral("只删除标签，不会影响好友关系。")),
                                                     L(QStringLiteral("删除")),
                                                     L(QStringLiteral("删除标签「%s」？"), tag_->name), std::nullopt, true);
  if (!self || !sure) co_return;
  const ScopeToken scope = scope_.token();
  try {
    QList<MomentTag> all = co_await api_.deleteTag(tag_->id);
    if (!scope) co_return;
    PageStack::closePage(this, std::any(std::move(all)));
  } catch (const ChatApiException& e) {
    if (scope) showCenterToast(this, e.message);
  } catch (const ScopeCancelled&) {
  }
}

void MomentTagEditPage::rebuild() {
  const QvTheme& t = *app_theme::currentTheme();
  const QColor accent = Zk::accent(t);
  chips_.clear();
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(16, 8, 16, 24);
  lay->setSpacing(8);
  auto* head = new QHBoxLayout;
  auto* count = new ZkLabel(L(QStringLiteral("成员（%s）"), members_.size()));
  count->setObjectName(QStringLiteral("tagMemberCount"));
  head->addWidget(count, 1);
  auto* add = dialog_buttons::textButton(L(QStringLiteral("添加成员")), accent, 0, nullptr);
  add->setObjectName(QStringLiteral("tagAddMembers"));
  add->setIcon(zk_icons::asIcon(zk_icons::Icon::personAdd, accent));
  connect(add, &QPushButton::clicked, this, [this] { pick(); });
  head->addWidget(add);
  lay->addLayout(head);
  QHBoxLayout* flow = nullptr;
  for (const QString& id : std::as_const(members_)) {
    // Starts a new line for every third chip, so seven members give lines of 3, 3 and 1. The
    // stretch pushes a finished line to the left; the last line gets its stretch after the loop.
    if (chips_.size() % 3 == 0) {
      if (flow) flow->addStretch(1);
      flow = new QHBoxLayout;
      flow->setSpacing(6);
      lay->addLayout(flow);
    }
    auto* chip = new QPushButton(label(id) + QStringLiteral("  ✕"));
    chip->setObjectName(QStringLiteral("member:") + id);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:14px;padding:4px 10px;color:%2;}")
                            .arg(Zk::line(t).name(), Zk::ink(t).name()));
    connect(chip, &QPushButton::clicked, this, [this, id] {
      members_.removeOne(id);
      // A direct rebuild() would replace the column holding this chip while its click is still
      // being handled. `id` is a copy, so removing the entry from members_ does not affect it.
      rebuildLater();
    });
    flow->addWidget(chip);
    chips_.append(chip);
  }
  if (flow) flow->addStretch(1);
  // A tag that has not been saved yet has no ID to delete, so the button is left out.
  if (tag_) {
    auto* drop = dialog_buttons::textButton(L(QStringLiteral("删除标签")), Zk::danger(), 600, nullptr);
    drop->setObjectName(QStringLiteral("tagDelete"));
    connect(drop, &QPushButton::clicked, this, [this] { remove(); });
    lay->addSpacing(24);
    lay->addWidget(drop, 0, Qt::AlignHCenter);
  }
  lay->addStretch(1);
  setColumn(column);
}

// With cached settings the rows show at once and load() refreshes them in place; without them
// rebuild() starts with the ring.
MomentsPrivacyPage::MomentsPrivacyPage(MomentsHub& hub, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("朋友圈设置")); }, parent), hub_(hub), prefs_(hub.cachedPrefs()) {
  setObjectName(QStringLiteral("momentsPrivacyPage"));
  rebuild();
  load();
}

QCoro::Task<void> MomentsPrivacyPage::load() {
  QPointer<MomentsPrivacyPage> self(this);
  // This is the path of the retry button: with the old error cleared, rebuild() falls back to the
  // ring while the new request runs.
  if (!prefs_ && error_) {
    error_.reset();
    rebuild();
  }
  try {
    MomentPrefs fresh = co_await hub_.prefs(true);
    if (!self) co_return;
    prefs_ = std::move(fresh);
    error_.reset();
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    // Shown only while there are no settings at all. If prefs_ is set, rebuild() ignores the error
    // and the page keeps the values it has.
    error_ = e.message;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  rebuild();
}

QCoro::Task<void> MomentsPrivacyPage::save(Json changes) {
  // One change at a time: a change requested while another is on its way is dropped, not queued.
  if (saving_) co_return;
  QPointer<MomentsPrivacyPage> self(this);
  saving_ = true;
  // Redraws with saving_ set, which disables the strangers row until the answer arrives.
  rebuild();
  try {
    MomentPrefs fresh = co_await hub_.setPrefs(std::move(changes));
    if (!self) co_return;
    prefs_ = std::move(fresh);
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    showCenterToast(this, e.message);
  } catch (const ScopeCancelled&) {
    co_return;
  }
  saving_ = false;
  // Draws from prefs_ in both outcomes. After an error it still holds the old values, so the page
  // goes back to what it showed before.
  rebuild();
}

QCoro::Task<void> MomentsPrivacyPage::pickRange() {
  const QString current = moment_privacy::currentRange(prefs_);
  QList<ZkChoice<QString>> choices;
  for (const QString& value : moment_privacy::rangeChoices()) {
    const QString label = momentRangeLabel(value);
    choices.append({value, value == current ? QStringLiteral("✓ ") + label : label});
  }
  QPointer<MomentsPrivacyPage> self(this);
  const std::optional<QString> chosen =
      co_await zk_style::showZkChoices(this, choices, L(QStringLiteral("允许朋友查看朋友圈的范围")),
                                       L(QStringLiteral("对所有人生效，你自己始终能看到全部。")));
  // Choosing the range that is already ticked sends nothing.
  if (!self || !chosen || *chosen == current) co_return;
  co_await save(Json{{"range", chosen->toStdString()}});
}

QCoro::Task<void> MomentsPrivacyPage::openList(QString kind) {
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  QPointer<MomentsPrivacyPage> self(this);
  co_await stack->push(new MomentPeoplePage(hub_, kind));
  if (!self) co_return;
  // The people page changes the settings through the hub, not through this page, so the counts are
  // taken from the hub's copy on return. If the hub has none, the present values stay.
  if (hub_.cachedPrefs()) prefs_ = hub_.cachedPrefs();
  rebuild();
}

void MomentsPrivacyPage::rebuild() {
  // Settings win over an error, and an error over the ring. Below this block prefs_ is certain to
  // hold a value.
  if (!prefs_) {
    if (!error_) {
      setColumn(centred(ring()));
      return;
    }
    auto* box = new QWidget;
    auto* lay = new QVBoxLayout(box);
    auto* text = hint(*error_);
    text->setObjectName(QStringLiteral("privacyError"));
    lay->addWidget(text);
    auto* retry = new QPushButton(L(QStringLiteral("重试")));
    retry->setObjectName(QStringLiteral("privacyRetry"));
    connect(retry, &QPushButton::clicked, this, [this] { load(); });
    lay->addWidget(retry, 0, Qt::AlignHCenter);
    setColumn(centred(box));
    return;
  }
  const MomentPrefs& p = *prefs_;
  auto row = [](const char* name, QString title, QString subtitle, QString detail, std::function<void()> onTap,
                QWidget* trailing = nullptr) {
    ZkRow::Options o;
    o.title = std::move(title);
    o.subtitle = std::move(subtitle);
    o.value = std::move(detail);
    o.trailing = trailing;
    o.onTap = std::move(onTap);
    auto* r = new ZkRow(o);
    r->setObjectName(QString::fromLatin1(name));
    return r;
  };
  // Zero gives an empty text, so a row for an empty list shows no number.
  auto count = [](qsizetype n) { return n > 0 ? QString::number(n) : QString(); };
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, 8, 0, 24);
  lay->addWidget(new ZkGroup({row("privacyBlock", L(QStringLiteral("不让他（她）看")), L(QStringLiteral("这些朋友看不到你的朋友圈")),
                                  count(moment_privacy::listOf(p, QStringLiteral("block")).size()),
                                  [this] { openList(QStringLiteral("block")); }),
                              row("privacyMute", L(QStringLiteral("不看他（她）")), L(QStringLiteral("他们的朋友圈不会出现在你的朋友圈里")),
                                  count(moment_privacy::listOf(p, QStringLiteral("mute")).size()),
                                  [this] { openList(QStringLiteral("mute")); })}));
  auto* strangers = row("privacyStrangers", L(QStringLiteral("允许陌生人查看十条朋友圈")),
                        L(QStringLiteral("不是朋友的人，只能看到你公开的最近十条")), QString(),
                        [this] {
                          // Sends the opposite of the value held at the tap, so true goes out as
                          // {"strangers": false}. The mark itself changes only when the answer is
                          // drawn.
                          if (prefs_ && !saving_) save(Json{{"strangers", !prefs_->strangers}});
                        },
                        new SettingsMark(SettingsMark::Kind::toggle, p.strangers));
  strangers->setEnabled(!saving_);
  lay->addWidget(new ZkGroup({row("privacyRange", L(QStringLiteral("允许朋友查看朋友圈的范围")), QString(),
                                  momentRangeLabel(p.range), [this] { pickRange(); }),
                              strangers}));
  lay->addWidget(new ZkGroup({row("privacyTags", L(QStringLiteral("标签")), L(QStringLiteral("发朋友圈时，可以按标签选择谁能看")),
                                  QString(), [this] {
                                    if (PageStack* stack = PageStack::of(this)) stack->show(new MomentTagsPage(hub_));
                                  })}));
  lay->addStretch(1);
  setColumn(column);
}

// `kind` is more than a choice of title: edit() sends it as the settings key and removePerson()
// builds its key from it, so it has to be "block" or "mute".
MomentPeoplePage::MomentPeoplePage(MomentsHub& hub, QString kind, QWidget* parent)
    : SettingsPageBase([block = kind == u"block"] { return block ? L(QStringLiteral("不让他（她）看")) : L(QStringLiteral("不看他（她）")); },
                       {}, {dialog_buttons::textButton(L(QStringLiteral("添加")), Zk::brand(), 600, nullptr)}, parent),
      hub_(hub),
      kind_(std::move(kind)) {
  setObjectName(QStringLiteral("momentPeoplePage"));
  QPushButton* add = barButton(*this);
  add->setObjectName(QStringLiteral("peopleAdd"));
  connect(add, &QAbstractButton::clicked, this, [this] { edit(); });
  // Cached settings spare the ring: the known people show first and load() then replaces them.
  if (hub_.cachedPrefs()) {
    people_ = moment_privacy::listOf(*hub_.cachedPrefs(), kind_);
    loading_ = false;
  }
  rebuild();
  load();
}

QString MomentPeoplePage::title() const {
  return kind_ == u"block" ? L(QStringLiteral("不让他（她）看")) : L(QStringLiteral("不看他（她）"));
}

QCoro::Task<void> MomentPeoplePage::load() {
  QPointer<MomentPeoplePage> self(this);
  try {
    MomentPrefs fresh = co_await hub_.prefs(true);
    if (!self) co_return;
    people_ = moment_privacy::listOf(fresh, kind_);
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    showCenterToast(this, e.message);
  } catch (const ScopeCancelled&) {
    co_return;
  }
  // After an error this still ends the loading state and leaves people_ as it was, so a cached
  // list stays on screen.
  loading_ = false;
  rebuild();
}

// The list is not changed ahead of the answer. An error therefore needs no undoing, and a success
// takes the people from the settings that came back.
QCoro::Task<void> MomentPeoplePage::save(Json changes) {
  QPointer<MomentPeoplePage> self(this);
  try {
    MomentPrefs fresh = co_await hub_.setPrefs(std::move(changes));
    if (!self) co_return;
    people_ = moment_privacy::listOf(fresh, kind_);
    rebuild();
  } catch (const ChatApiException& e) {
    if (self) showCenterToast(this, e.message);
  } catch (const ScopeCancelled&) {
  }
}

QCoro::Task<void> MomentPeoplePage::edit() {
  QStringList ids;
  for (const MomentPerson& p : people_) ids.append(p.userID);
  QPointer<MomentPeoplePage> self(this);
  const std::optional<QStringList> picked = co_await moment_pickers::pickFriends(this, hub_, title(), ids);
  if (!self || !picked) co_return;
  // The hub's friends callback may be unset; afterPick() then gets an empty list of friends.
  const QList<Person> friends = hub_.home().friends ? hub_.home().friends() : QList<Person>();
  // Made an array from the start, so that a pick of nobody is sent as [] and not as null.
  Json list = Json::array();
  for (const QString& id : moment_privacy::afterPick(*picked, people_, friends)) list.push_back(id.toStdString());
  // Sends the complete list under the bare kind, for example "block", where removePerson() names
  // one person only.
  co_await save(Json{{kind_.toStdString(), list}});
}

void MomentPeoplePage::removePerson(const QString& userID) {
  // For the kind "mute" the key is "muteDel", the same form that the profile page's menu sends.
  save(Json{{(kind_ + QStringLiteral("Del")).toStdString(), userID.toStdString()}});
}

void MomentPeoplePage::rebuild() {
  rows_.clear();
  // As on the tags page, loading is tested first, so the empty hint appears only once the list is
  // known or its load has failed.
  if (loading_) {
    setColumn(centred(ring()));
    return;
  }
  if (people_.isEmpty()) {
    auto* empty = hint(kind_ == u"block"
                           ? L(QStringLiteral("还没有人。点右上角「添加」，选中的朋友就看不到你的朋友圈。"))
                           : L(QStringLiteral("还没有人。点右上角「添加」，选中朋友的朋友圈不会出现在你的朋友圈里。")));
    empty->setObjectName(QStringLiteral("peopleEmpty"));
    setColumn(centred(empty));
    return;
  }
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, 8, 0, 24);
  for (const MomentPerson& p : people_) {
    const QString name = hub_.name(p);
    auto* remove = dialog_buttons::textButton(L(QStringLiteral("移除")), Zk::danger(), 0, nullptr);
    remove->setObjectName(QStringLiteral("remove:") + p.userID);
    // Captures the ID by value, because people_ is replaced whenever an answer arrives.
    connect(remove, &QPushButton::clicked, this, [this, id = p.userID] { removePerson(id); });
    ZkRow::Options o;
    o.leading = new ZkAvatar(name, 18, hub_.face(p));
    o.title = name;
    o.trailing = remove;
    auto* row = new ZkRow(o);
    row->setObjectName(QStringLiteral("person:") + p.userID);
    rows_.append(row);
  }
  lay->addWidget(new ZkGroup(rows_, {}, 60));
  lay->addStretch(1);
  setColumn(column);
}
