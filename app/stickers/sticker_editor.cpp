/*
 * Runs the page that makes a sticker out of a picked picture, GIF or video. Loading begins when
 * the page is first shown and fills either the decoded picture or the player; the tools then
 * change the page's state, and refresh() brings the buttons, trim bar and stage into line with it.
 * A non-empty status_ means a cut-out or an upload is under way and holds back the tools that
 * would disturb it. done() composes a still picture on a worker, or uploads an animated source
 * with its trim and text overlay, adds the result to the pack and closes the page with the updated
 * pack. The page can be closed during a wait, so its coroutines check a QPointer before they touch
 * members again.
 */
#include "stickers/sticker_editor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QBuffer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QSlider>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "media/crop_page.h"
#include "media/video_source_io.h"
#include "social/social_api.h"
#include "stickers/sticker_client.h"
#include "stickers/sticker_editor_parts.h"

using l10n::L;
using namespace std::chrono_literals;
using namespace sticker_editor_parts;

namespace {

// Layout lengths before scaling; resizeEvent() multiplies them by scale().
constexpr double kHeader = 52;
constexpr double kToolbar = 68;
constexpr double kTrim = 76;
constexpr double kGap = 10;
constexpr double kSide = 12;
// The longest side of the stage's copy of a picture: its 420-px square on
// a screen of twice the pixels, with room to spare.
constexpr int kScreenEdge = 1024;

// A function and not a constant, so the text is looked up in the language in use when it is shown.
QString failText() { return L(QStringLiteral("处理失败，请稍后再试")); }

}  // namespace

// `api` cannot be copied and is used until the page ends, so it has to outlive the page. Services
// the caller leaves empty are filled with the real ones.
StickerEditorPage::StickerEditorPage(StickerApi& api, SocialApi& social, StickerPack pack, PickedFile file,
                                     StickerEditorServices services, QWidget* parent)
    : ZkWidget(parent),
      api_(api),
      social_(social),
      pack_(std::move(pack)),
      file_(std::move(file)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("stickerEditorPage"));
  setFocusPolicy(Qt::StrongFocus);
  // Settled before any widget is built, because rebuildToolbar() chooses its tools by these flags.
  gif_ = sticker_editor::isGif(file_);
  animated_ = sticker_editor::isAnimated(file_);
  if (!services_.player) services_.player = [](const QString& path) { return video_source_io::controllerForPath(path); };
  if (!services_.timers) services_.timers = &systemClock();
  if (!services_.upload) {
    // The closure holds the service and not the page, so an upload still running has no pointer to
    // a page that is gone.
    SocialApi* social = &social_;
    services_.upload = [social](QByteArray bytes, QString type, QString name, QString path, qint64 size,
                                std::chrono::milliseconds timeout) {
      return social->uploadBytes(std::move(bytes), std::move(type), std::move(name), std::move(path), size, timeout);
    };
  }
  done_ = new TextPress(L(QStringLiteral("完成")), accent(), false, 600, this);
  done_->setObjectName(QStringLiteral("stickerEditorDone"));
  connect(done_, &QAbstractButton::clicked, this, [this] { done(); });
  stage_ = new Stage(this);
  // Stays null for other files, which is why users of trim_ test it first.
  if (video()) trim_ = new TrimBar(this);
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("stickerEditorTools"));
  // rebuildToolbar() casts the toolbar's layout to QHBoxLayout unchecked, so this row has to be in
  // place before it is called.
  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(0);
  rebuildToolbar();
}

StickerEditorPage::~StickerEditorPage() {
  // The timer stops first: its callback is tick(), which uses the player disposed of below.
  loop_.cancel();
  if (player_) {
    disconnect(player_.get(), nullptr, this, nullptr);
    player_->dispose();
  }
}

// ---- what the page shows

QSize StickerEditorPage::outputBox() const {
  return sticker_editor::outputBox(animated_, square_, sourceSize_, image_.size());
}

std::optional<std::array<double, 4>> StickerEditorPage::squareCrop() const {
  return sticker_editor::squareCrop(square_, sourceSize_);
}

// Ready means idle with something to send. gif_ is set in the constructor, so a GIF counts before
// its first picture is decoded; stills and videos have to load first.
bool StickerEditorPage::doneEnabled() const { return status_.isEmpty() && (!image_.isNull() || player_ || gif_); }

QAbstractButton* StickerEditorPage::doneButton() const { return done_; }
QSlider* StickerEditorPage::startSlider() const { return trim_ ? trim_->startSlider() : nullptr; }
QSlider* StickerEditorPage::lengthSlider() const { return trim_ ? trim_->lengthSlider() : nullptr; }

// These buttons last until the next refresh(), which replaces them all, so callers should not keep
// them.
QList<QAbstractButton*> StickerEditorPage::tools() const {
  QList<QAbstractButton*> out;
  for (const QPointer<Tool>& t : tools_) {
    if (t) out.append(t);
  }
  return out;
}

// Compares with the label as shown, in the current language. The cut-out and frame tools change
// their label with their state, so a lookup has to use the present one.
QAbstractButton* StickerEditorPage::tool(const QString& label) const {
  for (QAbstractButton* t : tools()) {
    if (t->text() == label) return t;
  }
  return nullptr;
}

// The stage reports rectangles in its own coordinates; adding its position turns them into the
// page's.
QRectF StickerEditorPage::stageRect() const { return stage_->square().translated(stage_->pos()); }
QRectF StickerEditorPage::contentRect() const { return stage_->content().translated(stage_->pos()); }

// ---- loading

void StickerEditorPage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  // A widget is shown again whenever it comes back from hiding; loading must run once.
  if (started_) return;
  started_ = true;
  // After the first frame: the page is on screen before any decoding.
  QMetaObject::invokeMethod(this, [this] { load(); }, Qt::QueuedConnection);
}

QCoro::Task<void> StickerEditorPage::load() {
  if (video()) {
    co_await loadVideo();
  } else {
    co_await loadPicture();
  }
}

QCoro::Task<void> StickerEditorPage::loadPicture() {
  const QPointer<StickerEditorPage> self(this);
  // The file as picked, kept apart from stageBytes_, which follows each crop and cut-out.
  // toggleCutout() goes back to this copy.
  sourceBytes_ = file_.bytes;
  if (sourceBytes_.isEmpty()) {
    fail(QStringLiteral("读不出这张图片"));
    co_return;
  }
  const bool shown = co_await showPicture(sourceBytes_);
  // showPicture() has already reported a failed decode, so there is nothing more to say here.
  if (!self || !shown) co_return;
  if (gif_) {
    // squareCrop() works from this size. The movie can start now because showPicture() has set
    // stageBytes_.
    sourceSize_ = image_.size();
    startMovie();
  }
  refresh();
}

QCoro::Task<void> StickerEditorPage::loadVideo() {
  const QPointer<StickerEditorPage> self(this);
  if (file_.path.isEmpty()) {
    fail(QStringLiteral("读不出这个视频"));
    co_return;
  }
  // Declared outside the try so that the handler can dispose of the player whether or not player_
  // holds it yet.
  VideoPlayerRef player;
  try {
    player = services_.player(file_.path);
    if (!player) throw std::runtime_error("no player");
    co_await player->initialise();
    if (!self) {
      // The destructor knows player_ alone, and this player is not stored there yet, so it has to
      // be disposed of here.
      player->dispose();
      co_return;
    }
    player->setVolume(0);
    // Looping covers the end of the file; tick() covers the end of the chosen excerpt.
    player->setLooping(true);
    duration_ = static_cast<double>(player->durationMs()) / 1000.0;
    length_ = sticker_editor::trimLength(duration_);
    // A player that reports no size leaves sourceSize_ as it was.
    if (!player->size().isEmpty()) sourceSize_ = player->size();
    player_ = player;
    connect(player.get(), &VideoPlayer::changed, stage_, qOverload<>(&QWidget::update));
    refresh();
    player->play();
    // The position is looked at every 120 ms, so the preview may run past the excerpt by about
    // that long before it jumps back.
    loop_ = services_.timers->repeating(120ms, [this] { tick(); });
  } catch (const std::exception&) {
    if (player) {
      if (self) disconnect(player.get(), nullptr, this, nullptr);
      // Reached for a failed start as well as for a page closed meanwhile; the members are touched
      // only if the page is still there.
      player->dispose();
    }
    if (self) {
      player_.reset();
      fail(QStringLiteral("读不出这个视频"));
    }
  }
}

// Decodes on a worker and then replaces three things together: image_ at full size for composing,
// screen_ for painting, and stageBytes_ as input for the next crop or cut-out. Gives false when
// the page is gone or the bytes do not decode; the latter also closes the page through fail(),
// even if an earlier picture was showing.
QCoro::Task<bool> StickerEditorPage::showPicture(QByteArray bytes) {
  const QPointer<StickerEditorPage> self(this);
  QFuture<std::pair<QImage, QImage>> decoding = QtConcurrent::run([bytes] {
    QImage picture = sticker_editor::decode(bytes);
    // The stage repaints on every drag: it draws a copy near its own size,
    // never a photo of many megapixels scaled anew.
    QImage screen = picture;
    // A 4000 by 3000 photo is scaled down; one of 800 by 600 is used as it is and shares its
    // pixels with `picture`.
    if (std::max(picture.width(), picture.height()) > kScreenEdge) {
      screen = picture.scaled(sticker_editor::fitBox(picture.width(), picture.height(), kScreenEdge),
                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return std::make_pair(picture, screen);
  });
  const std::pair<QImage, QImage> picture = co_await decoding;
  if (!self) co_return false;
  if (picture.first.isNull()) {
    fail(QStringLiteral("读不出这张图片"));
    co_return false;
  }
  image_ = picture.first;
  screen_ = picture.second;
  stageBytes_ = bytes;
  refresh();
  co_return true;
}

void StickerEditorPage::startMovie() {
  // QMovie reads from the buffer as it plays, so the buffer is a child of the page and not a
  // local.
  movieBytes_ = new QBuffer(this);
  movieBytes_->setData(stageBytes_);
  movieBytes_->open(QIODevice::ReadOnly);
  movie_ = new QMovie(movieBytes_, QByteArray(), this);
  connect(movie_, &QMovie::frameChanged, stage_, qOverload<>(&QWidget::update));
  movie_->start();
}

void StickerEditorPage::fail(const QString& text) {
  // A second failure must not show another toast or close the page twice.
  if (failed_) return;
  failed_ = true;
  // Translated here, so callers pass the source text.
  zk_style::showCenterToast(this, L(text));
  PageStack::closePage(this);
}

void StickerEditorPage::tick() {
  if (!player_) return;
  const double p = static_cast<double>(player_->positionMs()) / 1000.0;
  // The player counts in milliseconds: a start of 1.5 seconds seeks to 1500.
  if (sticker_editor::loopsBack(p, start_, length_)) player_->seek(std::llround(start_ * 1000));
}

// ---- what a user does

void StickerEditorPage::back() { PageStack::closePage(this); }

void StickerEditorPage::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    back();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// The first tap selects a layer, a second one on the same layer opens it for editing.
void StickerEditorPage::tapLayer(int index) {
  if (index < 0 || index >= texts_.size()) return;
  if (selected_ == index) {
    editLayer(index);
    return;
  }
  selected_ = index;
  stage_->update();
}

void StickerEditorPage::dragLayer(int index, QPointF delta) {
  if (index < 0 || index >= texts_.size()) return;
  selected_ = index;
  const QPointF centre = sticker_editor::dragged(texts_[index], delta, stage_->content().size());
  texts_[index].cx = centre.x();
  texts_[index].cy = centre.y();
  // A drag comes as many small moves and changes the stage alone; refresh() would rebuild the
  // toolbar on each of them.
  stage_->update();
}

void StickerEditorPage::clearSelection() {
  selected_.reset();
  stage_->update();
}

void StickerEditorPage::setStart(double seconds) {
  start_ = std::max(0.0, seconds);
  // Jumps at once, so the preview shows the new first frame without waiting for tick().
  if (player_) player_->seek(std::llround(start_ * 1000));
  refresh();
}

void StickerEditorPage::setLength(double seconds) {
  length_ = seconds;
  refresh();
}

void StickerEditorPage::toggleSquare() {
  // Nothing else needs updating: outputBox() and squareCrop() are worked out from this flag when
  // asked.
  square_ = !square_;
  refresh();
}

// With no layer selected this adds a new one.
QCoro::Task<void> StickerEditorPage::editText() { co_await editLayer(selected_); }

QCoro::Task<void> StickerEditorPage::editLayer(std::optional<int> layer) {
  if (!status_.isEmpty()) co_return;
  // An index that no longer fits is treated as a request for a new text.
  if (layer && (*layer < 0 || *layer >= texts_.size())) layer.reset();
  const QPointer<StickerEditorPage> self(this);
  std::optional<StickerText> current;
  if (layer) current = texts_[*layer];
  const std::optional<StickerText> answer = co_await editStickerText(this, current);
  if (!self || !answer) co_return;
  if (!layer) {
    if (answer->text.trimmed().isEmpty()) co_return;
    texts_.append(*answer);
    selected_ = static_cast<int>(texts_.size() - 1);
  } else if (*layer < texts_.size()) {
    if (answer->text.trimmed().isEmpty()) {
      texts_.removeAt(*layer);
      // Removal shifts later layers down, so the old index would now select a different one.
      selected_.reset();
    } else {
      // The look is taken over field by field and the answer's cx and cy are left aside, so the
      // layer stays where it was dragged.
      StickerText& kept = texts_[*layer];
      kept.text = answer->text;
      kept.color = answer->color;
      kept.size = answer->size;
      kept.outline = answer->outline;
    }
  }
  refresh();
}

QCoro::Task<void> StickerEditorPage::crop() {
  if (animated_ || image_.isNull() || !status_.isEmpty()) co_return;
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  const QPointer<StickerEditorPage> self(this);
  // Crops what is on the stage, so a cut-out picture can be cropped too. sourceBytes_ is not
  // changed by this.
  auto pushing = stack->push(new CropPage(stageBytes_, QStringLiteral("裁剪表情")));
  const std::any answer = co_await std::move(pushing);
  if (!self) co_return;
  // The pointer form of any_cast gives null, and does not throw, when the crop page closed without
  // a picture.
  const QByteArray* png = std::any_cast<QByteArray>(&answer);
  if (!png) co_return;
  co_await showPicture(*png);
}

QCoro::Task<void> StickerEditorPage::toggleCutout() {
  if (animated_ || image_.isNull() || !status_.isEmpty()) co_return;
  const QPointer<StickerEditorPage> self(this);
  if (cutout_) {
    cutout_ = false;
    // Turning the cut-out off needs no request: the original file is decoded anew, which also
    // undoes any crop made since.
    co_await showPicture(sourceBytes_);
    co_return;
  }
  const QByteArray input = stageBytes_.isEmpty() ? sourceBytes_ : stageBytes_;
  // Locks the tools and the done button until the status is cleared, so each way out on a living
  // page has to clear it.
  setStatus(L(QStringLiteral("正在去除背景…")));
  std::optional<QString> refusal;
  QByteArray png;
  try {
    QFuture<QByteArray> shrinking = QtConcurrent::run(sticker_editor::shrinkForCutout, input);
    const QByteArray jpeg = co_await shrinking;
    if (!self) co_return;
    // Thrown to land in the general handler below, which words the refusal.
    if (jpeg.isEmpty()) throw std::runtime_error("the picture does not decode");
    auto cutting = api_.cutout(jpeg);
    png = co_await std::move(cutting);
  } catch (const ChatApiException& e) {
    refusal = e.message;
  } catch (const ScopeCancelled&) {
    // The account's requests were called off, which is no failure to tell the user about.
    if (self) setStatus(QString());
    co_return;
  } catch (const std::exception&) {
    refusal = L(QStringLiteral("去除背景失败"));
  }
  if (!self) co_return;
  if (refusal) {
    setStatus(QString());
    zk_style::showCenterToast(this, *refusal);
    co_return;
  }
  // Set before showPicture(), whose refresh() already draws the tool with its new label, and taken
  // back below if the picture does not decode.
  cutout_ = true;
  const bool shown = co_await showPicture(png);
  if (!self) co_return;
  if (!shown) cutout_ = false;
  setStatus(QString());
}

QCoro::Task<void> StickerEditorPage::chooseEmoji() {
  const QPointer<StickerEditorPage> self(this);
  const std::optional<QString> picked = co_await pickStickerEmoji(this);
  if (!self || !picked || picked->isEmpty()) co_return;
  emoji_ = *picked;
  refresh();
}

QCoro::Task<void> StickerEditorPage::done() {
  if (!doneEnabled()) co_return;
  const QPointer<StickerEditorPage> self(this);
  // A sticker needs an emoji; closing the picker without one abandons the whole step and leaves
  // the page as it was.
  if (emoji_.isEmpty()) {
    const std::optional<QString> picked = co_await pickStickerEmoji(this);
    if (!self || !picked || picked->isEmpty()) co_return;
    emoji_ = *picked;
    refresh();
    // The page stayed live while the picker was open, so another job may have started since the
    // first check.
    if (!doneEnabled()) co_return;
  }
  setStatus(L(QStringLiteral("正在制作表情…")));
  // What is sent is what the page shows now, whatever changes while it goes.
  const QList<StickerText> layers = texts_;
  const QSize box = outputBox();
  const QString packID = pack_.id;
  StickerSource source;
  source.emoji = emoji_;
  std::optional<QString> refusal;
  std::optional<StickerPack> added;
  try {
    if (animated_) {
      const PickedFile file = file_;
      // Taken before the first wait, like the layers, so a tap on the frame tool during the upload
      // does not affect this sticker.
      const std::optional<std::array<double, 4>> cut = squareCrop();
      const bool isVideo = video();
      const double start = start_;
      const double length = length_;
      auto uploading = services_.upload(file.bytes, file.type, file.name, file.path, file.size, 180s);
      const QString url = co_await std::move(uploading);
      if (!self) co_return;
      // The text layers travel as a picture of their own; the animated source is uploaded as
      // picked and not redrawn here.
      QFuture<QByteArray> painting = QtConcurrent::run(sticker_editor::overlay, layers, box);
      const QByteArray over = co_await painting;
      if (!self) co_return;
      source.src = url;
      source.crop = cut;
      if (isVideo) {
        source.start = start;
        source.length = length;
      }
      source.overlay = over;
    } else {
      // run() copies its arguments, so the worker has its own handle on the picture and never
      // touches the page. It composes from the full-size image_, not from the smaller copy on the
      // stage.
      QFuture<QByteArray> composing = QtConcurrent::run(sticker_editor::composeStatic, image_, layers, box);
      const QByteArray png = co_await composing;
      if (!self) co_return;
      if (png.isEmpty()) throw std::runtime_error("the sticker does not encode");
      source.data = png;
    }
    auto adding = api_.add(packID, source);
    added = co_await std::move(adding);
  } catch (const ChatApiException& e) {
    refusal = e.message;
  } catch (const ScopeCancelled&) {
    if (self) setStatus(QString());
    co_return;
  } catch (const std::exception&) {
    refusal = failText();
  }
  if (!self) co_return;
  setStatus(QString());
  if (added) {
    // The updated pack is the answer the page that opened this one receives.
    PageStack::closePage(this, *added);
    co_return;
  }
  // The page stays open with its layers, emoji and trim intact, so the user can try again.
  zk_style::showCenterToast(this, refusal.value_or(failText()));
}

// ---- the view

void StickerEditorPage::setStatus(const QString& text) {
  status_ = text;
  refresh();
}

// Call after any change to the picture, emoji, status, frame or trim. It replaces the tool
// buttons, so pointers to them do not survive it.
void StickerEditorPage::refresh() {
  done_->setEnabled(doneEnabled());
  done_->setColor(doneEnabled() ? accent() : Zk::sub(*theme()));
  if (trim_) trim_->sync();
  rebuildToolbar();
  stage_->update();
  update();
}

void StickerEditorPage::rebuildToolbar() {
  auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
  for (const QPointer<Tool>& t : tools_) {
    if (!t) continue;
    // A tool may be rebuilt from its own click: it goes once that ends.
    t->hide();
    // Taken out of the row right away, or the old tools would share its width with the new ones
    // until they are deleted.
    row->removeWidget(t);
    t->deleteLater();
  }
  tools_.clear();
  // Holds back crop, cut-out and text. The frame and emoji tools stay usable, since done() copies
  // what they change before it waits on the network.
  const bool idle = status_.isEmpty();
  const bool decoded = !image_.isNull();
  auto add = [&](ToolIcon icon, const QString& label, std::function<void()> onTap, bool active,
                 const QString& glyph = QString()) {
    auto* t = new Tool(icon, label, std::move(onTap), active, glyph, toolbar_);
    row->addWidget(t, 1);
    tools_.append(t);
  };
  if (!animated_) {
    add(ToolIcon::crop, L(QStringLiteral("裁剪")), decoded && idle ? std::function<void()>([this] { crop(); }) : nullptr,
        false);
    add(cutout_ ? ToolIcon::undo : ToolIcon::wand, cutout_ ? L(QStringLiteral("恢复背景")) : L(QStringLiteral("去背景")),
        decoded && idle ? std::function<void()>([this] { toggleCutout(); }) : nullptr, cutout_);
  } else {
    add(square_ ? ToolIcon::square : ToolIcon::freeCrop, square_ ? L(QStringLiteral("正方形")) : L(QStringLiteral("原比例")),
        [this] { toggleSquare(); }, square_);
  }
  add(ToolIcon::text, L(QStringLiteral("文字")), idle ? std::function<void()>([this] { editText(); }) : nullptr, false);
  add(ToolIcon::addReaction, emoji_.isEmpty() ? L(QStringLiteral("表情符号")) : L(QStringLiteral("对应表情")),
      [this] { chooseEmoji(); }, false, emoji_);
}

void StickerEditorPage::restyle() { refresh(); }

void StickerEditorPage::paintEvent(QPaintEvent*) {
  const double k = scale();
  ScaledPainter sp(this, k);
  QPainter& p = sp.p;
  const QvTheme& t = *theme();
  const QSizeF size(width() / k, height() / k);
  p.fillRect(QRectF(QPointF(0, 0), size), QColor::fromRgba(t.dark ? 0xFF0A101A : 0xFFF1F2F5));
  // The bar: the back arrow, the title, the action.
  zk_icons::paint(p, zk_icons::Icon::back, QRectF(12, (kHeader - 24) / 2, 24, 24), Zk::ink(t));
  p.setFont(zk_style::font(17, 600));
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(0, 0, size.width(), kHeader), Qt::AlignCenter, L(QStringLiteral("制作表情")));
  // Under the tools: the rounded bar they sit on.
  const QRectF bar(toolbar_->geometry().topLeft() / k, QSizeF(toolbar_->size()) / k);
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::surface(t));
  p.drawRoundedRect(bar, 16, 16);
}

void StickerEditorPage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  const double k = scale();
  const double w = width() / k;
  const double h = height() / k;
  auto at = [k](double x, double y, double ww, double hh) {
    return QRect(static_cast<int>(std::lround(x * k)), static_cast<int>(std::lround(y * k)),
                 static_cast<int>(std::lround(ww * k)), static_cast<int>(std::lround(hh * k)));
  };
  // The size hint is in real pixels, so it is divided by the scale before at() multiplies it
  // again.
  const QSize action = done_->sizeHint();
  done_->setGeometry(at(w - 12 - action.width() / k, (kHeader - action.height() / k) / 2, action.width() / k,
                        action.height() / k));
  // Laid out from the bottom up. At a height of 800 the tools start at 722 and the stage gets 52
  // to 722; with a trim bar, which takes 76, it ends at 646.
  const double toolTop = h - kGap - kToolbar;
  toolbar_->setGeometry(at(kSide, toolTop, w - 2 * kSide, kToolbar));
  double stageBottom = toolTop;
  if (trim_) {
    stageBottom -= kTrim;
    trim_->setGeometry(at(kSide, stageBottom, w - 2 * kSide, kTrim));
  }
  // In a very low window the bars leave nothing over; the height is then 0 and not negative.
  stage_->setGeometry(at(0, kHeader, w, std::max(0.0, stageBottom - kHeader)));
}

void StickerEditorPage::mousePressEvent(QMouseEvent* e) {
  const double k = scale();
  // The arrow is drawn 24 units wide, but the whole 52 by 52 corner answers to a press.
  if (QRectF(0, 0, 52, kHeader).contains(e->position() / k)) {
    back();
    return;
  }
  ZkWidget::mousePressEvent(e);
}

QSizeF StickerEditorPage::bodySize() const {
  const double k = scale();
  return {width() / k, height() / k - kHeader};
}

// The live source comes first: the player's frame, then the GIF's. A GIF without a valid frame
// falls back to the decoded still, so the stage does not go blank.
QImage StickerEditorPage::shownFrame() const {
  if (player_) return player_->currentFrame();
  if (movie_ && movie_->isValid()) {
    const QImage frame = movie_->currentImage();
    if (!frame.isNull()) return frame;
  }
  return screen_;
}
