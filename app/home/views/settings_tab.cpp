/*
 * Lays out the settings tab as a scrolled column: profile card, accounts to switch to, two groups
 * of section rows and log-out. setInputs stores the data and compares shownKey with the key of the
 * last build; on a difference rebuildLater queues one rebuild. That makes a new content widget and
 * swaps it into the scroll area, carrying over the scroll offset and the focused row's name.
 * Changes of language, scale or other accounts' unread counts take the same queued path. The
 * lookup methods at the end search the current content by type and object name.
 */
#include "home/views/settings_tab.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "core/app_version.h"
#include "core/local_store.h"
#include "home/views/chat_list.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/qv_id.h"
#include "core/saved_accounts.h"

using l10n::L;

namespace settings_tab {

QString privacyLine(const QString& addPolicy, bool searchable) {
  const QString first = searchable ? L(QStringLiteral("可被搜索")) : L(QStringLiteral("不可被搜索"));
  // Any policy besides "open" and "closed", an empty one included, reads as needing approval.
  const QString second = addPolicy == u"open"     ? L(QStringLiteral("直接加我"))
                         : addPolicy == u"closed" ? L(QStringLiteral("拒绝申请"))
                                                  : L(QStringLiteral("需要同意"));
  return first + QStringLiteral(" · ") + second;
}

// 99 stays "99" and 100 becomes "99+". Zero would give "0", so the account row asks only for
// counts above zero.
QString badgeText(int unread) { return unread >= 100 ? QStringLiteral("99+") : QString::number(unread); }

QString langOwnName(int lang) {
  // The names skip L() on purpose: a language is listed in its own script whatever the current one
  // is. A number outside the enum matches no case and gives an empty string.
  switch (static_cast<l10n::QvLang>(lang)) {
    case l10n::QvLang::en:
      return QStringLiteral("English");
    case l10n::QvLang::zh:
      return QStringLiteral("简体中文");
    case l10n::QvLang::zhHant:
      return QStringLiteral("繁體中文");
    case l10n::QvLang::ja:
      return QStringLiteral("日本語");
  }
  return QString();
}

}  // namespace settings_tab

namespace {

// Rounded up, so that a box made this wide is not a fraction too narrow and its text elided for
// nothing.
double textWidth(const QFont& f, const QString& s) { return std::ceil(QFontMetricsF(f).horizontalAdvance(s)); }
double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

void drawLine(QPainter& p, const QRectF& r, const QFont& f, const QColor& color, const QString& text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(f);
  p.setPen(color);
  p.drawText(r, align | Qt::TextSingleLine, QFontMetricsF(f).elidedText(text, Qt::ElideRight, r.width()));
}

// The keyboard's place on a row: a ring just inside it.
void focusRing(QPainter& p, const QRectF& r, const QColor& color) {
  // A pen 2 wide is centred on its path, so drawing 1 inside r keeps the whole stroke within the
  // row.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, 2));
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);
}

bool activates(const QKeyEvent* e) {
  const int key = e->key();
  // Auto-repeat is refused, so holding Enter or Space triggers a row once.
  return !e->isAutoRepeat() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
}

// The inside of the profile card: the ringed avatar, the name with its
// pencil, the ID pill and the signature (two lines at most).
class ProfileBlock : public ZkWidget {
 public:
  ProfileBlock(QString name, QString face, QString id, QString signature, std::function<void()> onCopy,
               std::function<void()> onQr, QWidget* parent = nullptr)
      : ZkWidget(parent), name_(std::move(name)), signature_(std::move(signature)) {
    // Reads name_ and not name, which the initialiser list has already moved from.
    ring_ = new ZkRing(new ZkAvatar(name_, 36, std::move(face)), 2.5, 3, this);
    pill_ = new ZkIdPill(std::move(id), std::move(onCopy), std::move(onQr), this);
    pill_->setObjectName(QStringLiteral("idPill"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  ZkIdPill* pill() const { return pill_; }
  QSize sizeHint() const override {
    // The pill's hint is in scaled pixels and is divided by the scale before it joins the unscaled
    // heights; px() then converts the sum once.
    const double h = ringSide() + 12 + nameHeight() + 10 + pill_->sizeHint().height() / scale() + 10 +
                     signatureHeight();
    return QSize(px(300), px(h));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void restyle() override {
    place();
    updateGeometry();
  }
  void paintEvent(QPaintEvent*) override {
    const QvTheme& t = *theme();
    ScaledPainter s(this, scale());
    QPainter& p = s.p;
    const double w = width() / scale();
    // Ring and pill are child widgets that paint themselves; only the name, pencil and signature
    // are drawn here. The offsets repeat those of place() and sizeHint(), and a gap changed in one
    // place must change in all three or the texts run into the pill.
    double y = ringSide() + 12;
    const QFont nf = nameFont();
    const double pencil = 16;
    // The name gives way to the pencil: in a block 300 wide it gets at most 300 - 16 - 6 - 8 = 270
    // and is elided beyond that. Name and pencil are then centred together, so a name 100 wide
    // starts at (300 - 100 - 6 - 16) / 2 = 89.
    const double nw = std::min(textWidth(nf, name_), w - pencil - 6 - 8);
    const double x = (w - nw - 6 - pencil) / 2;
    drawLine(p, QRectF(x, y, nw, nameHeight()), nf, Zk::ink(t), name_);
    zk_icons::paint(p, zk_icons::Icon::pencil, QRectF(x + nw + 6, y + (nameHeight() - pencil) / 2, pencil, pencil),
                    Zk::sub(t));
    y += nameHeight() + 10 + pill_->height() / scale() + 10;
    // A blank signature shows the prompt to set one. signatureHeight() has to make the same
    // choice, or the height would be reckoned for a different text.
    const QString shown = signature_.trimmed().isEmpty() ? L(QStringLiteral("设置个性签名")) : signature_.trimmed();
    const QFont sf = zk_style::font(13.5);
    p.setFont(sf);
    p.setPen(Zk::sub(t));
    const QStringList lines = signatureLines(shown, w - 16);
    const double lh = lineHeight(sf);
    for (int i = 0; i < lines.size(); ++i) {
      p.drawText(QRectF(8, y + i * lh, w - 16, lh), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                 lines[i]);
    }
  }

 private:
  // The avatar's 72 plus 2.5 and 3 on either side makes 83. These repeat the numbers given to
  // ZkAvatar and ZkRing in the constructor and must change with them.
  static double ringSide() { return 72 + 2 * (2.5 + 3); }
  static QFont nameFont() { return zk_style::font(20, 700); }
  static double nameHeight() { return lineHeight(nameFont()); }
  double signatureHeight() const {
    const QString shown = signature_.trimmed().isEmpty() ? L(QStringLiteral("设置个性签名")) : signature_.trimmed();
    // A width of 1 or less cannot wrap text, so the 300 units that sizeHint() asks for stand in.
    const double w = width() > 1 ? width() / scale() : 300;
    return signatureLines(shown, w - 16).size() * lineHeight(zk_style::font(13.5));
  }
  // The signature in at most two lines, the second cut with an ellipsis.
  static QStringList signatureLines(const QString& text, double width) {
    const QFont f = zk_style::font(13.5);
    QTextLayout layout(text, f);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      if (lines.size() == 1) {
        // The second line takes everything from its start to the end of the text and is elided to
        // the width, so a long signature ends in an ellipsis and no third line is laid out.
        // simplified() folds line breaks in that tail into spaces.
        lines << QFontMetricsF(f).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      } else {
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
      }
    }
    layout.endLayout();
    // At least one line is returned, so the space below the pill never falls to zero.
    if (lines.isEmpty()) lines << QString();
    return lines;
  }
  void place() {
    const double w = width() / scale();
    const QSize rs = ring_->sizeHint();
    ring_->setGeometry(static_cast<int>((width() - rs.width()) / 2), 0, rs.width(), rs.height());
    const QSize ps = pill_->sizeHint();
    // A pill wider than the block is narrowed to fit, which also keeps its left edge from going
    // negative.
    const int pw = std::min(ps.width(), width());
    const double y = ringSide() + 12 + nameHeight() + 10;
    pill_->setGeometry(static_cast<int>((width() - pw) / 2), px(y), pw, ps.height());
    (void)w;
  }

  QString name_;
  QString signature_;
  ZkRing* ring_;
  ZkIdPill* pill_;
};

// One line of the section table. section serves as the key for the opener, the subtitle and the
// row's object name; title is the source wording that rebuild puts through L(), so the table
// itself holds no translated text.
struct RowEntry {
  const char* section;
  zk_icons::Icon icon;
  const ZkTone* tone;
  const char* title;
};

}  // namespace

// ------------------------------------------------------------ account row

SettingsAccountRow::SettingsAccountRow(SavedAccount account, int unread, std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), account_(std::move(account)), unread_(unread), onTap_(std::move(onTap)) {
  // The email in the name lets SettingsTab::rebuild find the same account's new row and give the
  // focus back to it.
  setObjectName(QStringLiteral("account:") + account_.email);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  avatar_ = new ZkAvatar(account_.title(), 20, account_.faceURL, std::nullopt, false, this);
  // Clicks on the avatar fall through to the row, which would otherwise have a dead spot there.
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SettingsAccountRow::sizeHint() const { return QSize(px(300), px(64)); }

void SettingsAccountRow::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  avatar_->setGeometry(px(16), (height() - px(40)) / 2, px(40), px(40));
  ScaledPainter s(this, scale());
  QPainter& p = s.p;
  const double w = width() / scale();
  const double h = height() / scale();
  double right = w - 16;
  if (unread_ > 0) {
    const QFont bf = zk_style::font(12, 600);
    const QString label = settings_tab::badgeText(unread_);
    // At least 20 wide, equal to the height and twice the corner radius, so a narrow label sits in
    // a circle and a wider one in a pill. The title's right limit then moves to 10 before the
    // badge.
    const double bw = std::max(20.0, textWidth(bf, label) + 12);
    const QRectF badge(right - bw, (h - 20) / 2, bw, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::brand());
    p.drawRoundedRect(badge, 10, 10);
    drawLine(p, badge, bf, Qt::white, label, Qt::AlignCenter);
    right = badge.left() - 10;
  }
  const double x = 16 + 40 + 12;
  const QString title = account_.title();
  const QString mail = account_.email.trimmed();
  // The email is left out when it is blank or would only repeat the title.
  const bool second = !mail.isEmpty() && mail != title;
  const QFont tf = zk_style::font(15.5, 500);
  const QFont mf = zk_style::font(13);
  // mh includes the gap of 2 above the email, so that both lines are centred as one block: with a
  // title 20 high and an email 17 high, top is (64 - 20 - 19) / 2 = 12.5. Without an email mh is 0
  // and the title is centred alone.
  const double th = lineHeight(tf), mh = second ? lineHeight(mf) + 2 : 0;
  const double top = (h - th - mh) / 2;
  drawLine(p, QRectF(x, top, std::max(0.0, right - x), th), tf, Zk::ink(t), title);
  if (second) drawLine(p, QRectF(x, top + th + 2, std::max(0.0, right - x), mh - 2), mf, Zk::sub(t), mail);
  if (hasFocus()) focusRing(p, QRectF(0, 0, w, h), Zk::accent(t));
}

void SettingsAccountRow::mouseReleaseEvent(QMouseEvent* e) {
  // The row acts on release and only inside its bounds, so sliding off before letting go cancels
  // the tap.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // Called through a local copy, because the tap may lead to this row being deleted, and the
  // function must outlive its own call.
  if (const std::function<void()> tap = onTap_) tap();
}

void SettingsAccountRow::keyPressEvent(QKeyEvent* e) {
  if (activates(e)) {
    if (const std::function<void()> tap = onTap_) tap();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void SettingsAccountRow::focusInEvent(QFocusEvent* e) {
  // The focus ring is drawn from hasFocus(), so gaining or losing the focus needs a repaint.
  update();
  ZkWidget::focusInEvent(e);
}

void SettingsAccountRow::focusOutEvent(QFocusEvent* e) {
  update();
  ZkWidget::focusOutEvent(e);
}

// -------------------------------------------------------------- plain row

SettingsPlainRow::SettingsPlainRow(Kind kind, std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), kind_(kind), onTap_(std::move(onTap)) {
  // addAccountRow(), logoutRow() and the focus restore in rebuild() look the rows up by these
  // names.
  setObjectName(kind == Kind::logout ? QStringLiteral("signOut") : QStringLiteral("addAccount"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QString SettingsPlainRow::text() const {
  // Looked up on each paint and not stored, so the wording follows the current language.
  return kind_ == Kind::logout ? L(QStringLiteral("退出登录")) : L(QStringLiteral("添加账号"));
}

QSize SettingsPlainRow::sizeHint() const { return QSize(px(300), px(kind_ == Kind::logout ? 52 : 56)); }

void SettingsPlainRow::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  ScaledPainter s(this, scale());
  QPainter& p = s.p;
  const double w = width() / scale();
  const double h = height() / scale();
  if (kind_ == Kind::logout) {
    drawLine(p, QRectF(16, 0, w - 32, h), zk_style::font(16, 600), Zk::danger(), text(), Qt::AlignCenter);
  } else {
    const QRectF disc(16, (h - 40) / 2, 40, 40);
    QColor tint = Zk::accent(t);
    tint.setAlphaF(0.12f);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(disc);
    zk_icons::paint(p, zk_icons::Icon::plus, disc.adjusted(10, 10, -10, -10), Zk::accent(t));
    // The disc ends at 56 and the text starts at 68; the 28 taken off are that gap of 12 and a
    // right margin of 16. In a row 300 wide the text gets 216 and ends at 284.
    drawLine(p, QRectF(disc.right() + 12, 0, w - disc.right() - 28, h), zk_style::font(15.5, 500), Zk::accent(t),
             text());
  }
  if (hasFocus()) focusRing(p, QRectF(0, 0, w, h), Zk::accent(t));
}

void SettingsPlainRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // A local copy again, since log-out or adding an account may take this row down during the call.
  if (const std::function<void()> tap = onTap_) tap();
}

void SettingsPlainRow::keyPressEvent(QKeyEvent* e) {
  if (activates(e)) {
    if (const std::function<void()> tap = onTap_) tap();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void SettingsPlainRow::focusInEvent(QFocusEvent* e) {
  update();
  ZkWidget::focusInEvent(e);
}

void SettingsPlainRow::focusOutEvent(QFocusEvent* e) {
  update();
  ZkWidget::focusOutEvent(e);
}

// -------------------------------------------------------------------- tab

SettingsTab::SettingsTab(Notifier<QMap<QString, int>>& otherUnread, QWidget* parent)
    : ZkWidget(parent), otherUnread_(otherUnread) {
  setObjectName(QStringLiteral("settingsTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new Header(this);
  column->addWidget(header_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so the rows stretch and the column scrolls only up
  // and down.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);
  // The account list follows the background inboxes' counts.
  otherUnread_.subscribe(this, [this](const QMap<QString, int>&) { rebuildLater(); });
}

void SettingsTab::setInputs(Inputs in) {
  in_ = std::move(in);
  Header::Inputs head;
  head.title = L(QStringLiteral("设置"));
  header_->setInputs(head);
  // The header is refreshed every time, the rows only when the key differs, so repeated equal
  // inputs leave focus and scrolling undisturbed.
  if (shownKey() != builtKey_) rebuildLater();
}

QString SettingsTab::shownKey() const {
  // Everything the rows show or offer; callbacks are read when tapped.
  QStringList parts{in_.name, in_.signature, in_.userID, in_.customID, in_.email,
                    in_.searchable ? QStringLiteral("1") : QStringLiteral("0"), in_.addPolicy,
                    QString::number(in_.blacklistCount), in_.face, in_.devicesLine, in_.downloadsLine,
                    in_.section.value_or(QStringLiteral("-"))};
  // Four fields per account, in list order, so adding, removing or reordering accounts changes the
  // key too.
  for (const SavedAccount& a : in_.accounts) parts << a.email << a.title() << a.faceURL << QString::number(a.unread);
  for (const QString& section : {QStringLiteral("profile"), QStringLiteral("notifications"), QStringLiteral("security"),
                                 QStringLiteral("devices"), QStringLiteral("privacy"), QStringLiteral("blacklist"),
                                 QStringLiteral("appearance"), QStringLiteral("stickers"), QStringLiteral("language"),
                                 QStringLiteral("downloads"), QStringLiteral("version")}) {
    // The opener is asked about each section because a section without a handler gets no row. Only
    // whether there is one goes into the key, as functions cannot be compared.
    parts << ((in_.opener && in_.opener(section)) ? QStringLiteral("y") : QStringLiteral("n"));
  }
  parts << (in_.onAddAccount ? QStringLiteral("y") : QStringLiteral("n"));
  // The separator keeps neighbouring fields apart: without it a name "ab" with signature "c" would
  // give the same key as "a" with "bc".
  return parts.join(QChar(0x1F));
}

bool SettingsTab::event(QEvent* e) {
  // Neither language nor scale is part of shownKey(), so these events ask for a rebuild without
  // comparing keys.
  if (e->type() == QEvent::LanguageChange || e->type() == app_theme::scaleChangeEvent()) rebuildLater();
  return ZkWidget::event(e);
}

void SettingsTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void SettingsTab::rebuildLater() {
  // A row may be the one tapped: the list is rebuilt after the event.
  if (rebuildPending_) return;
  // Stays set until the queued call runs, so several changes in one turn of the event loop cost
  // one rebuild, made from the inputs of that later moment.
  rebuildPending_ = true;
  // With this as the context object, Qt drops the queued call if the tab is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work, so that a change arriving during rebuild() can queue another
        // one.
        rebuildPending_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

void SettingsTab::copyId() {
  // The same call fills the pill in rebuild(), so the copied ID follows the same rule as the one
  // on show.
  const QString id = qv_id::qvPublicId(in_.customID, in_.userID);
  QGuiApplication::clipboard()->setText(id);
  if (isVisible()) zk_style::showCenterToast(this, L(QStringLiteral("已复制用户 ID")));
}

void SettingsTab::rebuild() {
  // Taken together with the rows, so the key always describes the inputs they were built from.
  builtKey_ = shownKey();
  // Keep the keyboard's place across the rebuild, by the row's name.
  QWidget* focused = QApplication::focusWidget();
  // Only the name can be carried over, since the widget is replaced. It stays empty when the focus
  // lies outside the old content, and the rebuild then does not touch the focus.
  const QString focusName = content_ && focused && content_->isAncestorOf(focused) ? focused->objectName() : QString();
  const int scrollAt = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settingsContent"));
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, px(4), 0, px(24));
  lay->setSpacing(px(4));
  // An empty function means either no opener at all or none for this section; the code below tests
  // for it before making a row.
  auto open = [this](const QString& section) -> std::function<void()> {
    if (!in_.opener) return {};
    return in_.opener(section);
  };
  const auto shown = [this](const char* section) { return in_.section && *in_.section == QLatin1String(section); };

  // 1. The profile card.
  const std::function<void()> editProfile = open(QStringLiteral("profile"));
  QPointer<SettingsTab> self(this);
  auto* block = new ProfileBlock(in_.name, in_.face, qv_id::qvPublicId(in_.customID, in_.userID), in_.signature,
                                 [self] {
                                   if (self) self->copyId();
                                 },
                                 in_.onQr);
  auto* card = new ZkHeroCard(block, editProfile, shown("profile"));
  card->setObjectName(QStringLiteral("profileCard"));
  lay->addWidget(card);

  // 2. The accounts to switch to, and the add row below three.
  const QMap<QString, int> counts = otherUnread_.value();
  QList<QWidget*> accountRows;
  for (const SavedAccount& a : std::as_const(in_.accounts)) {
    // The signed-in account is not offered as one to switch to.
    if (a.email == in_.email) continue;
    // The live count wins even when it is 0; the saved one serves only accounts the notifier does
    // not list.
    const int unread = counts.contains(a.email) ? counts.value(a.email) : a.unread;
    // The handler owns copies of the callback and the account, so a change of in_ before the tap
    // cannot pull them away.
    const auto onSwitch = in_.onSwitchAccount;
    accountRows << new SettingsAccountRow(a, unread, [onSwitch, a] {
      if (onSwitch) onSwitch(a);
    });
  }
  // The list is counted whole, with the entry skipped above: if the limit is 3, three saved
  // accounts hide the add row although only two of them are listed.
  if (in_.accounts.size() < LocalStore::maxAccounts && in_.onAddAccount) {
    accountRows << new SettingsPlainRow(SettingsPlainRow::Kind::addAccount, in_.onAddAccount);
  }
  if (!accountRows.isEmpty()) lay->addWidget(new ZkGroup(accountRows, L(QStringLiteral("切换账号"))));

  // 3. The rows of the sections, in two groups.
  const QString langName = settings_tab::langOwnName(static_cast<int>(l10n::qvLang()));
  // The order is the order on screen, and the loop below cuts the table after the fifth entry. A
  // new section needs the loop's bounds adjusted and its name in shownKey(), or a change in
  // whether it can be opened would not rebuild the rows.
  const RowEntry entries[] = {
      {"notifications", zk_icons::Icon::bell, &ZkTone::red, "通知和声音"},
      {"security", zk_icons::Icon::shield, &ZkTone::blue, "账号与安全"},
      {"devices", zk_icons::Icon::devices, &ZkTone::teal, "登录设备"},
      {"privacy", zk_icons::Icon::lock, &ZkTone::indigo, "隐私"},
      {"blacklist", zk_icons::Icon::block, &ZkTone::grey, "黑名单"},
      {"appearance", zk_icons::Icon::palette, &ZkTone::pink, "外观"},
      {"stickers", zk_icons::Icon::smiley, &ZkTone::orange, "表情包"},
      {"language", zk_icons::Icon::translate, &ZkTone::green, "语言"},
      {"downloads", zk_icons::Icon::download, &ZkTone::teal, "下载管理"},
      {"version", zk_icons::Icon::info, &ZkTone::blue, "版本信息"},
  };
  auto subtitleOf = [&](const QString& section) -> QString {
    if (section == u"notifications") return L(QStringLiteral("提示音、系统通知和免打扰"));
    if (section == u"security") return L(QStringLiteral("密码和绑定邮箱"));
    if (section == u"devices") return in_.devicesLine.isEmpty() ? L(QStringLiteral("当前这台设备")) : in_.devicesLine;
    if (section == u"privacy") return settings_tab::privacyLine(in_.addPolicy, in_.searchable);
    if (section == u"blacklist") return L(QStringLiteral("%s 人"), in_.blacklistCount);
    if (section == u"appearance") return L(QStringLiteral("主题、聊天背景和气泡"));
    if (section == u"stickers") return L(QStringLiteral("我的表情、创建和导入"));
    if (section == u"language") return langName;
    if (section == u"downloads") return in_.downloadsLine.isEmpty() ? L(QStringLiteral("还没有下载的文件")) : in_.downloadsLine;
    // Reached by "version", the one section of the table not tested above.
    return app_version::qvBuildVersion();
  };
  for (int group = 0; group < 2; ++group) {
    QList<QWidget*> rows;
    // Group 0 takes entries 0 to 4 and group 1 entries 5 to 9.
    for (int i = group * 5; i < group * 5 + 5; ++i) {
      const RowEntry& entry = entries[i];
      const QString section = QLatin1String(entry.section);
      std::function<void()> tap = open(section);
      // A section nobody can open is left out, and a group that loses all its rows this way is not
      // added.
      if (!tap) continue;
      ZkRow::Options o;
      o.icon = entry.icon;
      o.tone = *entry.tone;
      o.title = L(QString::fromUtf8(entry.title));
      o.subtitle = subtitleOf(section);
      o.onTap = std::move(tap);
      // The stickers row is never marked as current, even when in_.section names it.
      o.selected = section != u"stickers" && shown(entry.section);
      auto* row = new ZkRow(o);
      // row() searches for this prefix and section, and the focus restore below relies on the name
      // too.
      row->setObjectName(QStringLiteral("row:") + section);
      rows << row;
    }
    if (!rows.isEmpty()) lay->addWidget(new ZkGroup(rows));
  }

  // 4. Log-out.
  if (in_.onLogout) lay->addWidget(new ZkGroup({new SettingsPlainRow(SettingsPlainRow::Kind::logout, in_.onLogout)}));
  lay->addStretch(1);

  // Taken out first because setWidget() would delete the old content on the spot. deleteLater()
  // keeps it until control is back in the event loop, so code still working with an old row
  // finishes first.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  // The tab's own colour shows through.
  content->setAutoFillBackground(false);
  // Repointed before the old content is released, so the lookup methods never search the outgoing
  // rows.
  content_ = content;
  if (old) old->deleteLater();
  // setValue() clamps an offset that lies beyond the bar's range.
  if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setValue(scrollAt);
  if (!focusName.isEmpty()) {
    // A row that is gone, such as that of a removed account, is not found, and no other row takes
    // the focus in its place.
    if (auto* again = content->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
  }
}

QList<ZkRow*> SettingsTab::rows() const {
  // There is no content before the first rebuild, so the lookups here give an empty list or null.
  // What they return lives only until a later rebuild replaces it: look rows up again and do not
  // keep them.
  if (!content_) return {};
  return content_->findChildren<ZkRow*>();
}

ZkRow* SettingsTab::row(const QString& section) const {
  if (!content_) return nullptr;
  // Null as well for a section that was left out because it has no opener.
  return content_->findChild<ZkRow*>(QStringLiteral("row:") + section);
}

QList<SettingsAccountRow*> SettingsTab::accountRows() const {
  if (!content_) return {};
  return content_->findChildren<SettingsAccountRow*>();
}

SettingsPlainRow* SettingsTab::addAccountRow() const {
  // Null also when the account limit is reached or no add callback was given.
  return content_ ? content_->findChild<SettingsPlainRow*>(QStringLiteral("addAccount")) : nullptr;
}

SettingsPlainRow* SettingsTab::logoutRow() const {
  return content_ ? content_->findChild<SettingsPlainRow*>(QStringLiteral("signOut")) : nullptr;
}

ZkIdPill* SettingsTab::idPill() const {
  // findChild() searches all levels, which is needed here because the pill sits inside the profile
  // block and not directly in the content.
  return content_ ? content_->findChild<ZkIdPill*>(QStringLiteral("idPill")) : nullptr;
}

ZkHeroCard* SettingsTab::profileCard() const {
  return content_ ? content_->findChild<ZkHeroCard*>(QStringLiteral("profileCard")) : nullptr;
}
