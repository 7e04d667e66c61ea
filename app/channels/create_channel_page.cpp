/*
 * Builds the form for a new channel and runs the two flows behind it. The constructor wires the
 * fields, the two kind rows and the buttons to the page's own state, and small private button
 * classes paint themselves from the current theme. pickFace() goes from the file picker through
 * the crop page to setFace(), which only keeps the bytes. create() then bundles name, about text,
 * kind and face into a draft, and closes the page with the channel made. busy_ keeps the flows
 * from starting while a creation runs, and alive_ lets each one stop if the page goes while it
 * waits.
 */
#include "channels/create_channel_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "channels/channel_client.h"
#include "channels/picked_bytes.h"
#include "core/owner_bound.h"
#include "core/platform_bridge.h"
#include "core/ports/file_picker.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "media/crop_page.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

// Half the side of the face button, which is therefore 64 by 64.
constexpr double kFaceRadius = 32;
// No photo a phone takes comes near this; a larger file is no face.
constexpr qint64 kMostFaceBytes = 40 * 1024 * 1024;

// Looks the theme up on every call, so a repaint picks up a changed theme; a stored colour would
// keep the old one.
QColor current(QColor (*pick)(const QvTheme&)) { return pick(*app_theme::currentTheme()); }

// "创建", or a small spinner while the creation runs.
class CreateAction : public QAbstractButton {
 public:
  explicit CreateAction(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setText(L(QStringLiteral("创建")));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(64, 40);
  }
  void setBusy(bool busy) {
    busy_ = busy;
    // Disabling stops further clicks, but create() can also be called directly and so tests busy_
    // itself.
    setEnabled(!busy);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (busy_) {
      zk_icons::paint(p, zk_icons::Icon::spinner, QRectF(rect().center() - QPointF(9, 9), QSizeF(18, 18)),
                      current(&Zk::accent));
      return;
    }
    p.setFont(zk_style::font(15, 600));
    p.setPen(current(&Zk::accent));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool busy_ = false;
};

// The round face: the picked picture, or an add-photo mark on the accent.
class FaceButton : public QAbstractButton {
 public:
  explicit FaceButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("channelFace"));
    setAccessibleName(L(QStringLiteral("裁剪头像")));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(int(kFaceRadius * 2), int(kFaceRadius * 2));
  }
  void setPicture(const QByteArray& png) {
    // Empty or undecodable bytes give a null image, and painting then falls back to the camera
    // mark.
    picture_ = QImage::fromData(png);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    QPainterPath round;
    round.addEllipse(box);
    if (!picture_.isNull()) {
      p.setClipPath(round);
      // The picture is stretched to the square box and cut round by the clip, so it keeps its
      // proportions only if it is square itself.
      p.drawImage(box, picture_);
      return;
    }
    p.fillPath(round, current(&Zk::accent));
    zk_icons::paint(p, zk_icons::Icon::camera, box.adjusted(20, 20, -20, -20), Qt::white);
  }

 private:
  QImage picture_;
};

// One radio row: the label over its description, the mark at the end.
class KindRow : public QAbstractButton {
 public:
  KindRow(QString title, QString detail, QWidget* parent = nullptr)
      : QAbstractButton(parent), title_(std::move(title)), detail_(std::move(detail)) {
    setCheckable(true);
    // Qt keeps one button checked among auto-exclusive siblings, so both rows must end up in the
    // same parent widget. Clicking the checked row leaves it checked.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title_);
    setMinimumHeight(60);
  }
  QSize sizeHint() const override { return {320, 60}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(rect());
    zk_icons::paintChoiceMark(p, QRectF(whole.left() + 4, whole.center().y() - 10, 20, 20), isChecked() ? 1 : 0,
                              current(&Zk::sub), current(&Zk::accent), 1);
    // The text starts at 36 to clear the choice mark, which spans 4 to 24; the description sits 22
    // below the title's top.
    const QRectF text = whole.adjusted(36, 8, -4, -8);
    p.setPen(current(&Zk::ink));
    p.setFont(zk_style::font(15, 500));
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop, title_);
    p.setPen(current(&Zk::sub));
    p.setFont(zk_style::font(12.5));
    p.drawText(text.adjusted(0, 22, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, detail_);
  }

 private:
  QString title_, detail_;
};

}  // namespace

CreateChannelPage::CreateChannelPage(std::unique_ptr<ChannelApi> api, channel_pages::FaceUpload upload,
                                     FilePicker* files, QWidget* parent)
    : ZkWidget(parent), api_(std::move(api)), upload_(std::move(upload)), files_(files) {
  setObjectName(QStringLiteral("createChannelPage"));
  // The handlers reach the page through this pointer and test it first, as it turns null when the
  // page is destroyed.
  const QPointer<CreateChannelPage> self(this);
  // Made before the bar, which takes it as its action.
  auto* action = new CreateAction;
  action->setObjectName(QStringLiteral("channelCreateAction"));
  create_ = action;
  connect(create_, &QAbstractButton::clicked, this, [self] {
    if (self) self->create();
  });
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("新建频道")); },
                           [self] {
                             if (self) PageStack::closePage(self);
                           },
                           {create_}, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(bar);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(px(20), px(16), px(20), px(16));
  body->setSpacing(px(12));

  auto* head = new QHBoxLayout;
  head->setSpacing(px(16));
  auto* face = new FaceButton;
  faceButton_ = face;
  connect(faceButton_, &QAbstractButton::clicked, this, [self] {
    if (self) self->pickFace();
  });
  head->addWidget(faceButton_, 0, Qt::AlignVCenter);
  name_ = new ZkTextField(L(QStringLiteral("频道名称")), std::nullopt, this);
  name_->setObjectName(QStringLiteral("channelName"));
  connect(name_, &QLineEdit::textChanged, this, [self](const QString& text) {
    if (!self) return;
    const QString cut = channel_pages::clipped(text, channel_pages::kNameMax);
    // Setting the text raises textChanged again. That second pass ends the matter only because
    // clipped() finds nothing left to cut, so clipping has to be stable on its own result.
    if (cut.size() != text.size()) self->name_->setText(cut);
  });
  head->addWidget(name_, 1, Qt::AlignVCenter);
  body->addLayout(head);

  about_ = new QPlainTextEdit;
  about_->setObjectName(QStringLiteral("channelAbout"));
  about_->setPlaceholderText(L(QStringLiteral("简介（可不填）")));
  about_->setTabChangesFocus(true);
  const QFontMetrics lines(about_->font());
  // Room for two to five lines plus 16 for the frame and margins: with a line spacing of 20, the
  // field may be 56 to 116 high.
  about_->setMinimumHeight(lines.lineSpacing() * 2 + 16);
  about_->setMaximumHeight(lines.lineSpacing() * 5 + 16);
  body->addWidget(about_);
  // about_ is set by now, so the first count comes from the empty field.
  auto* counter = new ZkLabel(aboutCount());
  counter->setObjectName(QStringLiteral("channelAboutCount"));
  counter->setAlignment(Qt::AlignRight);
  counter_ = counter;
  body->addWidget(counter_);
  // Typing past the limit is cut back at once, pastes included.
  connect(about_, &QPlainTextEdit::textChanged, this, [self, counter] {
    if (!self) return;
    const QString text = self->about_->toPlainText();
    const QString cut = channel_pages::clipped(text, channel_pages::kAboutMax);
    if (cut.size() != text.size()) {
      // This raises textChanged again, and the nested pass updates the counter, hence the return
      // below. The cursor is moved because setPlainText leaves it at the start, where further
      // typing would land before the text.
      self->about_->setPlainText(cut);
      self->about_->moveCursor(QTextCursor::End);
      return;
    }
    counter->setText(self->aboutCount());
  });

  auto* heading = new ZkText(L(QStringLiteral("频道类型")), 13, 600, [] { return current(&Zk::accent); });
  body->addWidget(heading);
  auto* privateRow = new KindRow(L(QStringLiteral("私有频道")),
                                 L(QStringLiteral("没有频道链接，只有收到你邀请卡片的人才能加入")));
  privateRow->setObjectName(QStringLiteral("channelPrivate"));
  auto* publicRow = new KindRow(L(QStringLiteral("公开频道")),
                                L(QStringLiteral("有频道链接，拿到链接或频道名片的人都能查看和加入")));
  publicRow->setObjectName(QStringLiteral("channelPublic"));
  // The order matters: setPublic() takes index 0 for private and 1 for public.
  kinds_ = {privateRow, publicRow};
  // Checked before the handlers are connected, so none runs; public_ already starts out false to
  // match.
  privateRow->setChecked(true);
  // A switch toggles both rows, one off and one on. Acting on the one turned on sets public_ once
  // per switch.
  connect(privateRow, &QAbstractButton::toggled, this, [self](bool on) {
    if (self && on) self->public_ = false;
  });
  connect(publicRow, &QAbstractButton::toggled, this, [self](bool on) {
    if (self && on) self->public_ = true;
  });
  body->addWidget(privateRow);
  body->addWidget(publicRow);
  body->addWidget(new ZkText(
      L(QStringLiteral("频道里只有你能发内容，订阅者不能回复。订阅者看不到彼此，也看不到这个频道是谁创建的。")), 12, 400,
      [] { return current(&Zk::sub); }));
  body->addStretch(1);
  column->addLayout(body, 1);
}

CreateChannelPage::~CreateChannelPage() = default;

QString CreateChannelPage::aboutCount() const {
  const qsizetype n = about_ ? channel_pages::characters(about_->toPlainText()) : 0;
  return QString::number(n) + u'/' + QString::number(channel_pages::kAboutMax);
}

// Goes through the row instead of writing public_, so mark and value cannot part. A row already
// checked emits nothing, and public_ then holds the right value already.
void CreateChannelPage::setPublic(bool isPublic) { kinds_.value(isPublic ? 1 : 0)->setChecked(true); }

// The cast relies on the constructor having put a CreateAction there. The text fields and kind
// rows stay usable while busy, which cannot alter the running creation because its draft is a
// copy.
void CreateChannelPage::sync() {
  static_cast<CreateAction*>(create_)->setBusy(busy_);
  faceButton_->setEnabled(!busy_);
}

void CreateChannelPage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  // A page can be shown more than once; only the first time may take the focus to the name, later
  // ones leave it where it was.
  if (focused_) return;
  focused_ = true;
  name_->setFocus();
}

// Leaving the picker or the crop page without a result keeps the face chosen before, since
// setFace() is reached only with bytes in hand.
QCoro::Task<void> CreateChannelPage::pickFace() {
  if (busy_) co_return;
  const OwnerBound live(alive_.token());
  std::optional<PickedFile> file;
  if (!files_) co_return;
  try {
    auto picking = files_->pickOne(QStringLiteral("image/*"));
    file = co_await live(std::move(picking));
  } catch (const platform_bridge::PickException& e) {
    // The toast needs the page as its widget, so it is shown only if the page is still there.
    if (live) zk_style::showCenterToast(this, e.message());
    co_return;
  }
  if (!file) co_return;
  const QByteArray bytes = co_await live(picked_bytes::read(*file, kMostFaceBytes));
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  // The crop page says so itself when the file is no picture; then
  // nothing comes back.
  const std::any answer = co_await live(stack->push(new CropPage(bytes, QStringLiteral("裁剪头像"))));
  // The pointer form of any_cast gives null for an empty answer or one of another type, where the
  // value form would throw.
  const QByteArray* png = std::any_cast<QByteArray>(&answer);
  if (!png || png->isEmpty()) co_return;
  setFace(*png);
}

// The encoded bytes are kept for the upload and the button decodes its own image from them. An
// empty array clears both.
void CreateChannelPage::setFace(QByteArray png) {
  face_ = std::move(png);
  static_cast<FaceButton*>(faceButton_)->setPicture(face_);
}

QCoro::Task<void> CreateChannelPage::create() {
  if (busy_) co_return;
  const QString name = name_->text().trimmed();
  if (name.isEmpty()) {
    zk_style::showCenterToast(this, L(QStringLiteral("请填写频道名称")));
    co_return;
  }
  const OwnerBound live(alive_.token());
  // Set with no suspension between the test above and here, so a second call cannot slip in.
  busy_ = true;
  sync();
  channel_pages::ChannelDraft draft{name, about_->toPlainText(), public_, face_};
  std::optional<channel_pages::ChannelMade> made;
  // Unset means success, a text is a refusal to show, and an empty text ends the attempt without a
  // toast.
  std::optional<QString> refused;
  try {
    made = co_await live(channel_pages::createChannel(*api_, upload_, std::move(draft)));
  } catch (const ChatApiException& e) {
    refused = e.message;
  } catch (const ScopeCancelled&) {
    // The account went; so will this page.
    refused = QString();
  }
  // A failure reaches here even when the page went meanwhile.
  if (!live) co_return;
  // Released before the outcome is handled: after a refusal the page stays open with everything
  // typed, ready for another try.
  busy_ = false;
  sync();
  if (refused) {
    if (!refused->isEmpty()) zk_style::showCenterToast(this, *refused);
    co_return;
  }
  // The channel exists even though its face failed, so this is only a notice and the page still
  // closes with the channel.
  if (made->faceFailed) zk_style::showCenterToast(this, L(QStringLiteral("头像没有上传成功，可以在频道资料里再换")));
  PageStack::closePage(this, made->channel);
}

void CreateChannelPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
