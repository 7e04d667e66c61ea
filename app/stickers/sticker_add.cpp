// Adding a sticker to an own pack: the source picked in a dialog, a
// Telegram sticker file sent as it is under a blocking card, anything the
// editor can read through the editor.
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "media/editing_views.h"
#include "media/native_gesture_stub.h"
#include "social/social_api.h"
#include "stickers/sticker_client.h"
#include "stickers/sticker_editor.h"
#include "stickers/sticker_editor_parts.h"

using l10n::L;
using namespace std::chrono_literals;
using namespace sticker_editor_parts;

namespace {

const QvTheme& current() { return *app_theme::currentTheme(); }

// The text busy() shows for a failure that brings no message meant for the user.
QString failText() { return L(QStringLiteral("处理失败，请稍后再试")); }

// What a row of the source dialog hands back.
struct Picked {
  // Closing the dialog without a choice hands back no Picked at all, which pickSource() tells
  // apart from a Picked that carries an error.
  std::optional<PickedFile> file;
  std::optional<QString> error;
};

// A route with one card in the middle of the window.
class CardRoute : public ZkRoute {
 public:
  // `width` is in unscaled units and is an upper limit; place() scales it and narrows it for small
  // windows. The caller puts its layout on card().
  CardRoute(QWidget* context, bool dismissible, double width)
      : ZkRoute(context, Options{QColor(0, 0, 0, 110), dismissible, 150, false}), width_(width) {
    card_ = new ZkCard(ZkCard::Look{16, 8, QColor(0, 0, 0, 70), [] { return Zk::surface(current()); }}, this);
    addBox(card_);
  }
  ZkCard* card() const { return card_; }

 protected:
  void place() override {
    const double k = scale();
    // Leaves at least 16 scaled units on either side. At scale 1 a card of 320 stays 320 in a
    // window 360 wide, and shrinks to 268 in one 300 wide.
    const int w = std::min(width() - static_cast<int>(32 * k), static_cast<int>(std::lround(width_ * k)));
    // The card's own margins hold its shadow; its layout fills what is inside.
    const QLayout* column = card_->layout();
    // 100 applies only to a card without a layout. Otherwise the height is asked for at the final
    // width, because wrapped paragraphs grow taller as the card gets narrower.
    int h = static_cast<int>(100 * k);
    if (column) h = column->hasHeightForWidth() ? column->heightForWidth(w) : column->sizeHint().height();
    card_->setCard(QRect((width() - w) / 2, (height() - h) / 2, w, h));
  }

 private:
  double width_;
  ZkCard* card_;
};

// A paragraph painted in the kit's font, inset like the rows' labels.
class Paragraph : public ZkWidget {
 public:
  static constexpr double kInset = 8;
  Paragraph(QString text, double size, int weight, bool sub, double lineHeight = 0)
      : text_(std::move(text)), size_(size), weight_(weight), sub_(sub), lineHeight_(lineHeight) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  bool hasHeightForWidth() const override { return true; }
  // Counts the wrapped lines, then multiplies them by the wanted line height. Two lines at size
  // 12.5 and line height 1.4 take 2 * 17.5 = 35 at scale 1, plus 2 spare pixels. The box of 10000
  // leaves room for the text to wrap freely, and an empty text still counts as one line.
  int heightForWidth(int w) const override {
    const QFontMetricsF m(zk_style::font(size_ * scale(), weight_));
    const QRectF r = m.boundingRect(QRectF(0, 0, std::max(1, w - 2 * px(kInset)), 10000), Qt::TextWordWrap, text_);
    const double lines = std::max(1.0, std::round(r.height() / m.lineSpacing()));
    const double line = lineHeight_ > 0 ? size_ * lineHeight_ * scale() : m.lineSpacing();
    return static_cast<int>(std::ceil(lines * line)) + 2;
  }
  QSize sizeHint() const override { return QSize(px(280), heightForWidth(px(280))); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(zk_style::font(size_ * scale(), weight_));
    p.setPen(sub_ ? Zk::sub(current()) : Zk::ink(current()));
    // Inset, font and wrapping must match heightForWidth(), or the text would break into other
    // lines than were measured.
    p.drawText(rect().adjusted(px(kInset), 0, -px(kInset), 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
  }

 private:
  QString text_;
  double size_;
  int weight_;
  bool sub_;
  double lineHeight_;
};

// The card of the busy dialog: a turning spinner over its text.
class BusyCard : public ZkWidget {
 public:
  BusyCard() {
    setObjectName(QStringLiteral("stickerBusy"));
    turner_ = new QTimer(this);
    turner_->setInterval(50);
    connect(turner_, &QTimer::timeout, this, [this] {
      // Stays within 0 to 1, where 1 is a full turn. Steps of 0.06 every 50 ms make one turn in
      // about 0.83 seconds.
      turn_ = std::fmod(turn_ + 0.06, 1.0);
      update();
    });
    turner_->start();
  }
  QSize sizeHint() const override { return QSize(px(220), px(110)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, scale());
    const double w = width() / scale();
    editing_views::paintSpinner(sp.p, QPointF(w / 2, 36), 14, turn_, Zk::ink(current()));
    sp.p.setFont(zk_style::font(14));
    sp.p.setPen(Zk::ink(current()));
    sp.p.drawText(QRectF(0, 62, w, 24), Qt::AlignCenter, L(QStringLiteral("正在制作表情…")));
  }

 private:
  QTimer* turner_;
  double turn_ = 0;
};

// The file, texts and upload function are taken by value because they must survive each co_await;
// `api` is only pointed to and has to outlive the task. Errors are not caught here but reach
// busy(), which turns them into a message.
QCoro::Task<StickerPack> sendTelegram(StickerApi* api, StickerEditorServices::Upload upload, QString packID,
                                      PickedFile file, QString emoji) {
  StickerSource source;
  source.emoji = emoji;
  // A small file travels inside the request itself, and one of exactly kInlineMax still does. A
  // larger file, or one whose bytes were not read into memory, is uploaded first and the sticker
  // refers to its URL.
  if (!file.bytes.isEmpty() && file.bytes.size() <= sticker_editor::kInlineMax) {
    source.data = file.bytes;
  } else {
    auto uploading = upload(file.bytes, file.type, file.name, file.path, file.size, 60s);
    source.src = co_await std::move(uploading);
  }
  auto adding = api->add(packID, source);
  StickerPack pack = co_await std::move(adding);
  co_return pack;
}

}  // namespace

namespace sticker_editor {

// Shows the dialog and waits until it closes. Cancelling or dismissing it gives nullopt without a
// message; an error from the picker is shown as a toast. `files` must stay alive until the task
// ends, since the rows use it while the dialog is open.
QCoro::Task<std::optional<PickedFile>> pickSource(QWidget* context, FilePicker& files) {
  const QPointer<QWidget> page(context);
  auto* route = new CardRoute(context, true, 320);
  route->setObjectName(QStringLiteral("stickerSource"));
  auto* column = new QVBoxLayout(route->card());
  column->setSpacing(4);
  column->setContentsMargins(8, 16, 8, 8);
  column->addWidget(new Paragraph(L(QStringLiteral("添加表情")), 17, 600, false));
  // A picker can answer after the dialog has gone. The QPointer is null by then, so the late
  // answer is dropped instead of reaching a deleted route.
  const QPointer<CardRoute> open(route);
  auto answer = [open](std::optional<PickedFile> file, std::optional<QString> error) {
    if (open) open->pop(Picked{std::move(file), std::move(error)});
  };
  QWidget* library = native_gesture_stub::fileTap(files, QStringLiteral("image/*,video/*"), zk_icons::Icon::photoLibrary,
                                                  L(QStringLiteral("从相册选择")), answer);
  library->setObjectName(QStringLiteral("stickerFromLibrary"));
  QWidget* fromFiles = native_gesture_stub::fileTap(files, QStringLiteral("*/*"), zk_icons::Icon::folder,
                                                    L(QStringLiteral("选择文件")), answer);
  fromFiles->setObjectName(QStringLiteral("stickerFromFiles"));
  column->addWidget(library);
  column->addWidget(fromFiles);
  column->addWidget(new Paragraph(L(QStringLiteral("可以用照片、GIF、短视频，或 Telegram 的 .webp / .tgs / .webm 表情。")),
                                  12.5, 400, true, 1.4));
  auto* cancel = new TextPress(L(QStringLiteral("取消")), accent(), false, 500);
  cancel->setObjectName(QStringLiteral("stickerSourceCancel"));
  QObject::connect(cancel, &QAbstractButton::clicked, route, [open] {
    // Pops without a value, so answerAs finds no Picked and the caller gets nullopt.
    if (open) open->pop();
  });
  column->addWidget(cancel, 0, Qt::AlignRight);
  route->open();
  const std::any result = co_await route->result();
  const std::optional<Picked> picked = zk_style::answerAs<Picked>(result);
  if (!picked) co_return std::nullopt;
  // `page` is checked because the widget may have been destroyed while the dialog was open.
  if (picked->error && !picked->error->isEmpty() && page) zk_style::showCenterToast(page, *picked->error);
  co_return picked->file;
}

// Runs `task` under a card the user cannot dismiss, and gives its pack, or nullopt if it failed or
// was cancelled. The function object lives in this coroutine's frame, so its captures last as long
// as the work.
QCoro::Task<std::optional<StickerPack>> busy(QWidget* context, std::function<QCoro::Task<StickerPack>()> task) {
  const QPointer<QWidget> page(context);
  auto* route = new CardRoute(context, false, 220);
  route->setObjectName(QStringLiteral("stickerBusyDialog"));
  auto* column = new QVBoxLayout(route->card());
  column->setContentsMargins(0, 0, 0, 0);
  // Created without a parent; adding it to the layout makes the card its parent, and the spinner's
  // timer ends with it.
  column->addWidget(new BusyCard);
  route->open();
  const QPointer<CardRoute> open(route);
  // The outcome is kept in these two so that success, refusal and cancellation share one way out,
  // which closes the card before any toast appears.
  std::optional<QString> refusal;
  std::optional<StickerPack> done;
  try {
    auto running = task();
    done = co_await std::move(running);
  } catch (const ChatApiException& e) {
    // The service's own message goes to the user, while a cancelled scope stays silent. The
    // std::exception handler has to remain last, or it would also take the types derived from it.
    refusal = e.message;
  } catch (const ScopeCancelled&) {
  } catch (const std::exception&) {
    refusal = failText();
  }
  if (open) open->pop();
  if (refusal && page) zk_style::showCenterToast(page, *refusal);
  co_return done;
}

}  // namespace sticker_editor

// Returns the updated pack, or nullopt when the user backs out, the file does not fit or sending
// fails. `api` and `social` are held by reference across every wait, and by the editor page, so
// they must outlive the task.
QCoro::Task<std::optional<StickerPack>> addStickerTo(QWidget* context, StickerApi& api, StickerPack pack,
                                                     SocialApi& social, StickerEditorServices services) {
  const QPointer<QWidget> page(context);
  if (!services.files) co_return std::nullopt;
  const std::optional<PickedFile> file = co_await sticker_editor::pickSource(context, *services.files);
  // Checked after each dialog: without the page there is nothing left to open the next step on.
  if (!page || !file) co_return std::nullopt;
  // Comes before the check of the media kind, so a file recognised here skips the editor even if
  // it would also count as an image or a video.
  if (sticker_editor::telegramFile(*file)) {
    const std::optional<QString> emoji = co_await pickStickerEmoji(context);
    if (!page || !emoji || emoji->isEmpty()) co_return std::nullopt;
    StickerEditorServices::Upload upload = services.upload;
    // An upload function given by the caller takes precedence; SocialApi is used only when there
    // is none.
    if (!upload) {
      SocialApi* s = &social;
      upload = [s](QByteArray bytes, QString type, QString name, QString path, qint64 size,
                   std::chrono::milliseconds timeout) {
        return s->uploadBytes(std::move(bytes), std::move(type), std::move(name), std::move(path), size, timeout);
      };
    }
    StickerApi* a = &api;
    const QString packID = pack.id;
    const PickedFile picked = *file;
    const QString chosen = *emoji;
    // The lambda holds copies and a pointer and is no coroutine itself; it hands everything on to
    // sendTelegram(), whose own frame keeps the values.
    auto working = sticker_editor::busy(context, [a, upload, packID, picked, chosen] {
      return sendTelegram(a, upload, packID, picked, chosen);
    });
    const std::optional<StickerPack> added = co_await std::move(working);
    co_return added;
  }
  const QString kind = picked_file::mediaKindOf(*file);
  if (kind == u"image" || kind == u"video") {
    // An image needs its bytes in memory to be edited. A video without them is let through to the
    // editor.
    if (kind == u"image" && file->bytes.isEmpty()) {
      zk_style::showCenterToast(context, L(QStringLiteral("图片太大或读不出来，换一张试试")));
      co_return std::nullopt;
    }
    // The root stack is preferred, then the one nearest to `context`; with neither there is
    // nowhere to push the editor.
    PageStack* stack = PageStack::rootOf(context);
    if (!stack) stack = PageStack::of(context);
    if (!stack) co_return std::nullopt;
    auto pushing = stack->push(new StickerEditorPage(api, social, pack, *file, services));
    const std::any answer = co_await std::move(pushing);
    // Leaving the editor without a StickerPack as its answer gives nullopt, the same as cancelling
    // earlier.
    co_return zk_style::answerAs<StickerPack>(answer);
  }
  zk_style::showCenterToast(
      context, L(QStringLiteral("不支持这种文件，可以用图片、GIF、视频或 Telegram 表情（.webp / .tgs / .webm）")));
  co_return std::nullopt;
}
