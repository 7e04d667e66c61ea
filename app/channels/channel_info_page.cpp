/*
 * Shows a channel's details, lets its owner manage it, and holds the lists of subscribers and
 * removed people and the dialog for name and about text. Each page draws by building a whole new
 * column from its state and giving it to place, so the state changes first and rebuild follows. On
 * the information page, actions that yield a new channel go through run, which holds busy_, takes
 * the record and shows failures; leaving and deleting close the page instead. The lists keep
 * loaded people in people_, which load fills page by page.
 */
#include "channels/channel_info_page.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "channels/channel_pages.h"
#include "channels/picked_bytes.h"
#include "core/chat_api.h"
#include "core/platform_bridge.h"
#include "core/ports/file_picker.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_link_buttons.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_settings.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "media/crop_page.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

constexpr double kFaceRadius = 40;
constexpr double kPersonRadius = 20;
// Both limits count UTF-16 units. The dialog applies them to the texts it opens with as well as to
// what is typed.
constexpr int kNameLimit = 40;
constexpr int kAboutLimit = 255;
// A picked file larger than this is no face worth cropping.
constexpr qint64 kMostFaceBytes = 20 * 1024 * 1024;

// Looked up at each use and not kept, so a rebuild after a theme change picks up the new colours.
const QvTheme& th() { return *app_theme::currentTheme(); }

// Scales a design size for code outside a ZkWidget and rounds to whole pixels: 14.5 at a scale of
// 1.25 is 18.125 and gives 18.
int lpx(double logical) { return static_cast<int>(std::lround(logical * ZkRoute::scale())); }

// Flat text buttons: the footer's, the removed list's and the dialog's.
QPushButton* textButton(const QString& label, const QColor& ink, bool bold, QWidget* parent = nullptr) {
  auto* b = new QPushButton(label, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // The colour and the scaled font size are written into the style sheet as text, so they do not
  // follow a later theme change; the pages build their buttons again for that.
  b->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;background:transparent;padding:6px 12px;"
                                  "font-size:%2px;font-weight:%3;}")
                       .arg(ink.name())
                       .arg(lpx(14.5))
                       .arg(bold ? 700 : 500));
  return b;
}

// Sets colour and font on the label itself, so like the buttons it keeps the theme it was built
// under.
ZkLabel* line(const QString& text, double size, const QColor& ink, int weight = 400, QWidget* parent = nullptr) {
  auto* l = new ZkLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(lpx(size));
  f.setWeight(QFont::Weight(weight));
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, ink);
  l->setPalette(pal);
  return l;
}

// A single line cut with an ellipsis: names can be thousands of characters.
ZkLabel* oneLine(const QString& text, double size, const QColor& ink, int weight, int width) {
  // The label is made empty first because the cut has to be measured with the font line gives it.
  // The finished text is set only then.
  ZkLabel* l = line(QString(), size, ink, weight);
  // simplified folds line breaks and runs of spaces into single spaces, which keeps the text on
  // one line. The width has a floor of 40, so a very narrow page still shows some letters.
  l->setText(QFontMetrics(l->font()).elidedText(text.simplified(), Qt::ElideRight, std::max(lpx(40), width)));
  // With its width ignored, the label does not push the row wider than the page while a window
  // shrinks; the next rebuild cuts the text anew.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

// One slice of a rounded card: the first rounds the top, the last the
// bottom, and a hairline 72 in parts it from the one above.
class CardSlice : public ZkWidget {
 public:
  // Takes over the row. The 6 above and below are added only at the card's two ends, so the slices
  // between them touch and look like one card. These margins must equal the insets in cardRect, or
  // the row and the painted shape part.
  CardSlice(bool first, bool last, QWidget* row) : first_(first), last_(last), row_(row) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(px(12), first ? px(6) : 0, px(12), last ? px(6) : 0);
    lay->setSpacing(0);
    row->setParent(this);
    lay->addWidget(row);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    p.fillPath(shape(), Zk::card(th()));
    if (!first_) {
      p.setPen(QPen(Zk::line(th()), 0.8 * scale()));
      p.drawLine(QPointF(card.left() + px(72), card.top()), QPointF(card.right(), card.top()));
    }
  }
  void resizeEvent(QResizeEvent* e) override {
    ZkWidget::resizeEvent(e);
    // The row keeps inside the rounded corners it lies under.
    if (first_ || last_) {
      // The mask is in the row's own coordinates, hence the shift by the card's corner. Without it
      // a row that paints its own background would cover the round corners. Middle slices are
      // plain rectangles and need no mask.
      row_->setMask(QRegion(shape().translated(-cardRect().topLeft()).toFillPolygon().toPolygon()));
    } else {
      row_->clearMask();
    }
  }

 private:
  QRectF cardRect() const {
    return QRectF(rect()).adjusted(px(12), first_ ? px(6) : 0, -px(12), last_ ? -px(6) : 0);
  }
  // Corners of 16 at the top of the first and the bottom of the last.
  QPainterPath shape() const {
    const QRectF card = cardRect();
    const double r = px(16);
    QPainterPath path;
    // The rectangles added below overlap the rounded one. Winding fill keeps the overlap filled,
    // where the default odd-even rule would cut it out as a hole.
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(card, r, r);
    // Each added strip squares two corners: a middle slice gets both strips and ends up
    // rectangular, while a single person, first and last at once, gets none and keeps four round
    // corners.
    if (!first_) path.addRect(QRectF(card.left(), card.top(), card.width(), r));
    if (!last_) path.addRect(QRectF(card.left(), card.bottom() - r, card.width(), r));
    return path.simplified();
  }

  bool first_, last_;
  QWidget* row_;
};

// A person: the avatar, the shown name, the date line and an optional end.
QWidget* personRow(const ChannelSubscriber& person, const QString& pattern, QWidget* trailing, int width) {
  // Builds the row for both lists. The trailing widget may be null; otherwise the row's layout
  // takes it in. The user ID goes into the object name, which tells the rows apart.
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(lpx(16), lpx(10), lpx(12), lpx(10));
  h->setSpacing(lpx(12));
  const QString name = channel_info_page::shownName(person);
  h->addWidget(new ZkAvatar(name, kPersonRadius, person.face));
  auto* text = new QVBoxLayout;
  text->setSpacing(lpx(2));
  // The 150 held back covers the avatar, margins and gaps. At scale 1 a page 400 wide leaves 250
  // for a name; the removed list passes 110 less for its button, which leaves 140.
  text->addWidget(oneLine(name, 15.5, Zk::ink(th()), 500, width - lpx(150)));
  const QString at = channel_info_page::atLine(pattern, person.at);
  // A person without a known time gets no second line, not an empty one.
  if (!at.isEmpty()) text->addWidget(line(at, 12.5, Zk::sub(th())));
  h->addLayout(text, 1);
  if (trailing) h->addWidget(trailing);
  row->setObjectName(QStringLiteral("person:") + person.userID);
  return row;
}

// A page's frame: the bar and one scrolling column under it.
QScrollArea* frame(QWidget* page, std::function<QString()> title, QList<QWidget*> actions = {}) {
  auto* lay = new QVBoxLayout(page);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  // The bar's close action may run when the page is already gone, so it holds a guarded pointer.
  const QPointer<QWidget> self(page);
  auto* bar = new ZkAppBar(
      std::move(title),
      [self] {
        if (self) PageStack::closePage(self);
      },
      std::move(actions));
  lay->addWidget(bar);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  lay->addWidget(scroll, 1);
  return scroll;
}

// Swaps in a new column while keeping the reader's place. QScrollArea deletes its former widget in
// setWidget, with all its children, so a widget meant to survive has to be moved out of the old
// column before this call.
void place(QScrollArea* scroll, QWidget* column) {
  // Read before the swap, as the new column brings its own scroll range. Setting it back
  // afterwards clamps it to that range, so a shorter column cannot be scrolled past its end.
  const int at = scroll->verticalScrollBar() ? scroll->verticalScrollBar()->value() : 0;
  scroll->setWidget(column);
  // The scroll area fills what it is given; the page paints its own colour.
  column->setAutoFillBackground(false);
  scroll->verticalScrollBar()->setValue(at);
}

// Lines are cut to the width they are built for: a new width builds the
// page again, once per turn of the event loop however often it changed.
void rebuildAtWidth(QWidget* page, QResizeEvent* e, std::function<void()> rebuild) {
  // Only the width matters for cut lines; a change of height alone does not rebuild.
  if (e->oldSize().width() == e->size().width()) return;
  if (page->property("rebuildAsked").toBool()) return;
  // The mark lives as a property on the page, so the helper serves different page classes without
  // a member in each. While it is set, further resizes add no second timer.
  page->setProperty("rebuildAsked", true);
  const QPointer<QWidget> self(page);
  // The page is the timer's context, so the call is dropped if the page is destroyed first. The
  // mark is cleared before rebuild, which lets a resize caused by the rebuild ask again.
  QTimer::singleShot(0, page, [self, rebuild = std::move(rebuild)] {
    if (!self) return;
    self->setProperty("rebuildAsked", false);
    rebuild();
  });
}

// Busy over one action, cleared while its page stands.
struct Busy {
  // Sets the flag for as long as the object lives. Because it is cleared in the destructor, the
  // flag ends on return, on an exception and when a waiting coroutine is torn down.
  Busy(QObject* page, bool& flag, std::function<void()> after) : page_(page), flag_(flag), after_(std::move(after)) {
    flag_ = true;
  }
  // flag_ refers to a member of the page, so the page is checked first; once it is gone, neither
  // the flag nor the callback may be touched.
  ~Busy() {
    if (!page_) return;
    flag_ = false;
    after_();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  QPointer<QObject> page_;
  bool& flag_;
  std::function<void()> after_;
};

// Wraps a call that always answers a channel in the optional type run expects, where an empty
// value means there is nothing to take. Exceptions pass through.
QCoro::Task<std::optional<ChannelInfo>> some(QCoro::Task<ChannelInfo> task) {
  ChannelInfo got = co_await std::move(task);
  co_return got;
}

}  // namespace

namespace channel_info_page {

// A nickname of nothing but spaces counts as missing, and the user ID is shown in its place.
QString shownName(const ChannelSubscriber& person) {
  const QString nick = person.nickname.trimmed();
  return nick.isEmpty() ? person.userID : nick;
}

// Zero and negative times mean no date and give an empty string, which personRow reads as no line.
// The pattern is translated with its %s filled by the date.
QString atLine(const QString& pattern, qint64 atMs) {
  if (atMs < 1) return QString();
  return L(pattern, l10n::qvDate(QDateTime::fromMSecsSinceEpoch(atMs), true));
}

}  // namespace channel_info_page

// ------------------------------------------------------------ the face

QCoro::Task<std::optional<QString>> pickChannelFace(QWidget* context, FilePicker* files, ChannelFaceUpload upload) {
  // Picks, crops and uploads in turn. Nothing chosen or nothing usable gives an empty result, a
  // finished upload gives its address, and a failed upload throws. The user may close the page
  // during any of the waits, so the guarded pointer is tested again after them.
  const QPointer<QWidget> page(context);
  std::optional<PickedFile> file;
  if (!files) co_return std::nullopt;
  try {
    auto picking = files->pickOne(QStringLiteral("image/*"));
    file = co_await std::move(picking);
  } catch (const platform_bridge::PickException& e) {
    // Shown here and not passed on, since the page's run catches only ChatApiException.
    if (page) zk_style::showCenterToast(page, e.message());
    co_return std::nullopt;
  }
  if (!file || !page) co_return std::nullopt;
  const QByteArray bytes = co_await picked_bytes::read(*file, kMostFaceBytes);
  // The stack is looked up after the read, because the page may have left it in the meantime; a
  // null page, a missing stack and empty bytes all end the pick quietly.
  const QPointer<PageStack> stack = page ? PageStack::of(page) : nullptr;
  if (!stack || bytes.isEmpty()) co_return std::nullopt;
  // The crop page says itself when the file is no picture.
  const std::any answer = co_await stack->push(new CropPage(bytes, QStringLiteral("裁剪头像")));
  // The pointer form of any_cast gives null when the crop page closed without bytes, where the
  // value form would throw. Cancelling the crop therefore ends here without an upload.
  const QByteArray* png = std::any_cast<QByteArray>(&answer);
  if (!png || png->isEmpty() || !page || !upload) co_return std::nullopt;
  const QString url = co_await upload(*png, QStringLiteral("image/png"), QStringLiteral("channel.png"));
  // An answer without an address is a failed upload, not a face taken away.
  if (url.isEmpty()) throw ChatApiException(L(QStringLiteral("上传没有返回地址")));
  co_return url;
}

// ------------------------------------------------------------ the information page

ChannelInfoPage::ChannelInfoPage(Inputs in, QWidget* parent)
    : ZkWidget(parent), in_(std::move(in)), channel_(in_.channel) {
  setObjectName(QStringLiteral("channelInfoPage"));
  // The tabs' pointer is moved out of in_, so this page has one place that holds it. As a child
  // they are deleted with the page, and they stay hidden until rebuild puts them into a column.
  sharedTabs_ = std::exchange(in_.sharedTabs, nullptr);
  if (sharedTabs_) {
    sharedTabs_->setParent(this);
    sharedTabs_->hide();
  }
  // The scroll area has to exist before rebuild, which returns at once without one. The page then
  // shows the channel it was given, and refresh replaces it when the service answers.
  scroll_ = frame(this, [] { return L(QStringLiteral("频道资料")); });
  rebuild();
  refresh();
}

ChannelInfoPage::~ChannelInfoPage() = default;

// Ties an awaited call to this page: its lifetime token and closed_ still being false. Actions
// take it before their first wait and pass each awaited task through it; in a catch block it is
// tested before a toast is shown.
OwnerBound ChannelInfoPage::live() const {
  return OwnerBound(alive_.token(), [this] { return !closed_; });
}

// Which rows appear is decided in one place from the channel and from whether sharing is possible
// at all; header and rebuild only read the result.
channel_info_view::View ChannelInfoPage::view() const {
  return channel_info_view::viewOf(channel_, bool(in_.onShare));
}

void ChannelInfoPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(th()));
}

void ChannelInfoPage::restyle() { rebuild(); }

void ChannelInfoPage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  rebuildAtWidth(this, e, [this] { rebuild(); });
}

void ChannelInfoPage::toast(const QString& text) { zk_style::showCenterToast(this, text); }

// closed_ is set before the page is closed, so a second finish does nothing and actions that test
// it no longer start. The first result given is the one the opener gets.
void ChannelInfoPage::finish(ChannelPageResult result) {
  if (closed_) return;
  closed_ = true;
  PageStack::closePage(this, result);
}

// The way a changed channel enters the page: stored, drawn, then reported, so a listener that
// looks back at the page finds it up to date.
void ChannelInfoPage::take(const ChannelInfo& channel) {
  channel_ = channel;
  rebuild();
  if (in_.onChanged) in_.onChanged(channel);
}

QCoro::Task<void> ChannelInfoPage::refresh() {
  if (!in_.api) co_return;
  const OwnerBound live = this->live();
  try {
    auto asking = in_.api->info(channel_.id);
    const ChannelInfo fresh = co_await live(std::move(asking));
    channel_ = fresh;
    rebuild();
    // Differs from take here: a visitor who only looks at the channel is shown the fresh record,
    // but it is not reported, since onChanged is called from refresh for joined channels only.
    if (fresh.joined() && in_.onChanged) in_.onChanged(fresh);
  } catch (const ChatApiException&) {
    // The page keeps what the home knew.
  }
}

// Runs one action at a time; a second one is dropped, not queued. The page is drawn once with its
// rows disabled, again by take while still busy, and a last time when Busy ends, which enables the
// rows. An action that yields no channel changes nothing, yet a non-empty done text is still
// shown.
QCoro::Task<void> ChannelInfoPage::run(std::function<QCoro::Task<std::optional<ChannelInfo>>()> action, QString done) {
  if (busy_ || closed_) co_return;
  const OwnerBound live = this->live();
  const Busy busy(this, busy_, [this] { rebuild(); });
  rebuild();
  try {
    // Some actions are coroutine lambdas, whose captures live in the lambda object and not in the
    // task. action is a by-value parameter, so it stays in this frame until the task is done;
    // calling a temporary here would leave the captures dangling.
    auto acting = action();
    const std::optional<ChannelInfo> got = co_await live(std::move(acting));
    if (got) take(*got);
    if (!done.isEmpty()) toast(done);
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<void> ChannelInfoPage::join() {
  if (busy_) co_return;
  const OwnerBound live = this->live();
  std::shared_ptr<ChannelApi> api = in_.api;
  const QString id = channel_.id;
  co_await live(run([api, id] { return some(api->join(id)); }, L(QStringLiteral("已加入频道"))));
  // run shows a failure as a toast and returns normally, so success is read from the channel it
  // took. An answer that does not count as joined leaves the page open.
  if (channel_.joined()) finish(ChannelPageResult::joined);
}

// The service answers this call without a channel, so the new record is the one from before the
// call with only the muted flag changed, built after the call succeeded.
QCoro::Task<void> ChannelInfoPage::mute(bool muted) {
  std::shared_ptr<ChannelApi> api = in_.api;
  const ChannelInfo before = channel_;
  auto muting = [api, before, muted]() -> QCoro::Task<std::optional<ChannelInfo>> {
    co_await api->mute(before.id, muted);
    co_return before.copyWith({.muted = muted});
  };
  co_await run(muting, L(muted ? QStringLiteral("已开启免打扰") : QStringLiteral("已关闭免打扰")));
}

// Built from the current channel and the service line's endpoints on each call, so after a reset
// the row, the copy action and the QR view use the new link. Without an API it is empty.
QString ChannelInfoPage::link() const { return in_.api ? channel_.link(in_.api->line().endpoints()) : QString(); }

void ChannelInfoPage::copyLink() {
  const QString link = this->link();
  // Leaves the clipboard as it was when there is no link, and shows no message.
  if (link.isEmpty()) return;
  QApplication::clipboard()->setText(link);
  toast(L(QStringLiteral("链接已复制")));
}

namespace {

// Builds an update body with a single field: one("react", true) gives {"react":true}. The service
// call adds the channel ID.
json_read::Json one(const char* key, json_read::Json value) {
  json_read::Json fields = json_read::Json::object();
  fields[key] = std::move(value);
  return fields;
}

}  // namespace

// No done text is passed: the switch is drawn from channel_, so it moves once the service's answer
// is taken and falls back to the old value after a failure.
QCoro::Task<void> ChannelInfoPage::setForward(bool on) {
  std::shared_ptr<ChannelApi> api = in_.api;
  const QString id = channel_.id;
  const json_read::Json fields = one("forward", on);
  co_await run([api, id, fields] { return some(api->update(id, fields)); });
}

QCoro::Task<void> ChannelInfoPage::setReact(bool on) {
  std::shared_ptr<ChannelApi> api = in_.api;
  const QString id = channel_.id;
  const json_read::Json fields = one("react", on);
  co_await run([api, id, fields] { return some(api->update(id, fields)); });
}

QCoro::Task<void> ChannelInfoPage::editProfile() {
  // This test only keeps the dialog from opening during another action. busy_ is not held while
  // the dialog is open, so run tests it again before sending.
  if (busy_ || closed_) co_return;
  const OwnerBound live = this->live();
  auto* dialog = new ChannelProfileDialog(this, channel_.name, channel_.about);
  dialog->open();
  const std::any answer = co_await live(dialog->result());
  // Closing the dialog without saving gives no profile, which ends the action here.
  const std::optional<ChannelProfile> profile = zk_style::answerAs<ChannelProfile>(answer);
  if (!profile || profile->name.isEmpty()) co_return;
  std::shared_ptr<ChannelApi> api = in_.api;
  const QString id = channel_.id;
  // Both fields are sent even if only one was changed, as the dialog returns the pair.
  json_read::Json fields = json_read::Json::object();
  fields["name"] = json_read::utf8(profile->name);
  fields["about"] = json_read::utf8(profile->about);
  co_await live(run([api, id, fields] { return some(api->update(id, fields)); }, L(QStringLiteral("已保存"))));
}

QCoro::Task<void> ChannelInfoPage::avatarMenu() {
  // The tap on the avatar and the owner's row both lead here, so ownership is tested again and
  // does not rest on the row being shown.
  if (busy_ || closed_ || !channel_.mine()) co_return;
  const OwnerBound live = this->live();
  QList<QWidget*> items;
  items << ZkMenuAction::closing(zk_icons::Icon::photoLibrary, L(QStringLiteral("上传图片")), QStringLiteral("photo"));
  // Going back to the letter avatar is offered only while a picture is set.
  if (!channel_.face.isEmpty()) {
    items << ZkMenuAction::closing(zk_icons::Icon::person, L(QStringLiteral("改回文字头像")), QStringLiteral("letter"));
  }
  auto asking = zk_style::showCenterMenu<QString>(this, std::move(items));
  const std::optional<QString> chosen = co_await live(std::move(asking));
  if (!chosen) co_return;
  std::shared_ptr<ChannelApi> api = in_.api;
  const QString id = channel_.id;
  if (*chosen == u"letter") {
    const json_read::Json fields = one("face", "");
    co_await live(run([api, id, fields] { return some(api->update(id, fields)); }));
    co_return;
  }
  const QPointer<ChannelInfoPage> self(this);
  ChannelFaceUpload upload = in_.upload;
  FilePicker* files = in_.files;
  // Picking, cropping and uploading run inside the action, so the page stays busy through all
  // three and an upload error becomes a toast. A pick that was given up yields no channel and
  // changes nothing. The lambda works on copies and a guarded pointer, not on this.
  co_await live(run([self, api, id, upload, files]() -> QCoro::Task<std::optional<ChannelInfo>> {
    const std::optional<QString> url = co_await pickChannelFace(self, files, upload);
    if (!url) co_return std::nullopt;
    ChannelInfo saved = co_await api->update(id, one("face", json_read::utf8(*url)));
    co_return saved;
  }));
}

QCoro::Task<void> ChannelInfoPage::setKind() {
  if (busy_ || closed_) co_return;
  const OwnerBound live = this->live();
  QList<ZkChoice<bool>> choices{
      {false, L(QStringLiteral("私有频道：没有链接，只能由你发邀请卡片"))},
      {true, L(QStringLiteral("公开频道：拿到链接或频道名片的人都能加入"))},
  };
  auto picking = zk_style::showZkChoices<bool>(this, std::move(choices), L(QStringLiteral("频道类型")));
  const std::optional<bool> picked = co_await live(std::move(picking));
  // Choosing the kind the channel already has ends here, without a warning or a request.
  if (!picked || *picked == channel_.isPublic) co_return;
  const bool open = *picked;
  auto asking = zk_style::showZkConfirm(
      this,
      L(QStringLiteral("切换后，之前发出的邀请链接、二维码和邀请卡片全部失效，别人再点会提示邀请已过期。已经加入的订阅者不受影响。")),
      L(QStringLiteral("切换")), L(open ? QStringLiteral("改为公开频道") : QStringLiteral("改为私有频道")));
  if (!co_await live(std::move(asking))) co_return;
  std::shared_ptr<ChannelApi> api = in_.api;
  const QString id = channel_.id;
  const json_read::Json fields = one("public", open);
  co_await live(run([api, id, fields] { return some(api->update(id, fields)); },
                    L(open ? QStringLiteral("已改为公开频道") : QStringLiteral("已改为私有频道"))));
}

QCoro::Task<void> ChannelInfoPage::resetInvite() {
  if (busy_ || closed_) co_return;
  const OwnerBound live = this->live();
  // The two texts differ because a public channel gets a new link, while a private one has only
  // its invitation cards to void.
  const QString message = channel_.isPublic
                              ? L(QStringLiteral("频道会换一个新链接，之前的链接、二维码和频道名片都会失效。已经加入的订阅者不受影响。"))
                              : L(QStringLiteral("之前发出的邀请卡片都会失效。已经加入的订阅者不受影响。"));
  auto asking = zk_style::showZkConfirm(this, message, L(QStringLiteral("重置")), L(QStringLiteral("重置邀请")), {}, true);
  if (!co_await live(std::move(asking))) co_return;
  std::shared_ptr<ChannelApi> api = in_.api;
  const QString id = channel_.id;
  co_await live(run([api, id] { return some(api->resetInvite(id)); }, L(QStringLiteral("已重置，之前的邀请已失效"))));
}

QCoro::Task<void> ChannelInfoPage::openSubscribers() {
  if (busy_ || closed_) co_return;
  const OwnerBound live = this->live();
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  const QPointer<ChannelInfoPage> self(this);
  // The subscribers page calls this after each loaded page and each removal. An unchanged count is
  // ignored, which spares a rebuild and a report; going from 12 to 11 is taken like any other
  // change. The page may be gone or closed by then, hence the first two tests.
  auto onCount = [self](qint64 count) {
    if (!self || self->closed_ || count == self->channel_.subs) return;
    self->take(self->channel_.copyWith({.subs = count}));
  };
  co_await live(stack->push(new ChannelSubscribersPage(in_.api, channel_, in_.onOpenSubscriber, onCount)));
}

QCoro::Task<void> ChannelInfoPage::leave() {
  if (busy_ || closed_) co_return;
  const OwnerBound live = this->live();
  const QString message = channel_.isPublic ? L(QStringLiteral("退订后不再收到这个频道的内容。"))
                                            : L(QStringLiteral("这是私有频道，退订后需要博主重新邀请才能回来。"));
  auto asking = zk_style::showZkConfirm(this, message, L(QStringLiteral("退订")), L(QStringLiteral("退订频道")), {}, true);
  if (!co_await live(std::move(asking))) co_return;
  // Does not go through run: there is no channel to take, and success closes the page with its
  // result. A failure leaves the page as it was, with a toast.
  try {
    co_await live(in_.api->leave(channel_.id));
    finish(ChannelPageResult::left);
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<void> ChannelInfoPage::dismiss() {
  if (busy_ || closed_) co_return;
  const OwnerBound live = this->live();
  // Deleting asks for two confirmations, as it ends the channel for all its subscribers. After
  // that it follows the same path as leave.
  auto asking = zk_style::confirmTwice(this, L(QStringLiteral("删除后所有订阅者都看不到这个频道和里面的内容。")),
                                       L(QStringLiteral("删除频道")), L(QStringLiteral("删除")));
  if (!co_await live(std::move(asking))) co_return;
  try {
    co_await live(in_.api->dismiss(channel_.id));
    finish(ChannelPageResult::dismissed);
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<void> ChannelInfoPage::share() {
  if (!in_.onShare || closed_) co_return;
  const OwnerBound live = this->live();
  co_await live(in_.onShare(channel_));
}

QWidget* ChannelInfoPage::header(const channel_info_view::View& view) {
  const QString title = channel_.title();
  auto* content = new QWidget;
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(px(8));
  auto* avatar = new ZkAvatar(title, kFaceRadius, channel_.face);
  auto* ring = new ZkRing(avatar, 2.5, 3);
  ring->setObjectName(QStringLiteral("channelFace"));
  // Never squeezed by the join action under it.
  ring->setFixedSize(ring->sizeHint());
  if (view.role == channel_info_view::Role::owner) {
    ring->setCursor(Qt::PointingHandCursor);
    // The ring has no click signal of its own, so its events pass through the page's eventFilter.
    // The property is how that filter knows this widget; for others than the owner neither is set.
    ring->installEventFilter(this);
    ring->setProperty("faceTap", true);
  }
  lay->addWidget(ring, 0, Qt::AlignHCenter);
  // Room for the title, never below 120: a viewport of 400 gives 336 at scale 1, and one of 150
  // gives 120 instead of 86.
  const int width = std::max(px(120), scroll_->viewport()->width() - px(64));
  ZkLabel* name = oneLine(title, 22, Zk::ink(th()), 700, width);
  name->setAlignment(Qt::AlignHCenter);
  name->setObjectName(QStringLiteral("channelTitle"));
  lay->addWidget(name);
  ZkLabel* sub = line(channel_pages::channelSubtitle(channel_), 13.5, Zk::sub(th()));
  sub->setAlignment(Qt::AlignHCenter);
  sub->setObjectName(QStringLiteral("channelLine"));
  lay->addWidget(sub);
  if (!channel_.about.trimmed().isEmpty()) {
    ZkLabel* about = line(channel_.about.trimmed(), 14, Zk::ink(th()));
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignHCenter);
    about->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    about->setObjectName(QStringLiteral("channelAbout"));
    lay->addWidget(about);
  }
  auto* card = new ZkHeroCard(content);
  card->setObjectName(QStringLiteral("channelCard"));
  return card;
}

// Builds the page anew from channel_, the view and busy_. Widgets of the old column, with their
// handlers, go when place swaps the columns, so nothing may keep a pointer to a row. Handlers hold
// a guarded page pointer and read the channel at the time of the tap, not the one they were built
// for.
void ChannelInfoPage::rebuild() {
  if (!scroll_) return;
  const channel_info_view::View view = this->view();
  if (sharedTabs_) {
    // The shared tabs are the one part that outlives a rebuild. They must leave the old column
    // here, or place would have them deleted along with it.
    sharedTabs_->setParent(this);
    sharedTabs_->hide();
  }
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(8), 0, px(24));
  lay->setSpacing(px(6));
  lay->addWidget(header(view));
  if (view.joinAction) {
    const QPointer<ChannelInfoPage> self(this);
    std::function<void()> onJoin;
    // While busy the button is given an empty function, so it stays visible but starts nothing.
    if (!busy_) {
      onJoin = [self] {
        if (self) self->join();
      };
    }
    auto* join = new ZkActionRow({{zk_icons::Icon::plus, L(QStringLiteral("加入频道")), onJoin}}, true);
    join->setObjectName(QStringLiteral("channelJoin"));
    // Under the header card: inside it the card measured the row short.
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(px(28), 0, px(28), 0);
    h->addWidget(join);
    lay->addWidget(box);
  }
  if (view.bannedNotice) {
    ZkLabel* banned = line(L(QStringLiteral("这个频道已被管理员禁言，暂时不能发布、修改内容和资料。")), 13.5,
                           Zk::danger(), 500);
    banned->setWordWrap(true);
    banned->setContentsMargins(px(24), px(2), px(24), px(2));
    banned->setObjectName(QStringLiteral("channelBanned"));
    lay->addWidget(banned);
  }
  const QPointer<ChannelInfoPage> self(this);
  const bool idle = !busy_;
  // Makes a plain row. Whether it can be tapped is fixed when it is built, from idle, and the tap
  // asks busy() once more in case an action began after the row was drawn.
  auto row = [self, idle](const char* name, zk_icons::Icon icon, ZkTone tone, const QString& title,
                          std::function<void(ChannelInfoPage&)> act, const QString& subtitle = {},
                          const QString& value = {}, bool danger = false) {
    ZkRow::Options o;
    o.icon = icon;
    o.tone = danger ? ZkTone::red : tone;
    o.title = title;
    o.subtitle = subtitle;
    o.value = value;
    o.danger = danger;
    if (idle) {
      o.onTap = [self, act] {
        if (self && !self->busy()) act(*self);
      };
    }
    auto* r = new ZkRow(std::move(o));
    r->setObjectName(QString::fromLatin1(name));
    r->setEnabled(idle);
    return r;
  };
  // The row and its switch flip the same value.
  auto toggle = [self, idle](const char* name, zk_icons::Icon icon, ZkTone tone, const QString& title,
                             const QString& subtitle, bool on, std::function<void(ChannelInfoPage&, bool)> act) {
    ZkRow::Options o;
    o.icon = icon;
    o.tone = tone;
    o.title = title;
    o.subtitle = subtitle;
    o.trailing = new SettingsMark(SettingsMark::Kind::toggle, on);
    if (idle) {
      // The switch value is the one shown when the row was built, and a tap asks for its opposite;
      // the mark itself does not flip until a rebuild draws the new value.
      o.onTap = [self, act, on] {
        if (self && !self->busy()) act(*self, !on);
      };
    }
    auto* r = new ZkRow(std::move(o));
    r->setObjectName(QString::fromLatin1(name));
    r->setEnabled(idle);
    return r;
  };

  QList<QWidget*> first;
  // Unlike the rows made by the helper, this one stays active while busy: copying or showing the
  // link sends nothing to the service. The row itself and its copy button do the same.
  if (view.linkRow) {
    QWidget* buttons = zk_link_buttons::make(
        QStringLiteral("channelLink"),
        [self] {
          if (!self || !self->in_.showQr) return;
          const ChannelInfo& c = self->channel_;
          self->in_.showQr(self, channel_pages::channelKindLabel(c.isPublic), self->link(), c.title());
        },
        [self] {
          if (self) self->copyLink();
        },
        false);
    ZkRow::Options o;
    o.icon = zk_icons::Icon::qr;
    o.tone = ZkTone::blue;
    o.title = L(QStringLiteral("频道链接"));
    o.subtitle = link();
    o.trailing = buttons;
    o.onTap = [self] {
      if (self) self->copyLink();
    };
    auto* r = new ZkRow(std::move(o));
    r->setObjectName(QStringLiteral("channelLink"));
    first << r;
  }
  if (!view.shareLabel.isEmpty()) {
    first << row("channelShare", zk_icons::Icon::forward, ZkTone::green, view.shareLabel,
                 [](ChannelInfoPage& p) { p.share(); },
                 view.shareNote ? L(QStringLiteral("发邀请卡片到会话里，只有看到卡片的人能加入；卡片不能转发和复制"))
                                : QString());
  }
  if (view.muteRow) {
    first << toggle("channelMute", zk_icons::Icon::bellOff, ZkTone::orange, L(QStringLiteral("免打扰")),
                    L(QStringLiteral("有新内容时不响铃、不弹通知")), channel_.muted,
                    [](ChannelInfoPage& p, bool v) { p.mute(v); });
  }
  // A visitor may have none of these rows; then no empty card is drawn.
  if (!first.isEmpty()) lay->addWidget(new ZkGroup(first));

  if (view.ownerRows) {
    lay->addWidget(new ZkGroup({
        row("channelProfile", zk_icons::Icon::pencil, ZkTone::blue, L(QStringLiteral("名称和简介")),
            [](ChannelInfoPage& p) { p.editProfile(); }),
        row("channelPhoto", zk_icons::Icon::camera, ZkTone::teal, L(QStringLiteral("频道头像")),
            [](ChannelInfoPage& p) { p.avatarMenu(); }),
        row("channelKind", zk_icons::Icon::info, ZkTone::indigo, L(QStringLiteral("频道类型")),
            [](ChannelInfoPage& p) { p.setKind(); },
            channel_.isPublic ? L(QStringLiteral("公开：拿到链接或频道名片的人都能查看和加入"))
                              : L(QStringLiteral("私有：没有链接，只有收到你邀请卡片的人能加入"))),
        row("channelReset", zk_icons::Icon::refresh, ZkTone::grey, L(QStringLiteral("重置邀请")),
            [](ChannelInfoPage& p) { p.resetInvite(); },
            channel_.isPublic ? L(QStringLiteral("换一个新链接，之前的链接和名片都失效"))
                              : L(QStringLiteral("让之前发出的邀请卡片都失效"))),
    }));
    // The switches show the stored flags. The subscriber row shows a count below zero as 0.
    lay->addWidget(new ZkGroup({
        toggle("channelForward", zk_icons::Icon::forward, ZkTone::green, L(QStringLiteral("允许转发和保存")),
               L(QStringLiteral("关闭后订阅者不能转发、复制、保存频道里的内容")), channel_.forward,
               [](ChannelInfoPage& p, bool v) { p.setForward(v); }),
        toggle("channelReact", zk_icons::Icon::smiley, ZkTone::orange, L(QStringLiteral("允许表情回应")),
               L(QStringLiteral("订阅者可以给内容点表情，只显示数量，不显示是谁")), channel_.react,
               [](ChannelInfoPage& p, bool v) { p.setReact(v); }),
        row("channelSubscribers", zk_icons::Icon::people, ZkTone::blue, L(QStringLiteral("订阅者")),
            [](ChannelInfoPage& p) { p.openSubscribers(); }, L(QStringLiteral("只有你能看到谁订阅了")),
            QString::number(std::max<qint64>(0, channel_.subs))),
    }));
  }
  // At most one of the two is shown, and deleting wins over leaving should a view ask for both.
  if (view.deleteRow) {
    lay->addWidget(new ZkGroup({row("channelDelete", zk_icons::Icon::trash, ZkTone::red,
                                    L(QStringLiteral("删除频道")), [](ChannelInfoPage& p) { p.dismiss(); }, {}, {},
                                    true)}));
  } else if (view.leaveRow) {
    lay->addWidget(new ZkGroup({row("channelLeave", zk_icons::Icon::close, ZkTone::red,
                                    L(QStringLiteral("退订频道")), [](ChannelInfoPage& p) { p.leave(); }, {}, {},
                                    true)}));
  }
  if (view.sharedMedia && sharedTabs_) {
    auto* band = new ZkWidget;
    band->setFixedHeight(px(8));
    band->setObjectName(QStringLiteral("channelBand"));
    lay->addWidget(band);
    // Adding the tabs moves them from the page into the new column. They were hidden above, so
    // they have to be shown explicitly.
    lay->addWidget(sharedTabs_);
    sharedTabs_->show();
  }
  lay->addStretch(1);
  place(scroll_, column);
}

bool ChannelInfoPage::eventFilter(QObject* watched, QEvent* event) {
  // Counts a release of the left button inside the ring; letting go after dragging off it does
  // nothing. The event is passed on in either case, so the ring's own handling is not cut off.
  if (watched->property("faceTap").toBool() && event->type() == QEvent::MouseButtonRelease) {
    const auto* e = static_cast<QMouseEvent*>(event);
    auto* w = static_cast<QWidget*>(watched);
    if (e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint()) && !busy_) avatarMenu();
  }
  return ZkWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------ subscribers

ChannelSubscribersPage::ChannelSubscribersPage(std::shared_ptr<ChannelApi> api, ChannelInfo channel,
                                               std::function<void(ChannelSubscriber)> onOpen,
                                               std::function<void(qint64)> onCount, QWidget* parent)
    : ZkWidget(parent),
      api_(std::move(api)),
      channel_(std::move(channel)),
      onOpen_(std::move(onOpen)),
      onCount_(std::move(onCount)),
      people_(channel_.subs) {
  setObjectName(QStringLiteral("channelSubscribersPage"));
  const QPointer<ChannelSubscribersPage> self(this);
  QPushButton* removed = textButton(L(QStringLiteral("已移出")), Zk::accent(th()), false);
  removed->setObjectName(QStringLiteral("channelRemovedAction"));
  connect(removed, &QPushButton::clicked, this, [self] {
    if (self) self->openRemoved();
  });
  // The title is a function and not a text because the count changes with loading and removing.
  // people_ starts from the channel's known count, so the bar has a number before the first
  // answer.
  scroll_ = frame(
      this, [self] { return self ? self->title() : QString(); }, {removed});
  rebuild();
  load();
}

ChannelSubscribersPage::~ChannelSubscribersPage() = default;

OwnerBound ChannelSubscribersPage::live() const { return OwnerBound(alive_.token()); }

QString ChannelSubscribersPage::title() const {
  return L(QStringLiteral("订阅者 %s"), QString::number(people_.total()));
}

void ChannelSubscribersPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(th()));
}

void ChannelSubscribersPage::restyle() { rebuild(); }

void ChannelSubscribersPage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  rebuildAtWidth(this, e, [this] { rebuild(); });
}

// Loads one page of people; `again` is passed on to people_, which decides whether a load may
// start and which page it asks for. started() comes before the first rebuild so that the waiting
// state is drawn, and a tap on a button during a load ends at the first test.
QCoro::Task<void> ChannelSubscribersPage::load(bool again) {
  if (!people_.mayLoad(again) || !api_) co_return;
  const OwnerBound live = this->live();
  people_.started();
  rebuild();
  // Kept in a local, so the answer is filed under the page that was asked for.
  const qint64 page = people_.nextPage(again);
  try {
    auto asking = api_->subscribers(channel_.id, page);
    const ChannelApi::People got = co_await live(std::move(asking));
    people_.answered(page, got.people, got.total);
    rebuild();
    if (onCount_) onCount_(people_.total());
  } catch (const ChatApiException& e) {
    // After the wait the page may be gone, and then neither people_ nor the widgets may be
    // touched.
    if (!live) co_return;
    people_.failed(e.message);
    rebuild();
  }
}

// The person is taken by value, since the row and the list entry it came from can be replaced
// while the question is open.
QCoro::Task<void> ChannelSubscribersPage::remove(ChannelSubscriber person) {
  const OwnerBound live = this->live();
  const QString name = channel_info_page::shownName(person);
  const QString message =
      channel_.isPublic
          ? L(QStringLiteral("「%s」会离开这个频道，之后也不能再加入，除非你在「已移出」里允许他。"), name)
          : L(QStringLiteral("「%s」会离开这个频道，之后也不能再加入，除非你在「已移出」里允许他，或单独给他发邀请卡片。"), name);
  auto asking = zk_style::showZkConfirm(this, message, L(QStringLiteral("移出")), L(QStringLiteral("移出频道")), {}, true);
  if (!co_await live(std::move(asking))) co_return;
  try {
    co_await live(api_->remove(channel_.id, person.userID));
    // Dropped only after the service agreed, so a failure leaves the person in the list. The list
    // is not loaded again; the local count is corrected and passed to the information page.
    people_.dropped(person.userID);
    rebuild();
    if (onCount_) onCount_(people_.total());
    zk_style::showCenterToast(this, L(QStringLiteral("已移出频道")));
  } catch (const ChatApiException& e) {
    if (live) zk_style::showCenterToast(this, e.message);
  }
}

QCoro::Task<void> ChannelSubscribersPage::openRemoved() {
  const OwnerBound live = this->live();
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  co_await live(stack->push(new ChannelRemovedPage(api_, channel_)));
}

QCoro::Task<void> ChannelSubscribersPage::menu(ChannelSubscriber person, QRectF anchor) {
  const OwnerBound live = this->live();
  QList<QWidget*> items;
  // The answer is the word given with each entry, so the words here and in the tests below have to
  // match. Closing the menu without a choice gives none.
  items << ZkMenuAction::closing(zk_icons::Icon::person, L(QStringLiteral("查看资料")), QStringLiteral("open"));
  items << ZkMenuAction::closing(zk_icons::Icon::close, L(QStringLiteral("移出频道")), QStringLiteral("remove"), true);
  auto asking = zk_style::showAnchoredMenu<QString>(this, anchor, std::move(items));
  const std::optional<QString> chosen = co_await live(std::move(asking));
  if (!chosen) co_return;
  if (*chosen == u"open") {
    if (onOpen_) onOpen_(person);
  } else if (*chosen == u"remove") {
    co_await live(remove(person));
  }
}

namespace {

// Takes a left click released on it.
class Tappable : public QObject {
 public:
  // Being a child of its target, the filter is deleted together with the row at each rebuild and
  // needs no owner of its own.
  Tappable(QWidget* target, std::function<void(QWidget*)> onTap) : QObject(target), onTap_(std::move(onTap)) {
    target->installEventFilter(this);
    target->setCursor(Qt::PointingHandCursor);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* w = static_cast<QWidget*>(watched);
      const auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint())) onTap_(w);
    }
    // Only watches: the event still reaches the widget.
    return false;
  }

 private:
  std::function<void(QWidget*)> onTap_;
};

QWidget* note(const QString& text) {
  ZkLabel* l = line(text, 13, Zk::sub(th()));
  l->setWordWrap(true);
  l->setContentsMargins(lpx(24), lpx(10), lpx(24), lpx(6));
  return l;
}

// Equal stretches on both sides hold the widget in the middle at its own width.
QWidget* centred(QWidget* w) {
  auto* box = new QWidget;
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, lpx(16), 0, lpx(16));
  h->addStretch(1);
  h->addWidget(w);
  h->addStretch(1);
  return box;
}

QWidget* errorBox(const QString& message, std::function<void()> retry) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(lpx(24), lpx(16), lpx(24), lpx(16));
  ZkLabel* text = line(message, 13.5, Zk::sub(th()));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  v->addWidget(text);
  QPushButton* again = textButton(L(QStringLiteral("重试")), Zk::accent(th()), true);
  again->setObjectName(QStringLiteral("channelRetry"));
  // The box is the connection's context, so a retry cannot fire once a rebuild has removed the
  // box.
  QObject::connect(again, &QPushButton::clicked, box, [retry = std::move(retry)] { retry(); });
  v->addWidget(again, 0, Qt::AlignHCenter);
  return box;
}

// "加载更多" under a list that has another page.
QWidget* moreButton(std::function<void()> onTap) {
  QPushButton* more = textButton(L(QStringLiteral("加载更多")), Zk::accent(th()), false);
  more->setObjectName(QStringLiteral("channelMore"));
  QObject::connect(more, &QPushButton::clicked, more, [onTap = std::move(onTap)] { onTap(); });
  return centred(more);
}

// A still ellipsis, not an animation; the object name marks the loading state.
QWidget* spinner() {
  ZkLabel* l = line(QStringLiteral("…"), 18, Zk::sub(th()));
  l->setObjectName(QStringLiteral("channelLoading"));
  return centred(l);
}

}  // namespace

// Draws the people loaded so far and below them one closing part, tested in this order: error,
// loading, a further page, end of list, nobody. People therefore stay visible while the next page
// loads or after it failed.
void ChannelSubscribersPage::rebuild() {
  if (!scroll_) return;
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(4), 0, px(24));
  lay->setSpacing(0);
  lay->addWidget(note(L(QStringLiteral("只有你能看到这个列表。订阅者之间互相看不到，也不知道频道是谁创建的。"))));
  const QList<ChannelSubscriber>& people = people_.people();
  const QPointer<ChannelSubscribersPage> self(this);
  const int width = scroll_->viewport()->width();
  for (qsizetype i = 0; i < people.size(); ++i) {
    // A copy for the handler below, which would otherwise refer to a list that later loads and
    // removals change.
    const ChannelSubscriber person = people[i];
    QWidget* r = personRow(person, QStringLiteral("%s 加入"), nullptr, width);
    new Tappable(r, [self, person](QWidget* w) {
      if (!self) return;
      // The menu wants its anchor in page coordinates, so the row's corner is mapped to the page
      // at the time of the tap, when scrolling is already accounted for.
      const QRectF anchor(w->mapTo(self.data(), QPoint(0, 0)), QSizeF(w->size()));
      self->menu(person, anchor);
    });
    lay->addWidget(new CardSlice(i == 0, i == people.size() - 1, r));
  }
  if (!people_.error().isEmpty()) {
    // Retry starts over when nothing was loaded yet; with people on screen it goes on with the
    // page that failed.
    lay->addWidget(errorBox(people_.error(), [self] {
      if (self) self->load(self->people_.people().isEmpty());
    }));
  } else if (people_.loading()) {
    lay->addWidget(spinner());
  } else if (!people.isEmpty()) {
    if (people_.more()) {
      lay->addWidget(moreButton([self] {
        if (self) self->load();
      }));
    } else {
      lay->addSpacing(px(24));
    }
  } else {
    ZkLabel* none = line(L(QStringLiteral("还没有订阅者")), 14, Zk::sub(th()));
    none->setObjectName(QStringLiteral("channelNobody"));
    lay->addWidget(centred(none));
  }
  lay->addStretch(1);
  place(scroll_, column);
}

// ------------------------------------------------------------ removed people

ChannelRemovedPage::ChannelRemovedPage(std::shared_ptr<ChannelApi> api, ChannelInfo channel, QWidget* parent)
    : ZkWidget(parent), api_(std::move(api)), channel_(std::move(channel)) {
  setObjectName(QStringLiteral("channelRemovedPage"));
  scroll_ = frame(this, [] { return L(QStringLiteral("已移出")); });
  // Draws the spinner first, since answered_ is still false, and then asks for the first page.
  rebuild();
  load();
}

ChannelRemovedPage::~ChannelRemovedPage() = default;

OwnerBound ChannelRemovedPage::live() const { return OwnerBound(alive_.token()); }

void ChannelRemovedPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(th()));
}

void ChannelRemovedPage::restyle() { rebuild(); }

void ChannelRemovedPage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  rebuildAtWidth(this, e, [this] { rebuild(); });
}

QCoro::Task<void> ChannelRemovedPage::load(bool again) {
  if (!people_.mayLoad(again) || !api_) co_return;
  const OwnerBound live = this->live();
  people_.started();
  rebuild();
  const qint64 page = people_.nextPage(again);
  try {
    auto asking = api_->removed(channel_.id, page);
    const QList<ChannelSubscriber> got = co_await live(std::move(asking));
    // This service call gives no total, so -1 is passed in its place.
    people_.answered(page, got, -1);
    // Set only by a successful answer. Until then an empty list means not known yet and not that
    // nobody was removed, and rebuild tells the two apart by it.
    answered_ = true;
    rebuild();
  } catch (const ChatApiException& e) {
    if (!live) co_return;
    people_.failed(e.message);
    rebuild();
  }
}

QCoro::Task<void> ChannelRemovedPage::letBack(ChannelSubscriber person) {
  const OwnerBound live = this->live();
  auto asking = zk_style::showZkConfirm(
      this, L(QStringLiteral("「%s」可以重新加入这个频道（不会自动加回来）。"), channel_info_page::shownName(person)),
      L(QStringLiteral("允许")), L(QStringLiteral("允许再加入")));
  if (!co_await live(std::move(asking))) co_return;
  try {
    // As with removing, the person leaves the local list only after the service agreed; this lifts
    // the ban and does not subscribe them again.
    co_await live(api_->letBack(channel_.id, person.userID));
    people_.dropped(person.userID);
    rebuild();
    zk_style::showCenterToast(this, L(QStringLiteral("已允许")));
  } catch (const ChatApiException& e) {
    if (live) zk_style::showCenterToast(this, e.message);
  }
}

void ChannelRemovedPage::rebuild() {
  if (!scroll_) return;
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(4), 0, px(24));
  lay->setSpacing(0);
  const QPointer<ChannelRemovedPage> self(this);
  const QList<ChannelSubscriber>& people = people_.people();
  // An error takes the whole page only while there is nobody to show. It is tested before
  // answered_, because a failed first load leaves that false and would otherwise show the spinner
  // for good.
  if (!people_.error().isEmpty() && people.isEmpty()) {
    lay->addWidget(errorBox(people_.error(), [self] {
      if (self) self->load(true);
    }));
  } else if (!answered_) {
    lay->addWidget(spinner());
  } else if (people.isEmpty()) {
    ZkLabel* none = line(L(QStringLiteral("没有被移出的人")), 14, Zk::sub(th()));
    none->setObjectName(QStringLiteral("channelNobody"));
    lay->addWidget(centred(none));
  } else {
    lay->addWidget(note(L(QStringLiteral("这些人被移出了频道，不能再加入。允许之后，他们可以通过链接或你的邀请卡片重新加入。"))));
    const int width = scroll_->viewport()->width();
    for (qsizetype i = 0; i < people.size(); ++i) {
      const ChannelSubscriber person = people[i];
      QPushButton* back = textButton(L(QStringLiteral("允许再加入")), Zk::accent(th()), false);
      back->setObjectName(QStringLiteral("letBack:") + person.userID);
      connect(back, &QPushButton::clicked, this, [self, person] {
        if (self) self->letBack(person);
      });
      // The name gives up another 110 for the button at the row's end.
      lay->addWidget(new CardSlice(i == 0, i == people.size() - 1,
                                   personRow(person, QStringLiteral("%s 移出"), back, width - lpx(110))));
    }
    // A later page failed or is pending: the people above stay, and the retry asks for the next
    // page without starting over.
    if (!people_.error().isEmpty()) {
      lay->addWidget(errorBox(people_.error(), [self] {
        if (self) self->load();
      }));
    } else if (people_.loading()) {
      lay->addWidget(spinner());
    } else if (people_.more()) {
      lay->addWidget(moreButton([self] {
        if (self) self->load();
      }));
    }
  }
  lay->addStretch(1);
  place(scroll_, column);
}

// ------------------------------------------------------------ the name dialog

namespace {

// The height for a number of text lines: the line spacing for each, the document margin and frame
// on both sides, and 12 for the style sheet's padding of 6 above and below. With a spacing of 18,
// a margin of 4, a frame of 1 and scale 1, two lines take 36 + 10 + 12 = 58.
int linesHeight(const QPlainTextEdit* edit, int lines) {
  const QFontMetrics fm(edit->font());
  const int margins = static_cast<int>(std::ceil(edit->document()->documentMargin() * 2)) + edit->frameWidth() * 2;
  return fm.lineSpacing() * lines + margins + lpx(12);
}

}  // namespace

ChannelProfileDialog::ChannelProfileDialog(QWidget* context, const QString& name, const QString& about)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}) {
  setObjectName(QStringLiteral("channelProfileDialog"));
  card_ = new ZkCard({18, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  auto* inner = new QWidget(card_);
  body_ = inner;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(lpx(22), lpx(20), lpx(16), lpx(12));
  column->setSpacing(lpx(8));
  column->addWidget(line(L(QStringLiteral("名称和简介")), 20, Zk::ink(th()), 700, inner));
  column->addSpacing(lpx(6));
  column->addWidget(line(L(QStringLiteral("频道名称")), 13, Zk::sub(th()), 400, inner));
  name_ = new ZkTextField(L(QStringLiteral("频道名称")), std::nullopt, inner);
  name_->setObjectName(QStringLiteral("channelName"));
  name_->setMaxLength(kNameLimit);
  // Cut here as well, so a stored name over the limit opens at its first 40 units.
  name_->setText(name.left(kNameLimit));
  column->addWidget(name_);
  column->addSpacing(lpx(4));
  column->addWidget(line(L(QStringLiteral("简介")), 13, Zk::sub(th()), 400, inner));
  about_ = new QPlainTextEdit(inner);
  about_->setObjectName(QStringLiteral("channelAboutField"));
  // Filled before the change handler is connected, so the handler does not run while the dialog is
  // still being put together.
  about_->setPlainText(about.left(kAboutLimit));
  // Tab moves on to the buttons instead of being typed into the text.
  about_->setTabChangesFocus(true);
  about_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;color:%2;border:1px solid %3;border-radius:%4px;"
                                       "padding:%5px;font-size:%6px;}")
                            .arg(Zk::field(th()).name(), Zk::ink(th()).name(), Zk::line(th()).name())
                            .arg(lpx(12))
                            .arg(lpx(6))
                            .arg(lpx(14.5)));
  about_->setFixedHeight(linesHeight(about_, 2));
  column->addWidget(about_);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  QPushButton* cancel = textButton(L(QStringLiteral("取消")), Zk::sub(th()), false, inner);
  QPushButton* save = textButton(L(QStringLiteral("保存")), Zk::accent(th()), true, inner);
  cancel->setObjectName(QStringLiteral("profileCancel"));
  save->setObjectName(QStringLiteral("profileSave"));
  actions->addWidget(cancel);
  actions->addWidget(save);
  column->addLayout(actions);
  cancel_ = cancel;
  save_ = save;
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  connect(save, &QAbstractButton::clicked, this, [this] { this->save(); });
  // Enter in the name field clicks the save button, so it takes the same path and the same checks.
  // In the about field Enter stays a line break.
  connect(name_, &QLineEdit::returnPressed, save, &QAbstractButton::click);
  connect(about_->document(), &QTextDocument::contentsChanged, this, [this] {
    // Held to its limit as typed or pasted; the cursor keeps its end.
    const QString text = about_->toPlainText();
    // A paste that makes 300 units keeps the first 255. Setting the text fires this signal again,
    // but by then the length is within the limit, so it does not go on repeating.
    if (text.size() > kAboutLimit) {
      about_->setPlainText(text.left(kAboutLimit));
      about_->moveCursor(QTextCursor::End);
    }
    // The field grows with its text between two and five lines: one line gives 2, nine give 5, and
    // longer text scrolls inside. The dialog is placed again only when visible; before that it has
    // no position to correct.
    const int lines = std::clamp(about_->document()->lineCount(), 2, 5);
    about_->setFixedHeight(linesHeight(about_, lines));
    if (isVisible()) place();
  });
  addBox(card_);
}

// A name of only spaces counts as empty and keeps the dialog open. Saving hands both trimmed texts
// to the waiting editProfile, while cancel pops without a value.
void ChannelProfileDialog::save() {
  const QString name = name_->text().trimmed();
  if (name.isEmpty()) {
    zk_style::showCenterToast(this, L(QStringLiteral("请填写频道名称")));
    return;
  }
  // The values are given by position, the about text first and then the name; both are strings, so
  // swapping them would still compile.
  pop(ChannelProfile{about_->toPlainText().trimmed(), name});
}

QWidget* ChannelProfileDialog::firstFocus() const { return name_; }

void ChannelProfileDialog::place() {
  // The box is 380 wide or leaves 48 of the window free: 800 gives 380, 400 gives 352, and a
  // window under 48 gives 0 and not a negative width.
  const int w = std::min(lpx(380), std::max(0, width() - lpx(48)));
  // The width is fixed before the height is asked for, because wrapped text makes the height
  // depend on it. The height is then capped by the window in the same way.
  body_->setFixedWidth(w);
  body_->adjustSize();
  const int h = std::min(body_->sizeHint().height(), std::max(0, height() - lpx(48)));
  const QRect box((width() - w) / 2, (height() - h) / 2, w, h);
  card_->setCard(box);
  // The body lies inside the card widget, so it is placed from the card's inner corner and not
  // from the box's position in the window.
  body_->setGeometry(QRect(card_->inner().topLeft(), QSize(w, h)));
}
