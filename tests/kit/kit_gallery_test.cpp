// Renders every view of the kit in light and dark appearance, at interface
// scales 1.0 and 1.3, in Simplified Chinese and English, into PNG files in
// the build folder, and checks what a picture can show: sizes, the bubble
// width cap, where the stamp sits and colours at known pixels.
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/chat_skin_views.h"
#include "kit/l10n.h"
#include "kit/qv_logo.h"
#include "kit/zk_app_bar.h"
#include "bubble_host.h"
#include "kit/zk_style_views.h"
#include "kit/zk_text_field.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

using zk_icons::Icon;

// Builds one tall off-screen window from the kit's views, puts some of them into hover, press,
// focus and selection states, grabs it once, and then checks layout numbers and sampled pixels. A
// Look is applied to the global settings before its Sheet is built, because the sheet reads the
// language and theme while it makes its views and fixes many sizes from the scale. The sheet keeps
// pointers to the views that the checks need, while the widget tree owns them. Bubble layouts are
// in logical pixels and the picture in widget pixels, so the checks multiply by the scale in
// between.
struct Look {
  bool dark;
  double scale;
  l10n::QvLang lang;
  // Gives for example gallery_en_dark_1.3. The fixed single decimal keeps scale 1.0 from being
  // written as 1. The name serves the PNG file and, with the dot replaced, the test's own name, so
  // it has to differ between looks.
  QString name() const {
    return QStringLiteral("gallery_%1_%2_%3")
        .arg(lang == l10n::QvLang::en ? QStringLiteral("en") : QStringLiteral("zh"),
             dark ? QStringLiteral("dark") : QStringLiteral("light"), QString::number(scale, 'f', 1));
  }
};

// Writes process-wide settings, so it must run before a Sheet is made. Events are drained before
// the themes are rebuilt, so reactions already queued by the three changes have run by then.
void applyLook(const Look& look) {
  app_theme::appThemeMode().set(look.dark ? QvThemeMode::dark : QvThemeMode::light);
  app_theme::appDeskScale().set(look.scale);
  l10n::qvApplyLang(look.lang);
  test_support::drainEvents();
  app_theme::rebuildThemes();
}

QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

ZkBubble textBubble(const QString& text, bool mine, const QString& time = QStringLiteral("09:41")) {
  ZkBubble b;
  b.text = text;
  b.mine = mine;
  b.time = time;
  return b;
}

// The bubbles the gallery shows, in order.
QList<ZkBubble> galleryBubbles() {
  // The order is a contract: RendersEveryView picks bubbles by index, from 0 for the greeting to 8
  // for the text that ends in a line break. Add new ones at the end, or adjust those indices.
  QList<ZkBubble> out;
  out << textBubble(QString::fromUtf8("你好 👋"), false);
  ZkBubble mine = textBubble(QString::fromUtf8("看这个 https://pavlor.example/新闻 和 @小明 👍🏽 好吗？"), true);
  mine.mentionRanges = {{24, 27}};
  mine.mentionIds = {QStringLiteral("u1")};
  mine.onMention = [](const QString&) {};
  mine.ticks = 2;
  out << mine;
  ZkBubble pending = textBubble(QStringLiteral("Sending now"), true);
  pending.status = QStringLiteral("pending");
  out << pending;
  ZkBubble failed = textBubble(QStringLiteral("This one failed"), true);
  failed.status = QStringLiteral("failed");
  // Ticks are set although sending failed, so the empty ticksRect() expected later shows that the
  // status overrides them.
  failed.ticks = 2;
  out << failed;
  ZkBubble group = textBubble(QString::fromUtf8("收到，我下午三点前发给大家。Thanks!"), false, QStringLiteral("10:02"));
  group.sender = QString::fromUtf8("王小二 🐱");
  group.senderTag = L(u"群主");
  // A tight bubble starts at x = 4, where the greeting at index 0 starts at 12; the test checks
  // both.
  group.tight = true;
  group.quoteName = QStringLiteral("Alice");
  group.quoteText = QString::fromUtf8("能把会议纪要发一下吗？还有上周的数据表，最好今天之内，谢谢大家配合。");
  group.edited = true;
  group.views = QStringLiteral("1.2K");
  out << group;
  ZkBubble fwd = textBubble(QStringLiteral("Forwarded text, see 10.0.0.8:8080/status"), true);
  // Only the quote name is set, with no quote text. The test expects this to come out as a forward
  // line and not as a quote box.
  fwd.quoteName = QString::fromUtf8("转发自 产品群");
  fwd.ticks = 1;
  out << fwd;
  ZkBubble notice = textBubble(QString::fromUtf8("本周五晚上八点系统维护，届时消息可能延迟。"), false);
  notice.noticeTitle = L(u"群公告");
  out << notice;
  out << textBubble(QStringLiteral("A much longer message that keeps going and going so that it reaches the "
                                   "widest a bubble may ever be, and then wraps onto several lines below it."),
                    false);
  out << textBubble(QString::fromUtf8("line one\n"), true);
  // An empty text still has to meet the checks made on every bubble: width cap, stamp position and
  // height.
  out << textBubble(QString(), false);
  return out;
}

// A bubble caught mid-swipe: the row shifted left, the reply mark behind.
class SwipedBubble : public QWidget {
 public:
  // The height comes from a layout 720 logical pixels wide, the width of the sheet, and is then
  // scaled and rounded up. paintEvent() lays out again from the real width, so both agree only
  // while the widget spans the whole sheet. The argument has been moved from, so the body reads
  // bubble_.
  SwipedBubble(ZkBubble bubble, double scale) : bubble_(std::move(bubble)), scale_(scale) {
    setFixedHeight(static_cast<int>(std::ceil(ZkBubbleLayout(bubble_, app_theme::currentTheme(), 720).size().height() * scale)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ZkBubbleLayout l(bubble_, app_theme::currentTheme(), width() / scale_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale_, scale_);
    // Both 48s are one swipe distance in logical pixels, here as a share of the full swipe and
    // below as the shift to the left, so they change together. The mark is painted first and the
    // bubble goes over it.
    paintSwipeMark(p, QRectF(QPointF(0, 0), l.size()), 48.0 / ZkSwipeTracker::kFull);
    l.paint(p, QPointF(-48, 0));
  }

 private:
  ZkBubble bubble_;
  double scale_;
};

// Every icon of the kit in a row, in the ink colour.
class IconStrip : public QWidget {
 public:
  // Each icon is 24 high with 6 above and below, which makes 36.
  explicit IconStrip(double scale) : scale_(scale) { setFixedHeight(static_cast<int>(36 * scale)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.scale(scale_, scale_);
    const QColor ink = Zk::ink(*app_theme::currentTheme());
    // Runs up to the value of Icon::circle, so an enumerator placed after it would not be drawn.
    // On a sheet 720 wide the last full slot is i = 21, which spans 684 to 708; later icons would
    // be cut off.
    for (int i = 0; i <= static_cast<int>(Icon::circle); ++i)
      zk_icons::paint(p, static_cast<Icon>(i), QRectF(12 + 32 * i, 6, 24, 24), ink);
  }

 private:
  double scale_;
};

QWidget* section(QWidget* parent, const QString& title) {
  auto* label = new QLabel(title, parent);
  label->setContentsMargins(12, 8, 12, 2);
  return label;
}

// One sheet holding every view of the kit.
struct Sheet {
  // Declared before root and so destroyed after it: the bubble views made with it are deleted by
  // root while it still exists.
  test_support::NoLinks links;
  QWidget root;
  // The pointers from here on do not own anything. Root's widget tree deletes the views, so they
  // are valid only as long as the sheet.
  QList<ZkBubbleView*> bubbles;
  ZkWallpaper* wallpaper = nullptr;
  QvSplash* splash = nullptr;
  ZkRow* dangerRow = nullptr;
  ZkGroup* group = nullptr;
  ZkAvatar* avatar = nullptr;
  QList<ChatBackdrop*> walls;
  ChatBackdrop* picture = nullptr;
  ZkRow* hoveredRow = nullptr;
  ZkRow* pressedRow = nullptr;
  ZkRow* restingRow = nullptr;
  ZkTextField* focusedField = nullptr;
  ZkTextField* errorField = nullptr;
  ZkTextField* restingField = nullptr;
  QLineEdit* plainField = nullptr;
  QPushButton* button = nullptr;
  BubbleList* selection = nullptr;
  ZkAppBar* backBar = nullptr;
  ZkAppBar* plainBar = nullptr;

  // A flat orange picture in a temporary folder.
  static QString photoPath() {
    // Static, so all looks share one folder and one file, and the folder stays until the process
    // ends. The picture is written by the first call only.
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/wall.png");
    if (!QFileInfo::exists(path)) {
      // One flat colour, so scaling or cropping cannot change the pixel that is sampled later, and
      // PNG keeps the colour exact.
      QImage image(64, 32, QImage::Format_RGB32);
      image.fill(QColor(250, 150, 50));
      image.save(path);
    }
    return path;
  }

  explicit Sheet(double scale) {
    // The sheet is 720 logical pixels wide: 720 at scale 1.0 and 936 at 1.3.
    root.setFixedWidth(static_cast<int>(720 * scale));
    new QvThemeRoot(&root);
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(6 * scale));

    // App bars: with back and an action, and a bare one.
    backBar = new ZkAppBar([] { return L(u"聊天背景"); }, [] {}, {new ZkTile(Icon::qr, ZkTone::indigo, 28)});
    plainBar = new ZkAppBar([] { return L(u"设置"); });
    column->addWidget(backBar);
    column->addWidget(plainBar);

    // Bubbles over the chat backdrop.
    auto* chat = new QWidget;
    auto* chatColumn = new QVBoxLayout(chat);
    chatColumn->setContentsMargins(0, 6, 0, 6);
    chatColumn->setSpacing(0);
    for (const ZkBubble& b : galleryBubbles()) {
      auto* v = new ZkBubbleView(b, links);
      // Kept in list order, so bubbles[i] is the view of the i-th gallery bubble.
      bubbles << v;
      chatColumn->addWidget(v);
    }
    chatColumn->addWidget(new SwipedBubble(textBubble(QString::fromUtf8("向左滑动来回复 ↩"), false), scale));
    wallpaper = new ZkWallpaper(chat);
    // Bubbles wrap, so the height depends on the width. It can be computed only once every bubble
    // is in the column, and a row added after this line would be squeezed.
    wallpaper->setFixedHeight(chatColumn->totalHeightForWidth(root.width()));
    column->addWidget(wallpaper);

    // Settings rows in a group.
    column->addWidget(section(&root, L(u"设置")));
    auto* trailing = new ZkTile(Icon::check, ZkTone::green, 24);
    // This row has a tap callback and is still expected to show no chevron, because of the danger
    // flag at the end.
    dangerRow = new ZkRow({Icon::noEntry, ZkTone::blue, L(u"退出登录"), {}, {}, nullptr, [] {}, true});
    group = new ZkGroup({new ZkRow({Icon::megaphone, ZkTone::orange, L(u"通知"), L(u"新消息提醒"), L(u"已开启")}),
                         new ZkRow({Icon::eye, ZkTone::teal, L(u"隐私"), {}, QString::fromUtf8("非常非常长的一个值文本，会被截断的那种")}),
                         new ZkRow({Icon::qr, ZkTone::indigo, L(u"我的二维码"), {}, {}, trailing}), dangerRow,
                         new ZkRow({std::nullopt, ZkTone::grey, L(u"恢复默认"), {}, {}, nullptr, [] {}, false, true})},
                        L(u"通用"), 56);
    column->addWidget(group);
    // A group without rows has to build and lay out as well.
    column->addWidget(new ZkGroup({}, L(u"空分组")));
    column->addWidget(new ZkRow({Icon::reply, ZkTone::blue, L(u"完成"), {}, {}, nullptr, [] {}, false, false, true}));

    // Ink on rows: at rest, hovered, pressed.
    restingRow = new ZkRow({Icon::eye, ZkTone::teal, L(u"隐私"), {}, {}, nullptr, [] {}});
    hoveredRow = new ZkRow({Icon::megaphone, ZkTone::orange, L(u"通知"), {}, {}, nullptr, [] {}});
    pressedRow = new ZkRow({Icon::qr, ZkTone::indigo, L(u"我的二维码"), {}, {}, nullptr, [] {}});
    column->addWidget(new ZkGroup({restingRow, hoveredRow, pressedRow}, {}, 56));

    // Fields and buttons as every page gets them from the window's sheet.
    column->addWidget(section(&root, L(u"登录")));
    auto* form = new QWidget;
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(static_cast<int>(16 * scale), 0, static_cast<int>(16 * scale), 0);
    restingField = new ZkTextField(L(u"邮箱"), Icon::mail);
    focusedField = new ZkTextField(L(u"密码"), Icon::lock);
    focusedField->setText(QStringLiteral("hunter22"));
    focusedField->setEchoMode(QLineEdit::Password);
    errorField = new ZkTextField(L(u"昵称"), Icon::person);
    errorField->setText(QStringLiteral("not-an-email"));
    // The error state is set outright and does not come from checking the text.
    errorField->setError(true);
    auto* keyField = new ZkTextField(L(u"邮箱验证码"), Icon::key);
    keyField->setEnabled(false);
    plainField = new QLineEdit;
    plainField->setPlaceholderText(L(u"搜索"));
    // The element type is spelled out because the list mixes ZkTextField and QLineEdit pointers,
    // from which the loop could not deduce one type.
    for (QWidget* w : std::initializer_list<QWidget*>{restingField, focusedField, errorField, keyField, plainField})
      formColumn->addWidget(w);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    formColumn->addWidget(divider);
    auto* buttons = new QHBoxLayout;
    button = new QPushButton(L(u"登录"));
    auto* flat = new QPushButton(L(u"注册"));
    flat->setFlat(true);
    auto* off = new QPushButton(L(u"完成"));
    off->setEnabled(false);
    buttons->addWidget(button);
    buttons->addWidget(flat);
    buttons->addWidget(off);
    buttons->addStretch();
    formColumn->addLayout(buttons);
    column->addWidget(form);

    // A selection through three bubbles of one list.
    selection = new BubbleList({textBubble(QString::fromUtf8("第一条：请把文件发给我"), false), std::nullopt,
                                textBubble(QStringLiteral("Second, the whole of it"), true),
                                textBubble(QString::fromUtf8("第三条消息 third"), false)},
                               720);
    column->addWidget(selection);

    // Avatars, tiles, rings, badges, chips.
    auto* people = new QWidget;
    auto* row = new QHBoxLayout(people);
    // Made with 24 and expected to measure 48 logical pixels a side.
    avatar = new ZkAvatar(QStringLiteral("ab"), 24);
    row->addWidget(avatar);
    row->addWidget(new ZkAvatar(QString::fromUtf8("小明"), 24, {}, std::nullopt, true));
    row->addWidget(new ZkAvatar(QString::fromUtf8("该账号已注销"), 24));
    row->addWidget(new ZkAvatar(QString::fromUtf8("👨‍👩‍👧 family"), 18, {}, QColor(Qt::darkCyan), true));
    row->addWidget(new ZkRing(new ZkAvatar(QStringLiteral("Ring"), 30), 2.5, 3.5));
    for (const ZkTone& t : {ZkTone::blue, ZkTone::indigo, ZkTone::orange, ZkTone::grey, ZkTone::pink, ZkTone::red,
                            ZkTone::teal, ZkTone::green})
      row->addWidget(new ZkTile(Icon::megaphone, t, 30));
    row->addStretch();
    column->addWidget(people);
    column->addWidget(new IconStrip(scale));

    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->addWidget(new ZkIdPill(QStringLiteral("pavlor_1024"), [] {}, [] {}));
    chipRow->addWidget(new ZkIdPill(QStringLiteral("short"), [] {}));
    chipRow->addWidget(new AutoDeleteBadge(7));
    chipRow->addWidget(new AutoDeleteBadge(30, true));
    chipRow->addWidget(new AutoDeleteBadge(3));
    chipRow->addWidget(new ZkViews(QStringLiteral("3.4K"), Zk::stampGrey()));
    chipRow->addWidget(new RoleTag(L(u"管理员")));
    chipRow->addStretch();
    column->addWidget(chips);
    auto* sender = new SenderLine(QString::fromUtf8("一个很长很长的发送者名字 🐼 会先被截断"), Zk::accent(*app_theme::currentTheme()),
                                  L(u"群主"));
    sender->setFixedWidth(static_cast<int>(260 * scale));
    column->addWidget(sender);

    auto* heroInner = new QWidget;
    auto* heroRow = new QHBoxLayout(heroInner);
    heroRow->setContentsMargins(0, 0, 0, 0);
    heroRow->addWidget(new ZkAvatar(QStringLiteral("Hero"), 28));
    heroRow->addWidget(new SenderLine(QString::fromUtf8("小明 Xiaoming"), Zk::accent(*app_theme::currentTheme())));
    column->addWidget(new ZkHeroCard(heroInner, [] {}, false));
    column->addWidget(new ZkActionRow({{Icon::reply, L(u"发消息"), [] {}}, {Icon::eye, L(u"语音"), [] {}, true},
                                       {Icon::qr, L(u"视频"), {}}},
                                      true));

    // The logo, the splash and the wall tones.
    auto* brand = new QWidget;
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->addWidget(new QvLogo(96));
    brandRow->addWidget(new QvLogo(40, 12));
    splash = new QvSplash;
    splash->setFixedSize(static_cast<int>(200 * scale), static_cast<int>(160 * scale));
    brandRow->addWidget(splash);
    brandRow->addStretch();
    column->addWidget(brand);
    auto* wallStrip = new QWidget;
    auto* wallRow = new QHBoxLayout(wallStrip);
    // One backdrop for each tone, in the order of wallTones(), so walls[i] shows wallTones()[i].
    for (const QvWallTone& tone : chat_skin::wallTones()) {
      auto* w = new ChatBackdrop(nullptr, PavlorStyle{}.copyWith({}, tone.id));
      w->setFixedSize(static_cast<int>(72 * scale), static_cast<int>(90 * scale));
      walls << w;
      wallRow->addWidget(w);
    }
    // The own picture as background, dimmed in dark appearance.
    picture = new ChatBackdrop(nullptr, PavlorStyle{}.copyWith({}, QStringLiteral("photo"), photoPath()));
    picture->setFixedSize(static_cast<int>(200 * scale), static_cast<int>(90 * scale));
    wallRow->addWidget(picture);
    column->addWidget(wallStrip);
    // Has to be set before show(), or a real window would open.
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.show();
    // Not adjustSize(): it caps the height at a share of the screen.
    root.resize(root.width(), std::max(column->totalHeightForWidth(root.width()), column->totalSizeHint().height()));
    test_support::drainEvents();
    // The picture arrives through the event loop, and its target width follows the window, so the
    // wait comes after the resize. EXPECT is used because googletest's fatal ASSERT macros cannot
    // be used in a constructor.
    EXPECT_TRUE(test_support::spinUntil([this] { return picture->picture().width() == picture->decodeWidth(); }));

    // The states only input gives: hover, press, focus, a dragged selection.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    // No real pointer enters an off-screen window, so the event is delivered by hand.
    QApplication::sendEvent(hoveredRow, &enter);
    // The button stays down until the destructor, so the row is still pressed when the picture is
    // taken.
    QTest::mousePress(pressedRow, Qt::LeftButton, {}, QPoint(40, 10));
    // Character positions depend on the finished layout, so they are asked for only after the
    // resize. The drag then goes through a midpoint, from character 4 of the first bubble to
    // character 3 of the last.
    const QPoint from = selection->charAt(0, 4);
    const QPoint to = selection->charAt(3, 3);
    QTest::mousePress(selection, Qt::LeftButton, {}, from);
    QTest::mouseMove(selection, (from + to) / 2);
    QTest::mouseMove(selection, to);
    QTest::mouseRelease(selection, Qt::LeftButton, {}, to);
    // A widget gets the keyboard focus only in the active window, so this comes before setFocus().
    QApplication::setActiveWindow(&root);
    focusedField->setFocus();
    test_support::drainEvents();
    // The driver moves only when stepped, so it is advanced after all the input. The drain that
    // follows delivers the resulting updates before the grab.
    SteppedDriver::instance().step(300);
    test_support::drainEvents();
  }
  ~Sheet() {
    // Ends the press begun in the constructor, at a point outside the row, so it does not count as
    // a click on it. The members still exist while this body runs.
    QTest::mouseRelease(pressedRow, Qt::LeftButton, {}, QPoint(-5, -5));
  }
};

// Rounds to the nearest pixel of the image, so widget positions fit only if the grab has one image
// pixel per widget pixel.
QColor at(const QImage& image, QPointF p) { return image.pixelColor(p.toPoint()); }

// Compares channel by channel and ignores alpha. With the default tolerance red 250 matches 253
// but not 254.
bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

class Gallery : public ::testing::TestWithParam<Look> {
 protected:
  void TearDown() override {
    applyLook({false, 1.05, l10n::QvLang::zh});
    // A Look can only say dark or light, so the system mode is set separately after it.
    app_theme::appThemeMode().set(QvThemeMode::system);
    test_support::drainEvents();
  }
};

}  // namespace

TEST_P(Gallery, RendersEveryView) {
  const Look look = GetParam();
  applyLook(look);
  Sheet sheet(look.scale);
  const QImage shot = sheet.root.grab().toImage();
  const QString file = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(look.name() + QStringLiteral(".png"));
  // Saved before the checks, so a look that fails them still leaves its picture to look at.
  ASSERT_TRUE(shot.save(file)) << file.toStdString();

  const double s = look.scale;
  const QvTheme& theme = *app_theme::currentTheme();
  // The widget's origin is already in root pixels and only the offset inside it is scaled. A
  // logical x of 16 at scale 1.3 lies 20.8 pixels from the widget's left edge, and at() rounds
  // that.
  auto toRoot = [&](QWidget* w, QPointF logical) { return QPointF(w->mapTo(&sheet.root, QPoint(0, 0))) + logical * s; };

  for (ZkBubbleView* v : sheet.bubbles) {
    const ZkBubbleLayout& l = v->layout();
    // Never wider than 480 logical pixels, box included; the stamp at the
    // right edge of the column.
    EXPECT_LE(l.box().width(), 480.0 + 1e-6);
    // The box keeps 10 logical pixels free on the right and at least 4 below the stamp, each with
    // half a pixel of leeway.
    EXPECT_NEAR(l.stampRect().right(), l.box().right() - 10, 0.5);
    EXPECT_GE(l.stampRect().top(), l.box().top());
    EXPECT_LE(l.stampRect().bottom(), l.box().bottom() - 4 + 0.5);
    // The layout stays logical and only the widget is rounded up: a layout 33 high would give
    // ceil(42.9) = 43 at scale 1.3.
    EXPECT_EQ(v->height(), static_cast<int>(std::ceil(l.size().height() * s)));
  }
  const ZkBubbleLayout& longest = sheet.bubbles[7]->layout();
  // This text is long enough to reach the cap exactly, and the body height above 40 shows that it
  // wrapped instead of being cut.
  EXPECT_DOUBLE_EQ(longest.box().width(), 480.0);
  EXPECT_GT(longest.bodyRect().height(), 40);

  // A short text: the stamp on the text's line, the bubble as narrow as
  // text + gap + stamp + padding.
  const ZkBubbleLayout& hello = sheet.bubbles[0]->layout();
  EXPECT_TRUE(hello.body().plainText().startsWith(QString::fromUtf8("你好")));
  // The 10 is the gap before the stamp and the 20 the padding of both sides. A body 60 wide with a
  // stamp 30 wide would give a box of 120.
  EXPECT_NEAR(hello.box().width(), hello.bodyRect().width() + 10 + hello.stampRect().width() + 20, 1.0);
  EXPECT_LT(hello.stampRect().top(), hello.bodyRect().bottom());
  EXPECT_EQ(hello.box().left(), 12);

  // A text ending in a line break keeps its stamp on the empty last line.
  const ZkBubbleLayout& broken = sheet.bubbles[8]->layout();
  // The body counts the empty last line, so a stamp on that line starts in the lower half.
  EXPECT_GE(broken.stampRect().top(), broken.bodyRect().center().y());

  // Fills at known pixels: inside the left padding of each bubble.
  const ZkBubbleLayout& own = sheet.bubbles[1]->layout();
  const QColor mineFill = theme.dark ? QColor::fromRgba(0xFF1F5BCE) : QColor::fromRgba(0xFF1A7FFB);
  // Four pixels in is less than the padding of 10, so no glyph is hit, and half the height keeps
  // clear of the corners.
  EXPECT_TRUE(near(at(shot, toRoot(sheet.bubbles[1], QPointF(own.box().left() + 4, own.box().center().y()))), mineFill));
  EXPECT_TRUE(near(at(shot, toRoot(sheet.bubbles[0], QPointF(hello.box().left() + 4, hello.box().center().y()))),
                   Zk::theirs(theme)));
  // Own bubbles on the deep tone draw light content in either appearance.
  EXPECT_EQ(own.stampColor(), QColor::fromRgba(0xB3FFFFFF));
  EXPECT_EQ(hello.stampColor(), QColor::fromRgba(0xFF8893A3));
  EXPECT_FALSE(own.ticksRect().isNull());
  EXPECT_TRUE(sheet.bubbles[3]->layout().ticksRect().isNull());  // failed: no ticks
  EXPECT_FALSE(sheet.bubbles[3]->layout().retryRect().isNull());
  EXPECT_FALSE(sheet.bubbles[2]->layout().spinnerRect().isNull());
  EXPECT_TRUE(sheet.bubbles[0]->layout().ticksRect().isNull());  // others': never ticks
  EXPECT_FALSE(sheet.bubbles[4]->layout().quoteRect().isNull());
  EXPECT_TRUE(sheet.bubbles[5]->layout().quoteRect().isNull());  // forwarded: a line, no box
  EXPECT_FALSE(sheet.bubbles[5]->layout().forwardRect().isNull());
  EXPECT_EQ(sheet.bubbles[4]->layout().box().left(), 4);  // tight

  // The splash's colour and the backdrops' first gradient stop.
  EXPECT_EQ(at(shot, toRoot(sheet.splash, QPointF(2, 2))), QColor::fromRgba(0xFF0A101A));
  // Index 1 is used for both the tone and its backdrop. The sample sits in the top left corner,
  // where the gradient is still at its first stop.
  const QColor paper = chat_skin::wallTones()[1].colors(theme.dark).front();
  EXPECT_TRUE(near(at(shot, toRoot(sheet.walls[1], QPointF(1, 1))), paper));

  // The picture covers its backdrop, under a 40 % black veil in the dark.
  const QColor orange(250, 150, 50);
  // A 40 % black veil leaves 60 % of each channel: 250, 150 and 50 become 150, 90 and 30.
  const QColor veiled(150, 90, 30);
  EXPECT_TRUE(near(at(shot, toRoot(sheet.picture, QPointF(20, 20))), theme.dark ? veiled : orange, 4));
  // Decoded as wide as the window in device pixels.
  EXPECT_EQ(sheet.picture->decodeWidth(), std::clamp(sheet.root.width(), 400, 2400));
  EXPECT_EQ(sheet.picture->picture().width(), sheet.picture->decodeWidth());

  // Ink: hover and press wash the row, deeper when pressed.
  auto rowPixel = [&](ZkRow* row) { return at(shot, toRoot(row, QPointF(row->width() / s - 30, 8))); };
  // All three rows are sampled at the same offset from their right end, away from the icons and
  // titles that differ, so a difference in colour comes from the ink.
  const QColor resting = rowPixel(sheet.restingRow);
  EXPECT_TRUE(near(resting, Zk::card(theme)));
  EXPECT_FALSE(near(rowPixel(sheet.hoveredRow), resting, 1));
  // Compares distances in lightness, so the check holds whether the wash darkens a light row or
  // lightens a dark one.
  EXPECT_GT(std::abs(rowPixel(sheet.pressedRow).lightness() - resting.lightness()),
            std::abs(rowPixel(sheet.hoveredRow).lightness() - resting.lightness()));

  // Fields: filled, the focused one ringed in the primary colour, the
  // error one in red; the sheet fills plain fields and buttons too.
  auto fieldEdge = [&](QWidget* w) { return at(shot, QPointF(w->mapTo(&sheet.root, QPoint(0, w->height() / 2)))); };
  EXPECT_TRUE(near(at(shot, QPointF(sheet.restingField->mapTo(&sheet.root, QPoint(sheet.restingField->width() - 30, 6)))),
                   theme.fieldFill));
  EXPECT_TRUE(near(fieldEdge(sheet.restingField), theme.fieldFill));
  // The sample lies on the field's outermost column, where the ring can blend with its
  // surroundings; the wide tolerances here and for the error field allow for that.
  EXPECT_TRUE(near(fieldEdge(sheet.focusedField), theme.primary, 60));
  EXPECT_TRUE(near(fieldEdge(sheet.errorField), Zk::danger(), 80));
  EXPECT_TRUE(near(at(shot, QPointF(sheet.plainField->mapTo(&sheet.root, QPoint(sheet.plainField->width() - 30, sheet.plainField->height() / 2)))),
                   theme.fieldFill));
  // Eight logical pixels in from the left edge, at half height, to read the button's fill beside
  // its caption.
  EXPECT_TRUE(near(at(shot, QPointF(sheet.button->mapTo(&sheet.root, QPoint(static_cast<int>(8 * s), sheet.button->height() / 2)))),
                   theme.primary, 6));
  // Two breaks join three pieces, so the drag took text from all three bubbles.
  EXPECT_EQ(sheet.selection->area->selectedText().count(QLatin1Char('\n')), 2);

  // App bars: flat on the surface colour down to their last pixel row,
  // the title centred whether or not there is a back arrow.
  for (ZkAppBar* bar : {sheet.backBar, sheet.plainBar}) {
    // 52 at scale 1.0 and ceil(67.6) = 68 at 1.3.
    EXPECT_EQ(bar->height(), static_cast<int>(std::ceil(52 * s)));
    const double w = bar->width() / s;
    EXPECT_TRUE(near(at(shot, toRoot(bar, QPointF(w * 0.75, 2))), Zk::surface(theme), 1));
    // Addressed in widget pixels and not through toRoot(), because scaling and rounding could miss
    // the very last row.
    EXPECT_TRUE(near(at(shot, QPointF(bar->mapTo(&sheet.root, QPoint(bar->width() * 3 / 4, bar->height() - 1)))),
                     Zk::surface(theme), 1));
    // titleRect() is in widget pixels, unlike the bubble layouts, so it is compared with the
    // unscaled width.
    EXPECT_NEAR(bar->titleRect().center().x(), bar->width() / 2.0, 1.0);
  }
  EXPECT_NE(sheet.backBar->backButton(), nullptr);
  EXPECT_EQ(sheet.plainBar->backButton(), nullptr);

  // Rows: at least 52 high, danger rows without chevron, the value capped.
  EXPECT_GE(sheet.dangerRow->height(), static_cast<int>(52 * s));
  EXPECT_FALSE(sheet.dangerRow->showsChevron());
  // At scale 1.3 the side is ceil(62.4) = 63.
  EXPECT_EQ(sheet.avatar->size(), QSize(static_cast<int>(std::ceil(48 * s)), static_cast<int>(std::ceil(48 * s))));
}

// Covers the eight combinations of two appearances, two scales and two languages. googletest
// allows only letters, digits and underscores in these names, so the dot is replaced:
// gallery_zh_light_1.0 becomes gallery_zh_light_1_0.
INSTANTIATE_TEST_SUITE_P(Looks, Gallery,
                         ::testing::Values(Look{false, 1.0, l10n::QvLang::zh}, Look{true, 1.0, l10n::QvLang::zh},
                                           Look{false, 1.3, l10n::QvLang::zh}, Look{true, 1.3, l10n::QvLang::zh},
                                           Look{false, 1.0, l10n::QvLang::en}, Look{true, 1.0, l10n::QvLang::en},
                                           Look{false, 1.3, l10n::QvLang::en}, Look{true, 1.3, l10n::QvLang::en}),
                         [](const auto& info) { return info.param.name().replace(QLatin1Char('.'), QLatin1Char('_')).toStdString(); });
