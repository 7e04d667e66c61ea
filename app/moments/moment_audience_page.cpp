/*
 * Shows the page where the user chooses who may see a post, and hands the choice back to whoever
 * opened it. The page keeps the choices in edit_: a tap changes edit_, its changed signal asks for
 * a rebuild, and rebuild() draws the whole column again from it. The friend picker and the tag
 * page run as awaited steps whose results go back into edit_ the same way. pickAudience() pushes
 * the page and waits for the answer that done() closes it with.
 */
#include "moments/moment_audience_page.h"

#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "moments/moment_friend_picker.h"
#include "moments/moments_hub.h"
#include "moments/moments_settings.h"
#include "social/dialog_buttons.h"

using l10n::L;

namespace {

QString tint(const QColor& c, double alpha) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}


// Text cut to its first lines at the width it is given, the last one
// ending in an ellipsis when more did not fit.
class LinesLabel : public ZkLabel {
 public:
  LinesLabel(QString text, int lines) : full_(std::move(text)), lines_(lines) {
    setWordWrap(true);
    setText(full_);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    ZkLabel::resizeEvent(e);
    // The cut starts from full_, not from the text now shown, so a label that grows wider gets its
    // words back.
    const QString cut = fitted(width());
    if (cut != text()) setText(cut);
  }

 private:
  QString fitted(int width) const {
    // Without a width there is nothing to measure against, so the text stays whole until a resize
    // brings one.
    if (width <= 0) return full_;
    QTextLayout layout(full_, font());
    layout.beginLayout();
    int shown = 0, end = 0;
    while (shown < lines_) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      // `end` is the index just past the last line shown, which is where the shortening starts.
      end = line.textStart() + line.textLength();
      ++shown;
    }
    // Asking for one line beyond the limit tells whether text is left over; an invalid line means
    // that all of it fitted.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (!more) return full_;
    // Give up characters from the end until the ellipsis fits on the last line.
    QString head = full_.left(end);
    while (!head.isEmpty() && linesOf(head + QStringLiteral("…"), width) > lines_) head.chop(1);
    // If even one character is too much beside the ellipsis, the ellipsis stands alone.
    return head + QStringLiteral("…");
  }

  int linesOf(const QString& text, int width) const {
    QTextLayout layout(text, font());
    layout.beginLayout();
    int n = 0;
    // Counting stops one past the limit, since fitted() only asks whether the text is too long:
    // with lines_ at 3 the result is at most 4.
    for (QTextLine line = layout.createLine(); line.isValid() && n <= lines_; line = layout.createLine()) {
      line.setLineWidth(width);
      ++n;
    }
    layout.endLayout();
    return n;
  }

  QString full_;
  int lines_;
};

// Chips in rows of a few, each row packed to the start.
constexpr int kChipsPerRow = 3;

}  // namespace

MomentAudiencePage::MomentAudiencePage(MomentsHub& hub, const MomentAudience& audience, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("谁可以看")); }, {},
                       {dialog_buttons::textButton(L(QStringLiteral("完成")), Zk::brand(), 600, nullptr)}, parent),
      hub_(hub),
      edit_(hub, audience) {
  setObjectName(QStringLiteral("momentAudiencePage"));
  // The finished button was handed to the base class, so it is looked up again as the bar's button
  // that is not the back button. With a second action in the bar, the last one found would be
  // taken.
  for (QPushButton* b : bar()->findChildren<QPushButton*>()) {
    if (b != bar()->backButton()) done_ = b;
  }
  done_->setObjectName(QStringLiteral("audienceDone"));
  connect(done_, &QAbstractButton::clicked, this, [this] { done(); });
  // An edit often comes from the click handler of a chip or row that a rebuild makes anew, so this
  // goes through rebuildLater() and not straight to rebuild().
  connect(&edit_, &MomentAudienceEdit::changed, this, [this] { rebuildLater(); });
  // The page is drawn at once without tags; when loadTags() succeeds, its changed signal brings
  // the chips. If the request is refused, the page stays usable without them.
  rebuild();
  edit_.loadTags();
}

void MomentAudiencePage::done() {
  const auto answer = edit_.done();
  // A refusal is shown and the page stays open, with the choices as they were.
  if (const QString* refusal = std::get_if<QString>(&answer)) {
    zk_style::showCenterToast(this, *refusal);
    return;
  }
  // The std::any must hold exactly a MomentAudience, the type pickAudience() asks for.
  PageStack::closePage(this, std::any(std::get<MomentAudience>(answer)));
}

QCoro::Task<void> MomentAudiencePage::pickFriends() {
  QPointer<MomentAudiencePage> self(this);
  const std::optional<QStringList> picked =
      co_await moment_pickers::pickFriends(this, hub_, edit_.pickerTitle(), edit_.users());
  // The page may be destroyed while the picker is open, hence the QPointer. No answer keeps the
  // chosen friends, but an empty list is an answer and clears them.
  if (self && picked) edit_.setUsers(*picked);
}

QCoro::Task<void> MomentAudiencePage::manageTags() {
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  QPointer<MomentAudiencePage> self(this);
  co_await stack->push(new MomentTagsPage(hub_));
  // Tags may have been removed or renamed on that page, so they are loaded again; this also drops
  // chosen tags that are gone.
  if (self) co_await edit_.loadTags();
}

// Builds the block below a chosen "include" or "exclude" row: tag chips if there are tags, the
// friend button, the chosen names and the way to the tag page.
QWidget* MomentAudiencePage::chooser() {
  const QvTheme& t = *app_theme::currentTheme();
  const QColor accent = Zk::accent(t);
  auto* box = new QWidget;
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(52, 4, 16, 10);
  lay->setSpacing(8);
  if (!edit_.tagList().isEmpty()) {
    auto* caption = new ZkLabel(L(QStringLiteral("从标签选择")));
    caption->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
    lay->addWidget(caption);
    QHBoxLayout* flow = nullptr;
    for (const MomentTag& tag : edit_.tagList()) {
      // The look is fixed here from edit_; a click changes edit_ and the next rebuild draws the
      // chip's new colours.
      const bool on = edit_.tags().contains(tag.id);
      auto* chip = new QPushButton(QStringLiteral("%1 (%2)").arg(tag.name).arg(tag.members.size()));
      chip->setObjectName(QStringLiteral("tag:") + tag.id);
      chip->setCheckable(true);
      chip->setChecked(on);
      chip->setCursor(Qt::PointingHandCursor);
      chip->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:14px;padding:4px 12px;"
                                         "background:%2;color:%3;}")
                              .arg(on ? accent.name() : Zk::line(t).name(), on ? tint(accent, 0.16) : QStringLiteral("transparent"),
                                   on ? accent.name() : Zk::ink(t).name()));
      // The ID is copied into the handler, because loadTags() can replace the list that `tag`
      // refers to while the chip still exists.
      connect(chip, &QPushButton::clicked, this, [this, id = tag.id] { edit_.toggleTag(id); });
      // chips_ holds the chips made so far, so a new row starts at each multiple of three: seven
      // tags give rows of 3, 3 and 1. The stretch closes the row before it and keeps its chips at
      // the start.
      if (chips_.size() % kChipsPerRow == 0) {
        if (flow) flow->addStretch(1);
        flow = new QHBoxLayout;
        flow->setSpacing(6);
        lay->addLayout(flow);
      }
      flow->addWidget(chip);
      chips_.append(chip);
    }
    // The last row has no successor to close it, so it gets its stretch here.
    if (flow) flow->addStretch(1);
  }
  auto* friends = new QPushButton(L(QStringLiteral("从好友里选择")));
  friends->setObjectName(QStringLiteral("audienceFriends"));
  friends->setIcon(zk_icons::asIcon(zk_icons::Icon::personAdd, accent));
  friends->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:8px;padding:6px 12px;color:%1;}")
                             .arg(accent.name()));
  connect(friends, &QPushButton::clicked, this, [this] { pickFriends(); });
  lay->addWidget(friends, 0, Qt::AlignLeft);
  if (!edit_.users().isEmpty()) {
    auto* names = new LinesLabel(edit_.userNames().join(QStringLiteral("、")), 3);
    names->setObjectName(QStringLiteral("audienceNames"));
    names->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(accent.name()));
    lay->addWidget(names);
  }
  auto* manage = dialog_buttons::textButton(L(QStringLiteral("管理标签")), accent, 0, nullptr);
  manage->setObjectName(QStringLiteral("audienceManageTags"));
  connect(manage, &QPushButton::clicked, this, [this] { manageTags(); });
  lay->addWidget(manage, 0, Qt::AlignLeft);
  return box;
}

void MomentAudiencePage::rebuild() {
  const QvTheme& t = *app_theme::currentTheme();
  // The list must be empty before chooser() runs: it would otherwise name chips of the earlier
  // column, and its size would put the row breaks in the wrong places.
  chips_.clear();
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, 8, 0, 24);
  struct Option {
    const char* value;
    QString title, subtitle;
  };
  const QList<Option> options{{"public", L(QStringLiteral("公开")), L(QStringLiteral("所有朋友可见"))},
                              {"private", L(QStringLiteral("私密")), L(QStringLiteral("仅自己可见"))},
                              {"include", L(QStringLiteral("部分可见")), L(QStringLiteral("选中的朋友可见"))},
                              {"exclude", L(QStringLiteral("不给谁看")), L(QStringLiteral("选中的朋友不可见"))}};
  QList<QWidget*> rows;
  for (const Option& o : options) {
    const QString value = QString::fromLatin1(o.value);
    const bool on = edit_.visibility() == value;
    ZkRow::Options row;
    row.leading = new SettingsMark(SettingsMark::Kind::radio, on);
    row.title = o.title;
    row.subtitle = o.subtitle;
    row.trailing = new QWidget;
    // `value` is captured by copy, as the options live only until this method returns.
    row.onTap = [this, value] { edit_.choose(value); };
    auto* r = new ZkRow(row);
    r->setObjectName(QStringLiteral("option:") + value);
    rows.append(r);
    // The chooser goes directly below the row it belongs to. At most one option matches the
    // visibility, so it is built at most once per rebuild.
    if (on && edit_.lists()) rows.append(chooser());
  }
  lay->addWidget(new ZkGroup(rows));
  auto* note = new ZkLabel(L(QStringLiteral("非朋友只能看到你公开的最近十条朋友圈，可以在「朋友圈设置」里关掉。")));
  note->setWordWrap(true);
  note->setContentsMargins(24, 4, 24, 0);
  note->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
  lay->addWidget(note);
  lay->addStretch(1);
  setColumn(column);
}

namespace moment_pickers {

QCoro::Task<std::optional<MomentAudience>> pickAudience(QWidget* from, MomentsHub& hub, MomentAudience audience) {
  // A null `from`, or one with no page stack, gives nullopt and no page is made.
  PageStack* stack = from ? PageStack::of(from) : nullptr;
  if (!stack) co_return std::nullopt;
  const std::any answer = co_await stack->push(new MomentAudiencePage(hub, audience));
  co_return zk_style::answerAs<MomentAudience>(answer);
}

}  // namespace moment_pickers
