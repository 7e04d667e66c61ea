#include "social/social_pages_applies.h"

#include <algorithm>
#include <exception>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "core/owner_bound.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/info_pages_parts.h"
#include "social/refuse_dialog.h"
#include "social/stranger.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

constexpr double kPadX = 16, kPadY = 12, kAvatarRadius = 22, kGap = 12;
constexpr double kNameHeight = 22, kLineHeight = 18;

QFont nameFont() { return zk_style::font(15, 600); }
QFont lineFont() { return zk_style::font(13); }

// Faces come from the web only; anything else keeps the coloured disc.
QString webFace(const QString& url) {
  const QString u = url.trimmed();
  return u.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
                 u.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
             ? u
             : QString();
}

// A sign that something is on its way, centred in its box; one that
// expands fills what it is given.
class Spinner : public ZkWidget {
 public:
  Spinner(double side, double box, bool expand) : side_(side), box_(box) {
    if (expand) setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  QSize sizeHint() const override { return QSize(px(box_), px(box_)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = px(side_);
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                    Zk::accent(*theme()));
  }

 private:
  double side_;
  double box_;
};

// "同意" filled in the accent, or "拒绝" as text. Enter presses it as
// Space does.
class ApplyButton : public QAbstractButton {
 public:
  ApplyButton(const QString& label, bool filled) : filled_(filled) {
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(zk_style::font(14, filled ? 600 : 400));
  }
  QSize sizeHint() const override {
    return QSize(int(QFontMetricsF(font()).horizontalAdvance(text())) + 28, 32);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (!overlay_parts::pressOnEnter(*this, *e)) QAbstractButton::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (filled_) {
      p.setPen(Qt::NoPen);
      p.setBrush(isDown() ? Zk::accent(t).darker(115) : Zk::accent(t));
      p.drawRoundedRect(box, 8, 8);
    } else if (isDown() || underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::hover(t));
      p.drawRoundedRect(box, 8, 8);
    }
    p.setFont(font());
    p.setPen(filled_ ? QColor(Qt::white) : Zk::sub(t));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool filled_;
};

QWidget* centred(QWidget* child) {
  auto* holder = new QWidget;
  auto* lay = new QVBoxLayout(holder);
  lay->setContentsMargins(24, 48, 24, 24);
  lay->addWidget(child);
  lay->addStretch(1);
  return holder;
}

}  // namespace

// ---- the tabs

AppliesTabs::AppliesTabs(std::function<void(int)> onPick, QWidget* parent)
    : ZkWidget(parent), onPick_(std::move(onPick)) {
  setObjectName(QStringLiteral("appliesTabs"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AppliesTabs::setCurrent(int tab) {
  if (current_ == tab) return;
  current_ = tab;
  update();
}

QSize AppliesTabs::sizeHint() const { return QSize(px(240), px(44)); }

QRect AppliesTabs::tabRect(int index) const {
  const int half = width() / 2;
  return QRect(index == 0 ? 0 : half, 0, index == 0 ? half : width() - half, height());
}

void AppliesTabs::paintEvent(QPaintEvent*) {
  const double s = scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const double w = width() / s;
  const double h = height() / s;
  p.fillRect(QRectF(0, 0, w, h), Zk::card(t));
  const QString labels[2] = {L(QStringLiteral("别人加我")), L(QStringLiteral("我添加的"))};
  for (int i = 0; i < 2; ++i) {
    const bool chosen = i == current_;
    const QFont f = zk_style::font(15, chosen ? 600 : 400);
    p.setFont(f);
    p.setPen(chosen ? Zk::accent(t) : Zk::sub(t));
    const QRectF box(i == 0 ? 0 : w / 2, 0, w / 2, h);
    p.drawText(box, Qt::AlignCenter, labels[i]);
    if (chosen) {
      const double textWidth = QFontMetricsF(f).horizontalAdvance(labels[i]);
      p.fillRect(QRectF(box.center().x() - textWidth / 2, h - 3, textWidth, 3), Zk::accent(t));
    }
  }
  p.fillRect(QRectF(0, h - 1 / s, w, 1 / s), Zk::line(t));
}

void AppliesTabs::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const int picked = tabRect(0).contains(e->position().toPoint()) ? 0 : 1;
  if (rect().contains(e->position().toPoint()) && onPick_) onPick_(picked);
}

// ---- one row

ApplyRow::ApplyRow(QString name, QString face, QStringList lines, QWidget* trailing, QWidget* parent)
    : ZkWidget(parent), name_(std::move(name)), lines_(std::move(lines)), trailing_(trailing) {
  avatar_ = new ZkAvatar(name_, kAvatarRadius, webFace(face), std::nullopt, false, this);
  avatar_->setObjectName(QStringLiteral("applyAvatar"));
  if (trailing_) trailing_->setParent(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(name_);
}

double ApplyRow::textRoom(double width) const {
  const double left = kPadX + 2 * kAvatarRadius + kGap;
  const double end = trailing_ ? trailing_->sizeHint().width() / scale() + kGap : 0;
  return std::max(0.0, width - left - end - kPadX);
}

QStringList ApplyRow::shown(double width) const {
  // Every line wraps; beyond the fourth shown line the rest is cut.
  QString text = lines_.join(QChar::LineSeparator);
  text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  text.replace(QLatin1Char('\r'), QChar::LineSeparator);
  const QFont font = lineFont();
  const QFontMetricsF metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList out;
  while (out.size() < kMostLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    if (out.size() == kMostLines - 1 && end < text.size()) {
      QString rest = text.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      out << metrics.elidedText(rest, Qt::ElideRight, width);
      break;
    }
    QString part = text.mid(line.textStart(), line.textLength());
    part.remove(QChar::LineSeparator);
    out << part;
  }
  layout.endLayout();
  return out;
}

QStringList ApplyRow::shownLines() const { return shown(textRoom(width() / scale())); }

int ApplyRow::heightForWidth(int width) const {
  const double lines = double(shown(textRoom(width / scale())).size());
  const double text = kNameHeight + 2 + lines * kLineHeight;
  return px(std::max(2 * kAvatarRadius, text) + 2 * kPadY);
}

QSize ApplyRow::sizeHint() const { return QSize(px(320), heightForWidth(px(360))); }

void ApplyRow::resizeEvent(QResizeEvent*) {
  const int side = px(2 * kAvatarRadius);
  avatar_->setGeometry(px(kPadX), (height() - side) / 2, side, side);
  if (trailing_) {
    const QSize hint = trailing_->sizeHint();
    trailing_->setGeometry(width() - px(kPadX) - hint.width(), (height() - hint.height()) / 2, hint.width(),
                           hint.height());
  }
}

void ApplyRow::paintEvent(QPaintEvent*) {
  const double s = scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const double w = width() / s;
  const double h = height() / s;
  const double room = textRoom(w);
  const double left = kPadX + 2 * kAvatarRadius + kGap;
  p.fillRect(QRectF(0, 0, w, h), Zk::card(t));
  const QStringList lines = shown(room);
  const double block = kNameHeight + 2 + lines.size() * kLineHeight;
  double y = std::max(kPadY, (h - block) / 2);
  const QFont name = nameFont();
  p.setFont(name);
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(left, y, room, kNameHeight), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(name).elidedText(name_, Qt::ElideRight, room));
  y += kNameHeight + 2;
  p.setFont(lineFont());
  p.setPen(Zk::sub(t));
  for (const QString& line : lines) {
    p.drawText(QRectF(left, y, room, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += kLineHeight;
  }
  p.fillRect(QRectF(left, h - 1 / s, w - left, 1 / s), Zk::line(t));
}

// ---- the page

FriendAppliesPage::FriendAppliesPage(Inputs in, QWidget* parent)
    : ZkWidget(parent), in_(std::move(in)), timers_(in_.timers ? *in_.timers : systemClock()) {
  setObjectName(QStringLiteral("friendAppliesPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Its back arrow closes it on whichever stack holds it: pushed, or in
  // the pane beside the list.
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("新的朋友")); }, [this] { PageStack::closePage(this); }, {},
                           this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  tabs_ = new AppliesTabs([this](int tab) { selectTab(tab); }, this);
  outer->addWidget(tabs_);
  scroll_ = info_pages_parts::pageScroll(this);
  outer->addWidget(scroll_, 1);
  rebuild();
  load();
  refresh_ = timers_.repeating(kRefresh, [this] { load(); });
}

FriendAppliesPage::~FriendAppliesPage() = default;

QString FriendAppliesPage::keyOf(const FriendRequest& request) {
  return request.fromUserID + QLatin1Char('|') + request.toUserID + QLatin1Char('|') +
         QString::number(request.createTime);
}

QString FriendAppliesPage::statusLabel(const FriendRequest& request, bool incoming) {
  if (request.handleResult == 1) return L(incoming ? QStringLiteral("已同意") : QStringLiteral("对方已同意"));
  if (request.handleResult == -1) return L(incoming ? QStringLiteral("已拒绝") : QStringLiteral("对方已拒绝"));
  return L(incoming ? QStringLiteral("待同意") : QStringLiteral("等待验证"));
}

void FriendAppliesPage::selectTab(int tab) {
  tab = std::clamp(tab, 0, 1);
  if (tab_ == tab) return;
  tab_ = tab;
  tabs_->setCurrent(tab);
  rebuild();
}

void FriendAppliesPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void FriendAppliesPage::restyle() {
  rebuildTurn_.request(this, [this] { rebuild(); });
}

QCoro::Task<void> FriendAppliesPage::load() {
  if (inFlight_) {
    again_ = true;
    co_return;
  }
  inFlight_ = true;
  again_ = false;
  const OwnerBound live(alive_.token());
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    auto reading = api.friendHistory();
    QList<FriendRequest> list = co_await live(std::move(reading));
    QStringList ids;
    for (const FriendRequest& r : list) {
      for (const QString& id : {r.fromUserID, r.toUserID}) {
        if (!id.isEmpty() && id != in_.myUserID && !ids.contains(id)) ids << id;
      }
    }
    QHash<QString, QString> faces;
    if (!ids.isEmpty()) {
      try {
        auto finding = api.findUsers(ids);
        const QList<Person> people = co_await live(std::move(finding));
        for (const Person& person : people) {
          if (!person.faceURL.isEmpty()) faces.insert(person.userID, person.faceURL);
        }
      } catch (const ChatApiException&) {
        // The faces the requests carry stand in.
        faces.clear();
      }
      live.check();
    }
    requests_ = std::move(list);
    faces_ = std::move(faces);
    error_.reset();
  } catch (const ChatApiException& e) {
    live.check();
    error_ = e.message;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Not the service's answer (the page's own end among them): a page
    // still standing may load again at the next tick.
    if (live) inFlight_ = false;
    throw;
  }
  loading_ = false;
  inFlight_ = false;
  rebuild();
  if (again_) co_await load();
}

QCoro::Task<void> FriendAppliesPage::answer(FriendRequest request, bool accept) {
  const QString key = keyOf(request);
  if (answering_.contains(key) || !in_.onAnswer) co_return;
  const OwnerBound live(alive_.token());
  bool block = false;
  if (!accept) {
    auto asking = stranger::askRefuseRequest(this, request.title());
    const std::optional<RefuseChoice> choice = co_await live(std::move(asking));
    // A press on the same row while the question stood has answered it.
    if (!choice || answering_.contains(key)) co_return;
    block = choice->block;
  }
  answering_.insert(key);
  rebuild();
  bool recorded = false;
  std::exception_ptr failure;
  try {
    auto answering = in_.onAnswer(request, accept, block, false);
    recorded = co_await live(std::move(answering));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure that came after the page went has nothing left to free.
  live.check();
  answering_.remove(key);
  if (recorded) {
    for (FriendRequest& r : requests_) {
      if (keyOf(r) == key) r.handleResult = accept ? 1 : -1;
    }
  }
  rebuild();
  if (failure) std::rethrow_exception(failure);
  co_await load();
}

QWidget* FriendAppliesPage::tile(const FriendRequest& request, bool incoming) {
  const QString otherID = incoming ? request.fromUserID : request.toUserID;
  const QString publicID = incoming ? request.fromPublicID() : request.toPublicID();
  QString name = incoming ? request.title() : request.toNickname.trimmed();
  if (name.isEmpty()) name = publicID;
  const QString face = faces_.value(otherID, incoming ? request.fromFaceURL : request.toFaceURL);
  const bool pending = incoming && request.handleResult == 0;
  QStringList lines{QStringLiteral("ID ") + publicID};
  if (!request.reqMsg.trimmed().isEmpty()) lines << stranger::shownGreeting(request.reqMsg);
  if (!pending) lines << statusLabel(request, incoming);
  const QString key = keyOf(request);
  QWidget* trailing = nullptr;
  if (pending && answering_.contains(key)) {
    trailing = new Spinner(20, 24, false);
    trailing->setObjectName(QStringLiteral("applyBusy"));
  } else if (pending) {
    trailing = new QWidget;
    auto* lay = new QHBoxLayout(trailing);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    auto* refuse = new ApplyButton(L(QStringLiteral("拒绝")), false);
    refuse->setObjectName(QStringLiteral("applyRefuse"));
    auto* accept = new ApplyButton(L(QStringLiteral("同意")), true);
    accept->setObjectName(QStringLiteral("applyAccept"));
    lay->addWidget(refuse);
    lay->addWidget(accept);
    const QPointer<FriendAppliesPage> self(this);
    connect(refuse, &QAbstractButton::clicked, this, [self, request] {
      if (self) owner_bound::quietly(self->answer(request, false));
    });
    connect(accept, &QAbstractButton::clicked, this, [self, request] {
      if (self) owner_bound::quietly(self->answer(request, true));
    });
  }
  auto* row = new ApplyRow(name, face, lines, trailing);
  row->setObjectName(QStringLiteral("apply:") + key);
  return row;
}

void FriendAppliesPage::rebuild() {
  const int scrolled = scroll_->verticalScrollBar()->value();
  tabs_->setVisible(!loading_ && !error_);
  QWidget* column = nullptr;
  if (loading_) {
    column = new Spinner(28, 40, true);
    column->setObjectName(QStringLiteral("appliesSpinner"));
  } else if (error_) {
    auto* text = new ZkText(*error_, 14, 400, [] { return Zk::danger(); }, 0, Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("appliesError"));
    column = centred(text);
  } else {
    const bool incoming = tab_ == 0;
    QList<QWidget*> rows;
    for (const FriendRequest& r : requests_) {
      if ((incoming ? r.toUserID : r.fromUserID) == in_.myUserID) rows << tile(r, incoming);
    }
    if (rows.isEmpty()) {
      auto* text = new ZkText(L(incoming ? QStringLiteral("还没有人加你") : QStringLiteral("还没有添加记录")), 14, 400,
                              [] { return Zk::sub(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
      text->setObjectName(QStringLiteral("appliesEmpty"));
      column = centred(text);
    } else {
      column = new QWidget;
      auto* lay = new QVBoxLayout(column);
      lay->setContentsMargins(0, px(8), 0, px(24));
      lay->setSpacing(0);
      for (QWidget* row : rows) lay->addWidget(row);
      lay->addStretch(1);
    }
  }
  scroll_->setWidget(column);
  // The scroll area fills what it holds with the window colour; the page
  // paints its own.
  column->setAutoFillBackground(false);
  scroll_->verticalScrollBar()->setValue(scrolled);
}
