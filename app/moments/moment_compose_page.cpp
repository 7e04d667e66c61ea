/*
 * Builds the compose page and keeps its text, link card, mentions and audience in step with what
 * is shown. State lives in members; the code that changes it calls rebuild(), which brings the
 * widgets in line. Typing first goes through keepWithinLimit(), then onText(), which after a pause
 * lets findLink() ask the service about a link in the text. Two ways lead out: leave() asks before
 * dropping what was written, and publish() hands draft() to the hub. Both set leaving_ before
 * closing, which routeOptions() needs to let the page go without asking.
 */
#include "moments/moment_compose_page.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "kit/app_theme.h"
#include "kit/graphemes.h"
#include "kit/l10n.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"
#include "moments/moment_audience_page.h"
#include "moments/moment_compose_grid.h"
#include "moments/moment_friend_picker.h"
#include "moments/moment_media.h"
#include "moments/moment_menus.h"
#include "moments/moments_compose.h"
#include "moments/moments_hub.h"
#include "stickers/emoji_panel.h"

using l10n::L;
namespace mc = moments_compose;

namespace {

constexpr int kEmojiHeight = 280;
// Faces shown in the mention row before the rest become a number: 7 friends give 5 faces and "+2".
constexpr int kShownAvatars = 5;
constexpr int kMentionLimit = 10;


// The publish button: filled in the accent, faded while nothing can go.
class PublishButton : public QAbstractButton {
 public:
  explicit PublishButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("composePublish"));
    setText(L(QStringLiteral("发表")));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(64, 32);
  }
  QSize sizeHint() const override { return {64, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Zk::brand();
    // Only the fill fades; the white label keeps its full strength.
    if (!isEnabled()) fill.setAlphaF(0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The drawn button is 60 by 28, leaving 2 px free on each side of the 64 by 32 widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

using IconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// One settings-like row: icon, title, what it holds, a chevron. Greyed
// when not enabled, and tappable either way.
class ComposeRow : public QWidget {
 public:
  ComposeRow(QString objectName, QString title, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    // The margins keep clear what paintEvent() draws itself. The icon spans 16 to 38 px, so the
    // title starts 10 px after it at 48; the chevron starts 30 px from the right edge, 6 px after
    // the trailing widgets end.
    row->setContentsMargins(48, 0, 36, 0);
    row->setSpacing(8);
    title_ = new ZkLabel(title, this);
    row->addWidget(title_);
    row->addStretch(1);
    trailing_ = new QWidget(this);
    auto* t = new QHBoxLayout(trailing_);
    t->setContentsMargins(0, 0, 0, 0);
    t->setSpacing(4);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
  }
  void setIcon(IconPainter icon) {
    icon_ = std::move(icon);
    update();
  }
  // Changes colours only; the widget stays enabled and taps still reach onTap_. The title's colour
  // is fixed when this is called, so it must be called again after a theme change, which restyle()
  // does through rebuild().
  void setLook(bool enabled) {
    look_ = enabled;
    const QColor c = enabled ? Zk::ink(*app_theme::currentTheme()) : Zk::sub(*app_theme::currentTheme());
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, c);
    title_->setPalette(pal);
    update();
  }
  bool look() const { return look_; }
  QWidget* trailing() const { return trailing_; }
  // Empties what the row holds at its end.
  void clearTrailing() {
    // Direct children only, since deleting a widget also deletes its own children, and a deeper
    // list would name those twice. They are deleted at once, so the layout is empty before
    // rebuild() fills it again.
    const QList<QWidget*> old = trailing_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* w : old) delete w;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QColor c = look_ ? Zk::ink(t) : Zk::sub(t);
    if (icon_) icon_(p, QRectF(16, (height() - 22) / 2.0, 22, 22), c);
    zk_icons::paint(p, zk_icons::Icon::chevronRight, QRectF(width() - 30, (height() - 18) / 2.0, 18, 18), Zk::sub(t));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A tap counts on release and only inside the row, so sliding off before letting go cancels
    // it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
  IconPainter icon_;
  ZkLabel* title_ = nullptr;
  QWidget* trailing_ = nullptr;
  bool look_ = true;
};

// A hairline across the list, `indent` from the left, in the theme's line
// colour at every paint.
class Divider : public QWidget {
 public:
  Divider(QWidget* parent, int indent) : QWidget(parent), indent_(indent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(indent_, 0, width() - indent_, 1), Zk::line(*app_theme::currentTheme()));
  }

 private:
  int indent_;
};

QWidget* divider(QWidget* parent, int indent) { return new Divider(parent, indent); }

}  // namespace

// Builds the widgets once and fills them through rebuild(). The files given are only stored in
// initial_; the first showEvent() adds them.
MomentComposePage::MomentComposePage(MomentsHub& hub, QList<PickedFile> files, TimerSource& clock,
                                     ComposeMediaWork work, QWidget* parent)
    : ZkWidget(parent),
      hub_(&hub),
      urls_(hub.urls()),
      endpoints_(hub.line().endpoints()),
      clock_(clock),
      work_(std::move(work)),
      created_(clock.nowUs()),
      api_(hub.session(), hub.line(), scope_.token()),
      initial_(std::move(files)) {
  setObjectName(QStringLiteral("momentCompose"));
  setFocusPolicy(Qt::StrongFocus);
  // A picker passed in with `work` is kept; the hub's is used only when there is none.
  if (!work_.pick) {
    // The feed's picker outlives the feed, and so this page.
    work_.pick = [files = hub.home().files](QWidget* anchor, int max, bool allowVideo) {
      return moments_compose::pickMomentMedia(anchor, files, max, allowVideo);
    };
  }
  // A hub that goes (signing out) takes the page with it: nothing here may
  // publish for an account that is gone.
  connect(&hub, &QObject::destroyed, this, [this] {
    // Set before closing, so that willPop lets the page go without asking about unsaved text.
    leaving_ = true;
    if (!PageStack::closePage(this)) hide();
  });

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  publish_ = new PublishButton;
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("发朋友圈")); }, [this] { leave(); }, {publish_}, this);
  if (QAbstractButton* close = bar->backButton()) zk_tip::set(close, L(QStringLiteral("取消")));
  column_->addWidget(bar);
  connect(publish_, &QAbstractButton::clicked, this, [this] { publish(); });

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  column_->addWidget(scroll_, 1);
  body_ = new QWidget;
  body_->setAutoFillBackground(false);
  scroll_->setWidget(body_);
  // The scroll area fills what it holds; the page paints its own ground.
  body_->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(body_);
  list->setContentsMargins(0, 8, 0, 16);
  list->setSpacing(0);

  auto* text = new QWidget(body_);
  auto* textColumn = new QVBoxLayout(text);
  textColumn->setContentsMargins(16, 0, 16, 0);
  textColumn->setSpacing(0);
  field_ = new QPlainTextEdit(text);
  field_->setObjectName(QStringLiteral("composeField"));
  field_->setPlaceholderText(L(QStringLiteral("这一刻的想法…")));
  field_->setFrameShape(QFrame::NoFrame);
  // Tab moves on to the next widget instead of putting a tab into the text.
  field_->setTabChangesFocus(true);
  field_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Mouse presses on the text arrive at the viewport, not at the field, so eventFilter() watches
  // the viewport.
  field_->viewport()->installEventFilter(this);
  textColumn->addWidget(field_);
  emoji_ = new MomentEmojiToggle(text);
  emoji_->setObjectName(QStringLiteral("composeEmoji"));
  textColumn->addWidget(emoji_, 0, Qt::AlignRight);
  connect(emoji_, &QAbstractButton::clicked, this, [this] { toggleEmoji(); });
  list->addWidget(text);

  counter_ = new ZkLabel(QString(), body_);
  counter_->setObjectName(QStringLiteral("composeCounter"));
  counter_->setAlignment(Qt::AlignRight);
  counter_->setContentsMargins(16, 0, 16, 4);
  QFont small = counter_->font();
  small.setPixelSize(12);
  counter_->setFont(small);
  counter_->hide();
  list->addWidget(counter_);

  auto* gridBox = new QWidget(body_);
  auto* gridRow = new QHBoxLayout(gridBox);
  gridRow->setContentsMargins(16, 4, 16, 8);
  // The grid reports what the user wants. The page changes its own lists and hands them back
  // through rebuild(), so pictures_ and video_ stay the source. The callbacks can hold a bare
  // `this` because the grid is a child inside the page.
  MomentComposeGrid::Actions acts;
  acts.open = [this](int i) { preview(i); };
  acts.removePicture = [this](int i) { removePicture(i); };
  acts.removeVideo = [this] { removeVideo(); };
  acts.move = [this](int from, int to) { movePicture(from, to); };
  acts.add = [this] { addMore(); };
  grid_ = new MomentComposeGrid(std::move(acts), clock_, gridBox);
  gridRow->addWidget(grid_, 0, Qt::AlignLeft);
  gridRow->addStretch(1);
  list->addWidget(gridBox);

  auto* linkHolder = new QWidget(body_);
  linkBox_ = new QVBoxLayout(linkHolder);
  linkBox_->setContentsMargins(16, 0, 16, 8);
  list->addWidget(linkHolder);

  list->addWidget(divider(body_, 0));
  auto* mention = new ComposeRow(QStringLiteral("composeMentions"), L(QStringLiteral("提醒谁看")),
                                 [this] { pickMentions(); }, body_);
  mention->setIcon([](QPainter& p, const QRectF& box, const QColor& c) {
    QFont f = p.font();
    // Draws the "@" as tall as the icon box, 22 px, to match the painted icons of the other row.
    f.setPixelSize(static_cast<int>(box.height()));
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("@"));
  });
  mentionRow_ = mention;
  list->addWidget(mention);
  list->addWidget(divider(body_, 48));
  audienceRow_ = new ComposeRow(QStringLiteral("composeAudience"), L(QStringLiteral("谁可以看")),
                                [this] { pickAudience(); }, body_);
  list->addWidget(audienceRow_);
  list->addWidget(divider(body_, 0));
  list->addStretch(1);

  restyle();
  // Opened to write (no files): the stack's focus goes to the field.
  if (initial_.isEmpty()) setFocusProxy(field_);
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    // Goes first, so onText() counts, measures and searches a text already cut to the limit.
    keepWithinLimit();
    onText();
  });
  rebuild();
}

// The timer's callback holds a bare `this`, so it must not fire once the page is gone.
MomentComposePage::~MomentComposePage() { linkTimer_.cancel(); }

PageOptions MomentComposePage::routeOptions() {
  PageOptions o;
  o.name = QStringLiteral("momentCompose");
  // Holds back a pop and starts leave() instead, which asks and then closes the page itself. By
  // then leaving_ is set, so the second time round the pop goes through.
  o.willPop = [self = QPointer(this)] {
    if (!self || self->leaving_) return true;
    self->leave();
    return false;
  };
  return o;
}

OwnerBound MomentComposePage::live() const { return OwnerBound(alive_.token()); }

QString MomentComposePage::text() const { return field_->toPlainText(); }

// Blank text counts as nothing, matching draft(), which trims it. While busy_ is set nothing can
// go, or a video still being fitted would be missing from the moment.
bool MomentComposePage::canSend() const { return !busy_ && (!text().trimmed().isEmpty() || hasMedia()); }

// Empty up to and including kCounterFrom, which makes rebuild() hide the label. It counts
// graphemes, so an emoji made of several code units is one.
QString MomentComposePage::counterText() const {
  const qsizetype n = graphemes::count(text());
  if (n <= mc::kCounterFrom) return {};
  return QString::number(n) + QLatin1Char('/') + QString::number(mc::kMaxText);
}

QList<PickedFile> MomentComposePage::pictures() const {
  QList<PickedFile> out;
  for (const Picture& p : pictures_) out.append(*p);
  return out;
}

std::optional<PickedFile> MomentComposePage::video() const {
  if (!video_) return std::nullopt;
  return *video_;
}

QString MomentComposePage::audienceSummary() const { return momentAudienceSummary(audience_); }

// Keeps the order of mentions_ and leaves out ids not found among the friends, so it can be
// shorter than mentions_. Without a hub or a friends function it is empty.
QList<Person> MomentComposePage::mentionFaces() const {
  QList<Person> found;
  if (!hub_ || !hub_->home().friends) return found;
  const QList<Person> friends = hub_->home().friends();
  for (const QString& id : mentions_) {
    const auto it = std::find_if(friends.cbegin(), friends.cend(), [&](const Person& p) { return p.userID == id; });
    if (it != friends.cend()) found.append(*it);
  }
  return found;
}

// How many faces go beyond those shown: 7 give 2, and 5 or fewer give 0.
int MomentComposePage::mentionMore() const {
  return std::max(0, static_cast<int>(mentionFaces().size()) - kShownAvatars);
}

void MomentComposePage::keepWithinLimit() {
  const QString now = text();
  if (graphemes::count(now) <= mc::kMaxText) {
    // The last text that fitted. The next one that is too long is compared with it to find what
    // came in.
    kept_ = now;
    return;
  }
  // What came in (typed or pasted) is cut to the room left beside what
  // stayed; what was there before is never touched.
  qsizetype head = 0;
  const qsizetype most = std::min(now.size(), kept_.size());
  while (head < most && now[head] == kept_[head]) ++head;
  // The two texts can share the first half of a surrogate pair and differ in the second. Stepping
  // back keeps the pair whole; the tail gets the same care below.
  if (head > 0 && now[head - 1].isHighSurrogate()) --head;
  // Counted only over what the head left, so no letter is matched twice: "aa" grown to "aaa" gives
  // head 2 and tail 0, with one "a" coming in.
  qsizetype tail = 0;
  while (tail < most - head && now[now.size() - 1 - tail] == kept_[kept_.size() - 1 - tail]) ++tail;
  if (tail > 0 && now[now.size() - tail].isLowSurrogate()) --tail;
  const QString before = kept_.left(head), after = kept_.right(tail);
  // With a limit of 6, "abcde" turned into "abXYcde" gives head 2, tail 3 and "XY" coming in.
  // There is room for 1, so the text becomes "abXcde" with the cursor at 3, behind the X.
  const QString incoming = now.mid(head, now.size() - head - tail);
  const qsizetype room = std::max<qsizetype>(0, mc::kMaxText - graphemes::count(before + after));
  QString fit = graphemes::left(incoming, room);
  // Counts of the parts need not add up: text put between a letter and its combining mark splits
  // one grapheme in two. So the joined text is measured, and one grapheme is dropped at a time
  // until it fits.
  while (!fit.isEmpty() && graphemes::count(before + fit + after) > mc::kMaxText) {
    fit = graphemes::left(fit, graphemes::count(fit) - 1);
  }
  kept_ = before + fit + after;
  // Without this, setPlainText() would emit textChanged and run this method again from within
  // itself. onText() still follows, as the same slot calls it next.
  const QSignalBlocker block(field_);
  field_->setPlainText(kept_);
  QTextCursor c = field_->textCursor();
  // setPlainText() sends the cursor to the start, so it is put back behind what was let in.
  c.setPosition(static_cast<int>(before.size() + fit.size()));
  field_->setTextCursor(c);
}

void MomentComposePage::onText() {
  // The button, counter and field height follow each change at once; only the link lookup waits
  // for kLinkPause.
  rebuild();
  linkTimer_ = clock_.singleShot(kLinkPause, [this] { findLink(); });
}

// Finds the first link in the text and sets the card for it. Text without a link removes the card.
// A link already shown, or one the user closed, is not asked about again.
QCoro::Task<void> MomentComposePage::findLink() {
  if (hasMedia()) co_return;
  const std::optional<QString> found = mc::firstLink(text());
  if (!found) {
    if (link_) {
      link_.reset();
      rebuild();
    }
    co_return;
  }
  const QString url = *found;
  if ((link_ && link_->url == url) || dismissed_.contains(url)) co_return;
  const OwnerBound live = this->live();
  std::optional<MomentLink> answer;
  bool bare = false;
  try {
    auto asking = api_.link(url);
    answer = co_await live(std::move(asking));
  } catch (const ChatApiException&) {
    // The service answered with an error: the link still gets a card, with nothing but its
    // address. Other failures leave the card as it was.
    bare = true;
  } catch (const std::exception&) {
    co_return;
  }
  live.check();
  // The text or the media may have moved on while the service answered.
  if (hasMedia() || !text().contains(url)) co_return;
  if (bare) {
    link_ = MomentLink{url, {}, {}, {}};
  } else if (!answer) {
    co_return;
  } else if (!answer->title.isEmpty() || !answer->image.isEmpty()) {
    link_ = *answer;
  } else {
    // An answer with neither title nor image adds only the site's name to the address found in the
    // text.
    link_ = MomentLink{url, {}, {}, answer->site};
  }
  rebuild();
}

void MomentComposePage::closeLink() {
  if (!link_) return;
  // Remembered before the reset, which would take the address away. Without it the next change to
  // the text would bring the same card back.
  dismissed_.insert(link_->url);
  link_.reset();
  rebuild();
}

void MomentComposePage::fitField() {
  const QFontMetrics fm(field_->font());
  // QPlainTextEdit's layout gives its height in lines, not pixels. The field shows 3 to 10 of
  // them: 1 line still gets room for 3, and 14 lines get room for 10 and scroll.
  const double lines = field_->document()->documentLayout()->documentSize().height();
  const int shown = std::clamp(static_cast<int>(std::ceil(lines)), 3, 10);
  const int margins = static_cast<int>(2 * field_->document()->documentMargin()) + field_->contentsMargins().top() +
                      field_->contentsMargins().bottom();
  field_->setFixedHeight(shown * fm.lineSpacing() + margins);
}

// Brings the widgets in line with the members and can be called at any time after the constructor
// has made them. It never sets the field's text, so it does not set off textChanged.
void MomentComposePage::rebuild() {
  publish_->setEnabled(canSend());
  publish_->update();
  const QString count = counterText();
  counter_->setText(count);
  counter_->setVisible(!count.isEmpty());
  fitField();

  MomentComposeGrid::Cells cells;
  cells.pictures = pictures_;
  cells.video = video_ != nullptr;
  cells.cover = cover_;
  cells.seconds = seconds_;
  cells.busy = busy_;
  grid_->setCells(std::move(cells), mc::gridWidth(width()));

  // Media hides the link here without clearing link_.
  const std::optional<MomentLink> shown = hasMedia() ? std::nullopt : link_;
  // This runs on each text change, so the card is made anew only when the link differs; typing on
  // leaves it in place.
  if (shown != shownLink_) {
    delete linkCard_;
    linkCard_ = nullptr;
    shownLink_ = shown;
    if (shown) {
      QPointer<MomentComposePage> self(this);
      linkCard_ = new MomentLinkCard(urls_, endpoints_, *shown, [self] {
        if (self) self->closeLink();
      });
      linkCard_->setObjectName(QStringLiteral("composeLink"));
      linkBox_->addWidget(linkCard_);
    }
  }

  QPalette quiet = palette();
  quiet.setColor(QPalette::WindowText, Zk::sub(*theme()));
  // This cast and the one for audienceRow_ rely on the constructor, which puts nothing but a
  // ComposeRow into either member.
  auto* mention = static_cast<ComposeRow*>(mentionRow_);
  // Greyed for a private moment, where pickMentions() answers a tap with a toast.
  mention->setLook(audience_.visibility != u"private");
  mention->clearTrailing();
  const QList<Person> faces = mentionFaces();
  for (int i = 0; i < std::min<int>(kShownAvatars, static_cast<int>(faces.size())); ++i) {
    auto* face = new ZkAvatar(faces[i].title(), 12, faces[i].faceURL, std::nullopt, false, mention->trailing());
    face->setObjectName(QStringLiteral("composeMentionFace"));
    mention->trailing()->layout()->addWidget(face);
  }
  if (faces.size() > kShownAvatars) {
    auto* more = new ZkLabel(QStringLiteral("+") + QString::number(faces.size() - kShownAvatars), mention->trailing());
    more->setObjectName(QStringLiteral("composeMentionMore"));
    more->setPalette(quiet);
    mention->trailing()->layout()->addWidget(more);
  }

  auto* audience = static_cast<ComposeRow*>(audienceRow_);
  const bool locked = audience_.visibility == u"private";
  // `locked` is copied, because the painter runs later, at each paint, when this call is long
  // over.
  audience->setIcon([locked](QPainter& p, const QRectF& box, const QColor& c) {
    zk_icons::paint(p, locked ? zk_icons::Icon::lock : zk_icons::Icon::person, box, c);
  });
  audience->setLook(true);
  audience->clearTrailing();
  auto* summary = new ZkLabel(audience->trailing());
  summary->setPalette(quiet);
  summary->setObjectName(QStringLiteral("composeAudienceSummary"));
  const QString line = audienceSummary();
  // Cut to half the page but at least 80 px: a 400 px page gives 200, a 120 px one gives 80. This
  // is one reason resizeEvent() calls rebuild().
  summary->setText(summary->fontMetrics().elidedText(line, Qt::ElideRight, std::max(80, width() / 2)));
  audience->trailing()->layout()->addWidget(summary);
}

void MomentComposePage::restyle() {
  const QvTheme& t = *theme();
  field_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;color:%1;}").arg(Zk::ink(t).name()));
  QPalette pal = field_->palette();
  pal.setColor(QPalette::PlaceholderText, Zk::sub(t));
  field_->setPalette(pal);
  QPalette label = counter_->palette();
  label.setColor(QPalette::WindowText, Zk::sub(t));
  counter_->setPalette(label);
  // rebuild() uses the rows and the widgets made before them, so it runs only once they exist.
  if (mentionRow_) rebuild();
}

// Swaps the panel and the field's focus: opening takes the focus away first, and closing gives it
// back.
void MomentComposePage::toggleEmoji() {
  if (emojiShown_) {
    showEmoji(false);
    field_->setFocus();
  } else {
    field_->clearFocus();
    showEmoji(true);
  }
}

// The panel is made the first time it is opened and then kept, hidden or shown. Hiding it before
// that creates nothing.
void MomentComposePage::showEmoji(bool shown) {
  if (shown && !panel_) {
    QPointer<MomentComposePage> self(this);
    panel_ = new EmojiPanel(
        [self](const QString& emoji) {
          if (self) self->insertEmoji(emoji);
        },
        this);
    panel_->setObjectName(QStringLiteral("composeEmojiPanel"));
    panel_->setFixedHeight(kEmojiHeight);
    column_->addWidget(panel_);
  }
  emojiShown_ = shown;
  if (panel_) panel_->setVisible(shown);
  emoji_->setPanelShown(shown);
}

bool MomentComposePage::insertEmoji(const QString& emoji) { return insertMomentText(field_, emoji, mc::kMaxText); }

void MomentComposePage::toast(const QString& message) {
  if (!message.isEmpty()) zk_style::showCenterToast(this, message);
}

// True when the page may go. With only blank text and no media there is nothing to lose, so it
// does not ask.
QCoro::Task<bool> MomentComposePage::confirmLeave() {
  if (text().trimmed().isEmpty() && !hasMedia()) co_return true;
  const OwnerBound live = this->live();
  auto asking = zk_style::showZkConfirm(this, L(QStringLiteral("写好的内容不会保留。")), L(QStringLiteral("不发了")),
                                        L(QStringLiteral("不发了？")), std::nullopt, true);
  const bool yes = co_await live(std::move(asking));
  co_return yes;
}

QCoro::Task<void> MomentComposePage::leave() {
  // The close button, Escape and the stack can all call this; asking_ keeps a second question from
  // opening over the first.
  if (asking_ || leaving_) co_return;
  asking_ = true;
  const OwnerBound live = this->live();
  const bool go = co_await live(confirmLeave());
  // Cleared before the answer is looked at, so a user who chose to stay can be asked again later.
  asking_ = false;
  if (!go) co_return;
  leaving_ = true;
  if (!PageStack::closePage(this)) hide();
}

// Copies the page's state into a draft of its own, so the page can close right after. Length, size
// and cover go along only with a video, and a link only without media. A shape that was never
// learnt is sent as 0 by 0.
std::shared_ptr<MomentDraft> MomentComposePage::draft() const {
  auto d = std::make_shared<MomentDraft>(clock_);
  d->text = text().trimmed();
  d->pictures = pictures();
  d->video = video();
  d->seconds = video_ ? seconds_ : 0;
  d->width = video_ ? std::llround(shape_.width()) : 0;
  d->height = video_ ? std::llround(shape_.height()) : 0;
  if (video_) d->thumb = cover_;
  if (!hasMedia()) d->link = link_;
  d->visibility = audience_.visibility;
  d->users = audience_.users;
  d->tags = audience_.tags;
  d->mentions = mentions_;
  return d;
}

void MomentComposePage::publish() {
  if (!canSend() || !hub_ || hub_->disposed() || leaving_) return;
  // "include" needs at least one friend or tag; until then the page stays open and nothing is
  // sent.
  if (audience_.visibility == u"include" && audience_.users.isEmpty() && audience_.tags.isEmpty()) {
    toast(L(QStringLiteral("先选择可以看的朋友")));
    return;
  }
  hub_->publish(draft());
  // Also makes a second click on the button return early in the check above.
  leaving_ = true;
  if (!PageStack::closePage(this, true)) hide();
}

QCoro::Task<void> MomentComposePage::pickMentions() {
  if (audience_.visibility == u"private") {
    toast(L(QStringLiteral("私密的朋友圈不能提醒别人看")));
    co_return;
  }
  if (!hub_) co_return;
  const OwnerBound live = this->live();
  auto picking = moment_pickers::pickFriends(this, *hub_, L(QStringLiteral("提醒谁看")), mentions_, kMentionLimit);
  const std::optional<QStringList> picked = co_await live(std::move(picking));
  // nullopt keeps the mentions as they are, while an empty list is an answer and clears them.
  if (picked) setMentions(*picked);
}

QCoro::Task<void> MomentComposePage::pickAudience() {
  if (!hub_) co_return;
  const OwnerBound live = this->live();
  auto picking = moment_pickers::pickAudience(this, *hub_, audience_);
  const std::optional<MomentAudience> picked = co_await live(std::move(picking));
  if (picked) setAudience(*picked);
}

void MomentComposePage::setAudience(MomentAudience audience) {
  audience_ = std::move(audience);
  // A private moment can mention no one. Going back to another audience does not restore the
  // names.
  if (audience_.visibility == u"private") mentions_.clear();
  rebuild();
}

void MomentComposePage::setMentions(QStringList mentions) {
  mentions_ = std::move(mentions);
  rebuild();
}

// ------------------------------------------------------------ events

void MomentComposePage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  // A page can be shown more than once; the files and the first focus are handled only the first
  // time.
  if (started_) return;
  started_ = true;
  rebuild();
  if (initial_.isEmpty()) {
    field_->setFocus();
  } else {
    // Waits for the first show because a long video may open the trim page, which needs this page
    // to be on a stack. The exchange leaves initial_ empty while add() works on its own copy.
    add(std::exchange(initial_, {}));
  }
}

void MomentComposePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void MomentComposePage::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // The same way out as the bar's close button, with its question.
    leave();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void MomentComposePage::mousePressEvent(QMouseEvent* e) {
  // A tap outside the field puts the keyboard and the panel away.
  field_->clearFocus();
  showEmoji(false);
  ZkWidget::mousePressEvent(e);
}

void MomentComposePage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  // The grid's width, the length of the audience line and the field's wrapped lines all depend on
  // the page's width.
  rebuild();
}

bool MomentComposePage::eventFilter(QObject* watched, QEvent* e) {
  // Presses inside the field do not come through the page's mousePressEvent(), so the panel is
  // closed here. The press is not swallowed by this check and can still place the cursor.
  if (watched == field_->viewport() && e->type() == QEvent::MouseButtonPress && emojiShown_) showEmoji(false);
  return ZkWidget::eventFilter(watched, e);
}
