/*
 * Lets a user edit the picture, nickname, bio and public ID of an account. The text fields, the
 * face and the picker are made once in the constructor, while rebuild() makes the labels, counters
 * and rows around them anew from busy_, error_, faceURL_ and customID_. A write raises busy_
 * through setBusy(), awaits the service and lowers the flag again; the methods that start one
 * refuse while it is set, so writes don't overlap. A picked picture is cut to a PNG, uploaded and
 * stored at once with the name and bio, whereas edited text waits for save(), which closes the
 * page on success.
 */
#include "social/social_pages_profile.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "social/account_rules.h"
#include "social/dialog_buttons.h"
#include "social/qv_id.h"
#include "social/text_entry_dialog.h"

using l10n::L;

namespace {

constexpr int kNickLength = 20;
constexpr int kBioLength = account_rules::kBioGraphemes;
constexpr int kCustomLength = 16;
constexpr int kAvatarSide = 512;
using profile_page::kMostAvatarBytes;

// A label above the field and its counter below.
QWidget* profileField(const QString& label, QWidget* field, ZkLabel* counter) {
  const QvTheme& t = *app_theme::currentTheme();
  auto* box = new QWidget;
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(20, 6, 20, 2);
  lay->setSpacing(6);
  auto* title = new ZkLabel(label, box);
  title->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(Zk::sub(t).name()));
  lay->addWidget(title);
  lay->addWidget(field);
  counter->setAlignment(Qt::AlignRight);
  counter->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Zk::sub(t).name()));
  lay->addWidget(counter);
  return box;
}

// Three graphemes against a limit of 20 give "3/20". Nothing is cut here, so a text over the limit
// shows as such, for example "25/20".
QString countOf(const QString& text, int most) {
  return QStringLiteral("%1/%2").arg(account_rules::graphemeCount(text)).arg(most);
}

}  // namespace

// The kept widgets must exist before rebuild(), which uses them unchecked. loadCustom() comes
// last: until it answers, the page shows the public ID that an empty customID_ gives.
EditProfilePage::EditProfilePage(Inputs in, QWidget* parent)
    // The arrow is this page's own close: it answers whether an avatar went in.
    : AccountPage([] { return L(QStringLiteral("编辑资料")); }, [this] { leave(); },
                  {dialog_buttons::textButton(QString(), Zk::brand(), 600, nullptr)}, parent),
      in_(std::move(in)) {
  setObjectName(QStringLiteral("editProfilePage"));
  faceURL_ = in_.faceURL;
  // The button went to the base class in the initializer list, before done_ could be set, so it is
  // found again as the bar's button that is not the back button. The lines below use done_
  // unchecked, so the bar must hold one.
  for (QPushButton* b : bar()->findChildren<QPushButton*>()) {
    if (b != bar()->backButton()) done_ = b;
  }
  done_->setObjectName(QStringLiteral("profileDone"));
  connect(done_, &QAbstractButton::clicked, this, [this] { save(); });
  nickname_ = new ZkTextField(L(QStringLiteral("聊天和好友列表里显示的名字")));
  nickname_->setObjectName(QStringLiteral("profileNickname"));
  nickname_->setMaxLength(kNickLength);
  // left() counts UTF-16 units, so an emoji made of two units takes two of the 20.
  nickname_->setText(in_.nickname.left(kNickLength));
  bio_ = new QPlainTextEdit;
  bio_->setObjectName(QStringLiteral("profileBio"));
  bio_->setPlaceholderText(L(QStringLiteral("一段简短的自我介绍")));
  bio_->setPlainText(in_.bio);
  bio_->setTabChangesFocus(true);
  const QFontMetrics lines(bio_->font());
  // Room for three lines and 16 px more: a line spacing of 18 gives 18 * 3 + 16 = 70.
  bio_->setFixedHeight(lines.lineSpacing() * 3 + 16);
  // A longer bio stays editable; what is saved is cut to the limit.
  connect(bio_, &QPlainTextEdit::textChanged, this, [this] {
    // Looked up by name on each edit, because rebuild() replaces the counter and a stored pointer
    // would go stale.
    if (auto* counter = findChild<ZkLabel*>(QStringLiteral("bioCount"))) counter->setText(countOf(bio_->toPlainText(), kBioLength));
  });
  // The avatar with its camera badge, the whole square the picker.
  face_ = new QWidget;
  face_->setFixedSize(96, 96);
  auto* badge = new ZkTile(zk_icons::Icon::camera, ZkTone::blue, 28, face_);
  // Flush with the lower right corner of the 96 px square, as 68 + 28 = 96.
  badge->setGeometry(68, 68, 28, 28);
  const QPointer<EditProfilePage> self(this);
  // The widget the picker returns for face_ is the one rebuild() lays out. Without a picker face_
  // is laid out by itself.
  if (in_.imagePick) {
    pick_ = in_.imagePick(face_, [self](std::optional<PickedFile> file, std::optional<QString> error) {
      if (self) self->picked(std::move(file), std::move(error));
    });
  }
  // Typing refreshes the counter alone; the avatar keeps the name it was built with until the next
  // rebuild().
  connect(nickname_, &QLineEdit::textChanged, this, [this] {
    if (auto* counter = findChild<ZkLabel*>(QStringLiteral("nicknameCount"))) counter->setText(countOf(nickname_->text(), kNickLength));
  });
  rebuild();
  loadCustom();
}

QString EditProfilePage::publicID() const { return qv_id::qvPublicId(customID_, in_.userID); }

// Falls back to the name the page opened with when the field is blank: with "Ann" given, a field
// of spaces still yields "Ann". The avatar and the picture's write use this, while save() refuses
// a blank field instead.
QString EditProfilePage::shownName() const {
  const QString typed = nickname_ ? nickname_->text().trimmed() : QString();
  return typed.isEmpty() ? in_.nickname : typed;
}

QString EditProfilePage::bioText() const { return account_rules::bioText(bio_ ? bio_->toPlainText() : QString()); }

// Changes the flag and rebuilds in one step, since the buttons take their enabled state from busy_
// in rebuild().
void EditProfilePage::setBusy(bool on) {
  busy_ = on;
  rebuild();
}

// The typed text lives in the kept field widgets, so a rebuild in the middle of an edit does not
// lose it.
void EditProfilePage::rebuild() {
  const QvTheme& t = *app_theme::currentTheme();
  done_->setText(busy_ ? L(QStringLiteral("保存中")) : L(QStringLiteral("完成")));
  done_->setEnabled(!busy_);
  if (QAbstractButton* back = bar()->backButton()) back->setEnabled(!busy_);

  // The avatar anew for the shown name and picture, under its badge.
  delete face_->findChild<ZkAvatar*>(QStringLiteral("profileAvatar"));
  auto* avatar = new ZkAvatar(shownName(), 48, faceURL_, std::nullopt, false, face_);
  avatar->setObjectName(QStringLiteral("profileAvatar"));
  avatar->setGeometry(0, 0, 96, 96);
  // Lets a click pass through the picture to face_ beneath it.
  avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A child added to a parent that is already visible stays hidden until shown. lower() then puts
  // it under the badge, which was made earlier.
  avatar->show();
  avatar->lower();
  if (pick_) pick_->setEnabled(!busy_);
  QWidget* pick = pick_ ? pick_.data() : static_cast<QWidget*>(face_);
  auto* faceRow = new QWidget;
  auto* faceLay = new QVBoxLayout(faceRow);
  faceLay->setContentsMargins(0, 12, 0, 4);
  faceLay->setSpacing(4);
  faceLay->addWidget(pick, 0, Qt::AlignHCenter);
  auto* hint = new ZkLabel(L(QStringLiteral("点击头像上传并裁剪")));
  hint->setAlignment(Qt::AlignHCenter);
  hint->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
  faceLay->addWidget(hint);
  // The prefix also matches https. An empty address, or one of another kind, gets no button for
  // the large view.
  if (faceURL_.startsWith(QLatin1String("http")) && in_.openFace) {
    auto* large = dialog_buttons::textButton(L(QStringLiteral("查看大图")), Zk::accent(t), 0, faceRow);
    large->setObjectName(QStringLiteral("profileViewFace"));
    connect(large, &QAbstractButton::clicked, this, [this] {
      if (in_.openFace) in_.openFace(this, faceURL_, shownName());
    });
    faceLay->addWidget(large, 0, Qt::AlignHCenter);
  }

  // Starts from the present count, as the textChanged handlers run only at the next edit.
  auto* nickCount = new ZkLabel(countOf(nickname_->text(), kNickLength));
  nickCount->setObjectName(QStringLiteral("nicknameCount"));
  auto* bioCount = new ZkLabel(countOf(bio_->toPlainText(), kBioLength));
  bioCount->setObjectName(QStringLiteral("bioCount"));
  // Adding the kept fields to new boxes takes them out of the old ones. This must come before
  // setColumn() puts the new column in place, so that they don't go with the old column.
  QWidget* nickBox = profileField(L(QStringLiteral("昵称")), nickname_, nickCount);
  QWidget* bioBox = profileField(L(QStringLiteral("个性签名")), bio_, bioCount);

  // Stays null without an error and is handed to column() like that.
  ZkLabel* errorLine = nullptr;
  if (!error_.isEmpty()) {
    errorLine = new ZkLabel(error_);
    errorLine->setObjectName(QStringLiteral("profileError"));
    errorLine->setWordWrap(true);
    errorLine->setContentsMargins(20, 0, 20, 0);
    errorLine->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(Zk::danger().name()));
  }

  // The account: the public ID with its edit, QR and copy buttons, and
  // the e-mail only this user sees.
  auto* idBox = new QWidget;
  auto* idLay = new QHBoxLayout(idBox);
  idLay->setContentsMargins(16, 8, 8, 8);
  auto* idText = new QWidget(idBox);
  auto* idCol = new QVBoxLayout(idText);
  idCol->setContentsMargins(0, 0, 0, 0);
  idCol->setSpacing(2);
  auto* idHead = new QHBoxLayout;
  auto* idLabel = new ZkLabel(L(QStringLiteral("用户 ID")), idText);
  idLabel->setStyleSheet(QStringLiteral("color:%1;font-size:15px;").arg(Zk::ink(t).name()));
  auto* edit = new AccountIconButton(zk_icons::Icon::pencil, L(QStringLiteral("修改")), idText);
  edit->setObjectName(QStringLiteral("profileEditID"));
  // The pencil and the ID text open the same editor and are both off during a write. The QR and
  // copy buttons start no write here and stay on.
  edit->setEnabled(!busy_);
  connect(edit, &QAbstractButton::clicked, this, [this] { editCustom(); });
  idHead->addWidget(idLabel);
  idHead->addWidget(edit);
  idHead->addStretch(1);
  idCol->addLayout(idHead);
  auto* shownID = dialog_buttons::textButton(publicID(), Zk::sub(t), 0, idText);
  shownID->setObjectName(QStringLiteral("profilePublicID"));
  shownID->setEnabled(!busy_);
  connect(shownID, &QAbstractButton::clicked, this, [this] { editCustom(); });
  idCol->addWidget(shownID, 0, Qt::AlignLeft);
  auto* idNote = new ZkLabel(L(QStringLiteral("点 ID 可以修改。设置后别人看到的就是这个。")), idText);
  idNote->setWordWrap(true);
  idNote->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(t).name()));
  idCol->addWidget(idNote);
  idLay->addWidget(idText, 1);
  auto* qr = new AccountIconButton(zk_icons::Icon::qr, L(QStringLiteral("二维码")), idBox);
  qr->setObjectName(QStringLiteral("profileQr"));
  connect(qr, &QAbstractButton::clicked, this, [this] { showQr(); });
  auto* copy = new AccountIconButton(zk_icons::Icon::copy, L(QStringLiteral("复制")), idBox);
  copy->setObjectName(QStringLiteral("profileCopy"));
  connect(copy, &QAbstractButton::clicked, this, [this] { copyID(); });
  idLay->addWidget(qr);
  idLay->addWidget(copy);
  ZkRow::Options mail;
  mail.title = L(QStringLiteral("邮箱"));
  mail.subtitle = in_.email + QLatin1Char('\n') + L(QStringLiteral("仅自己可见"));
  // Nothing to open: no chevron.
  mail.trailing = new ZkLabel(QString());
  auto* mailRow = new ZkRow(mail);
  mailRow->setObjectName(QStringLiteral("profileEmail"));
  auto* account = new ZkGroup({idBox, mailRow}, L(QStringLiteral("账号")));

  setColumn(account_page::column({faceRow, nickBox, bioBox, errorLine, account}));
}

// value() gives an empty string when the answer has no entry for this user, which counts as having
// no custom ID. After a failure customID_ keeps what it held, and nothing is shown.
QCoro::Task<void> EditProfilePage::loadCustom() {
  QPointer<EditProfilePage> self(this);
  SocialApi api = in_.social.scopedTo(scope_.token());
  const QString me = in_.userID;
  try {
    auto asking = api.customIDsOf({me});
    const QHash<QString, QString> ids = co_await std::move(asking);
    if (!self) co_return;
    customID_ = ids.value(me);
    rebuild();
  } catch (const ScopeCancelled&) {
  } catch (const ChatApiException&) {
  }
}

// A file wins over an error, and with neither the page stays as it is. Whatever arrives during a
// write is dropped.
void EditProfilePage::picked(std::optional<PickedFile> file, std::optional<QString> error) {
  if (busy_) return;
  if (file) {
    useAvatar(std::move(*file));
  } else if (error && !error->isEmpty()) {
    error_ = *error;
    rebuild();
  }
}

// Awaits three steps: the cut, the upload, and the profile write that puts the uploaded address
// into the record. busy_ goes up only after the cut, as nothing is sent before that.
QCoro::Task<void> EditProfilePage::useAvatar(PickedFile file) {
  if (busy_) co_return;
  QPointer<EditProfilePage> self(this);
  std::optional<QByteArray> png;
  if (in_.crop) {
    auto cropping = in_.crop(this, std::move(file), L(QStringLiteral("裁剪头像")));
    png = co_await std::move(cropping);
  } else {
    auto cropping = profile_page::centreSquare(std::move(file));
    png = co_await std::move(cropping);
  }
  // busy_ is tested again because save() or an ID change may have started during the cut. A
  // missing png, which centreSquare() answers for an unreadable picture, ends the matter without a
  // message.
  if (!self || !png || busy_) co_return;
  setBusy(true);
  SocialApi api = in_.social.scopedTo(scope_.token());
  // The fields go in as they stand, edited or not: one write for all.
  const QString bio = bioText();
  // Read before the upload: the fields stay editable meanwhile, and what is typed then waits for
  // save().
  const QString name = shownName();
  try {
    auto uploading = api.uploadBytes(*png, QStringLiteral("image/png"), QStringLiteral("avatar.png"));
    const QString url = co_await std::move(uploading);
    if (!self) co_return;
    auto writing = api.updateProfile(bio, name, {.faceURL = url});
    co_await std::move(writing);
    if (!self) co_return;
    // Set only after both requests succeeded, so a failure keeps the old picture on show. A later
    // save() sends this address again, and changed_ makes leave() answer "true".
    faceURL_ = url;
    changed_ = true;
    error_.clear();
  } catch (const ScopeCancelled&) {
    // The page's own scope ended the request, so busy_ and the widgets are left alone.
    co_return;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    // Shown by the rebuild in setBusy() below.
    error_ = e.message;
  }
  setBusy(false);
}

void EditProfilePage::save() {
  if (busy_) return;
  // Judged on the trimmed text, so spaces alone count as empty.
  if (nickname_->text().trimmed().isEmpty()) {
    error_ = L(QStringLiteral("昵称不能为空"));
    rebuild();
    return;
  }
  saving();
}

QCoro::Task<void> EditProfilePage::saving() {
  QPointer<EditProfilePage> self(this);
  // Cleared before setBusy(), whose rebuild then takes an older error off the page.
  error_.clear();
  setBusy(true);
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    auto writing = api.updateProfile(bioText(), nickname_->text().trimmed(), {.faceURL = faceURL_});
    co_await std::move(writing);
    if (!self) co_return;
    // Lowered without setBusy(), as the page closes next and needs no rebuild.
    busy_ = false;
    PageStack::closePage(this, QStringLiteral("true"));
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    error_ = e.message;
  }
  setBusy(false);
}

// Edited text that was not saved is dropped without asking. The answer is "true" once useAvatar()
// has stored a picture, else an empty string.
void EditProfilePage::leave() {
  if (busy_) return;
  PageStack::closePage(this, changed_ ? QStringLiteral("true") : QString());
}

void EditProfilePage::editCustom() {
  if (busy_) return;
  editingCustom();
}

QCoro::Task<void> EditProfilePage::editingCustom() {
  QPointer<EditProfilePage> self(this);
  auto asking = profile_page::showCustomIdEditor(this, customID_);
  const std::optional<QString> next = co_await std::move(asking);
  // The dialog runs with busy_ down, so the flag is tested again after it. No value means nothing
  // to store, while an empty string is a real answer: it clears the custom ID.
  if (!self || !next || busy_) co_return;
  setBusy(true);
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    auto storing = api.setCustomID(*next);
    const QString stored = co_await std::move(storing);
    if (!self) co_return;
    // Takes the ID the answer reports; an empty one picks the toast for a cleared ID.
    customID_ = stored;
    zk_style::showCenterToast(this, stored.isEmpty() ? L(QStringLiteral("已清除自定义 ID，别人将看到固定数字 ID"))
                                                     : L(QStringLiteral("自定义 ID 已更新")));
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    zk_style::showCenterToast(this, e.message);
  }
  setBusy(false);
}

void EditProfilePage::copyID() {
  QGuiApplication::clipboard()->setText(publicID());
  zk_style::showCenterToast(this, L(QStringLiteral("已复制用户 ID")));
}

// Hands over the field's trimmed text, which may be empty, unlike shownName() with its fallback.
void EditProfilePage::showQr() {
  if (in_.showQr) in_.showQr(this, nickname_->text().trimmed(), publicID());
}

namespace profile_page {

QCoro::Task<std::optional<QString>> showCustomIdEditor(QWidget* context, QString current) {
  TextEntryDialog::Ask ask;
  ask.title = L(QStringLiteral("自定义 ID"));
  ask.explanation = L(QStringLiteral("4 到 16 位英文或数字。清空后别人看到固定数字 ID，这个自定义 ID 其他人也可以再用。"));
  ask.hint = L(QStringLiteral("自定义 ID"));
  ask.text = current;
  // The field enforces the upper bound that the explanation names; the lower bound of 4 is left to
  // the check below.
  ask.maxLength = kCustomLength;
  ask.answerOf = [](const QString& text) { return text.trimmed(); };
  ask.check = [](const QString& text) { return qv_id::qvCustomIdError(text); };
  auto asking = TextEntryDialog::ask(context, std::move(ask));
  co_return co_await std::move(asking);
}

// Reads, decodes and scales on a pool thread, so that a large picture does not freeze the window.
// The lambda owns its file and touches no widget. Inside it an empty array stands for failure,
// which becomes nullopt at the end.
QCoro::Task<std::optional<QByteArray>> centreSquare(PickedFile file) {
  QFuture<QByteArray> cutting = QtConcurrent::run([file = std::move(file)] {
    QByteArray bytes = file.bytes;
    // Bytes already in memory win over the path. With neither, decoding the empty array yields a
    // null image.
    if (bytes.isEmpty() && !file.path.isEmpty()) {
      QFile f(file.path);
      // The size is tested before readAll() would load the whole file. One of exactly
      // kMostAvatarBytes still passes.
      if (!f.open(QIODevice::ReadOnly) || f.size() > kMostAvatarBytes) return QByteArray();
      bytes = f.readAll();
    }
    const QImage picture = QImage::fromData(bytes);
    if (picture.isNull()) return QByteArray();
    // Takes the largest centred square: 800 by 600 gives a side of 600 cut from x = 100, y = 0,
    // then scaled to 512 by 512. A smaller picture is scaled up to the same size.
    const int side = std::min(picture.width(), picture.height());
    const QImage square = picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side)
                              .scaled(kAvatarSide, kAvatarSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    square.save(&out, "PNG");
    return png;
  });
  const QByteArray png = co_await cutting;
  if (png.isEmpty()) co_return std::nullopt;
  co_return png;
}

}  // namespace profile_page
