/*
 * Paints a profile row with a camera tile, a label and a chevron, lays out up to four thumbnails
 * on its right, and builds the callbacks through which a profile page makes the row and its block
 * and mute menu. Being shown starts a load, whose coroutine hands the list to a callback that
 * renews the pictures, the height and the positions. The row, the hub and the menu's anchor can be
 * destroyed while a coroutine waits, so they travel as QPointers and are tested again before use.
 */
#include "moments/moments_profile_row.h"

#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/owner_scope.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"
#include "moments/moment_media.h"
#include "moments/moment_menus.h"
#include "kit/zk_overlays.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {
constexpr int kTile = 30, kThumb = 44, kGap = 6, kSide = 16;
constexpr int kChevron = 16;
const ZkTone kPink{QColor::fromRgba(0xFFFF8FB1), QColor::fromRgba(0xFFF2557F)};

// The arguments are taken by value, so the coroutine keeps its own copies while it waits. `done`
// runs at most once and only on success; after a failure the row keeps the thumbnails it already
// had.
QCoro::Task<void> loadThumbs(QPointer<MomentsProfileRow> row, QPointer<MomentsHub> hub, QString userID,
                             std::function<void(QStringList)> done) {
  if (!hub || hub->disposed()) co_return;
  QStringList thumbs;
  try {
    thumbs = co_await hub->api().thumbs(userID);
  } catch (const ChatApiException&) {
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (row) done(std::move(thumbs));
}
}  // namespace

MomentsProfileRow::MomentsProfileRow(MomentsHub* hub, QString userID, std::function<void()> open, QWidget* parent)
    : QWidget(parent), hub_(hub), userID_(std::move(userID)), open_(std::move(open)) {
  setObjectName(QStringLiteral("momentsProfileRow"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(sizeHint().height());
}

QSize MomentsProfileRow::sizeHint() const {
  // 11 above and below without thumbnails, 8 with: about the same height.
  return thumbs_.isEmpty() ? QSize(360, 30 + 2 * 11) : QSize(360, kThumb + 2 * 8);
}

void MomentsProfileRow::showEvent(QShowEvent*) {
  if (appeared_) return;
  appeared_ = true;
  load();
}

void MomentsProfileRow::hideEvent(QHideEvent*) {
  // A page that rebuilds around the row hides and shows it in one turn;
  // only a row still hidden after that turn appears anew.
  QTimer::singleShot(0, this, [this] {
    // Clearing the flag lets the next show event load again. The row is the timer's context, so
    // nothing fires once it is destroyed.
    if (!isVisible()) appeared_ = false;
  });
}

void MomentsProfileRow::load() {
  // Numbers this load so that an older, slower one cannot overwrite it: if load 1 answers after
  // load 2 has started, it finds generation_ at 2 and drops its list.
  const int generation = ++generation_;
  QPointer<MomentsProfileRow> self(this);
  loadThumbs(self, hub_, userID_, [self, generation](QStringList thumbs) {
    if (!self || self->generation_ != generation) return;
    self->thumbs_ = std::move(thumbs);
    for (auto* p : self->pictures_) p->deleteLater();
    self->pictures_.clear();
    for (int i = 0; i < std::min<qsizetype>(kThumbs, self->thumbs_.size()); ++i) {
      auto* picture = new MomentPicture(self->thumbs_[i], std::nullopt, kThumb, kThumb, 8, self);
      // Clicks on a picture must reach the row, which does the opening.
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
      // A child added to a parent that is already on screen stays hidden until it is shown
      // explicitly.
      picture->show();
      self->pictures_.append(picture);
    }
    // The height follows thumbs_, 52 when empty and 60 otherwise, so it is set after the list and
    // before place(), which centres on it. A reload that stays at 60 brings no resize event, hence
    // the direct call to place().
    self->setFixedHeight(self->sizeHint().height());
    self->place();
    self->update();
    emit self->thumbsChanged();
  });
}

void MomentsProfileRow::resizeEvent(QResizeEvent*) { place(); }

// Works leftwards from the chevron, so fewer pictures still sit against it. At width 360 x starts
// at 320, and four pictures land at 276, 226, 176 and 126.
void MomentsProfileRow::place() {
  int x = width() - kSide - kChevron - 8;
  for (int i = static_cast<int>(pictures_.size()) - 1; i >= 0; --i) {
    x -= kThumb;
    pictures_[i]->move(x, (height() - kThumb) / 2);
    x -= kGap;
  }
}

void MomentsProfileRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  const QRectF tile(kSide, (height() - kTile) / 2.0, kTile, kTile);
  ZkTile::paintTile(p, tile, zk_icons::Icon::camera, kPink);
  p.setFont(zk_style::font(16));
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(tile.right() + 12, 0, 120, height()), Qt::AlignLeft | Qt::AlignVCenter, L(QStringLiteral("朋友圈")));
  zk_icons::paint(p, zk_icons::Icon::chevronRight,
                  QRectF(width() - kSide - kChevron, (height() - kChevron) / 2.0, kChevron, kChevron), Zk::faint(t));
}

// A press that is dragged off the row and released outside opens nothing.
void MomentsProfileRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && open_) open_();
}

namespace moments_profile_row {

// The hub is tested three times: now, when the row is made (null if it is gone) and at the tap.
// `person` is copied, so the caller's object need not outlive the callbacks.
std::function<QWidget*()> forPeer(MomentsHub* hub, const Person& person) {
  if (!hub || hub->disposed() || !hub->opensUserMoments()) return {};
  const QPointer<MomentsHub> owner(hub);
  return [owner, person]() -> QWidget* {
    if (!owner) return nullptr;
    return new MomentsProfileRow(owner, person.userID, [owner, person] {
      if (owner && !owner->disposed()) owner->openUserMomentsFromProfile(person.userID, person.nickname, person.faceURL);
    });
  };
}

namespace {

QCoro::Task<void> permissions(QPointer<QWidget> anchor, QPointer<MomentsHub> hub, QString userID) {
  if (!anchor || !hub) co_return;
  MomentPrefs prefs;
  try {
    prefs = co_await hub->prefs();
  } catch (const ChatApiException& e) {
    if (anchor) zk_style::showCenterToast(anchor, e.message);
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (!anchor || !hub) co_return;
  // Read before the menu opens: these values decide both the ticks and the direction of the change
  // below.
  const bool blocks = prefs.blocks(userID);
  const bool mutes = prefs.mutes(userID);
  using zk_icons::Icon;
  const QList<MomentMenuItem<QString>> items{
      {QStringLiteral("block"), blocks ? Icon::check : Icon::block, L(QStringLiteral("不让他（她）看我的朋友圈")), false},
      {QStringLiteral("mute"), mutes ? Icon::check : Icon::eye, L(QStringLiteral("不看他（她）的朋友圈")), false}};
  const std::optional<QString> chosen = co_await showMomentMenu<QString>(anchor, momentAnchor(anchor), items);
  if (!chosen || !anchor || !hub) co_return;
  const bool block = *chosen == u"block";
  const bool on = !(block ? blocks : mutes);
  // The key joins the choice and the direction: "block" while not blocked gives "blockAdd", "mute"
  // while muted gives "muteDel".
  const QString key = *chosen + (on ? QStringLiteral("Add") : QStringLiteral("Del"));
  try {
    co_await hub->setPrefs(json_read::Json{{key.toStdString(), userID.toStdString()}});
  } catch (const ChatApiException& e) {
    if (anchor) zk_style::showCenterToast(anchor, e.message);
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (!anchor) co_return;
  const QString told = block ? (on ? L(QStringLiteral("他（她）看不到你的朋友圈了")) : L(QStringLiteral("他（她）可以看你的朋友圈了")))
                             : (on ? L(QStringLiteral("不再看他（她）的朋友圈")) : L(QStringLiteral("会看到他（她）的朋友圈")));
  zk_style::showCenterToast(anchor, told);
}

}  // namespace

std::function<void(QWidget* anchor)> menuForPeer(MomentsHub* hub, const Person& person) {
  if (!hub || hub->disposed()) return {};
  // The returned task is dropped, but a QCoro coroutine runs on without it, holding its own copies
  // of the pointers and the ID.
  return [owner = QPointer<MomentsHub>(hub), id = person.userID](QWidget* anchor) {
    permissions(QPointer<QWidget>(anchor), owner, id);
  };
}

}  // namespace moments_profile_row
