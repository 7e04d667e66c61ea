// Renders the pane for every kind of thread in light and dark appearance,
// in Simplified Chinese and English, into PNG files in the build folder,
// and checks what a picture can show.
#include <QApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "conv_fixture.h"
#include "conversation/chat_lines_views.h"
#include "conversation/conversation.h"
#include "kit/app_theme.h"
#include "kit/auto_delete_wording.h"
#include "kit/chat_skin_views.h"
#include "kit/l10n.h"
#include "test_support.h"

namespace {

using namespace conv_test;

// Walks every pairing of appearance and language. For each it photographs one pane per kind, then
// a strip holding the three small line widgets, and afterwards opens a last pane to check a live
// change of scale. Appearance, language and scale are global settings that outlive the pane, so
// each part sets what it needs first and the end puts the scale back to 1.0 and drops the language
// override.
TEST(ConversationGallery, EveryKindInBothAppearancesAndLanguages) {
  // Relative to the working directory, so the pictures land wherever the test is started. mkpath
  // also succeeds when the folder exists, and a second run overwrites the same names.
  const QString folder = QDir::current().filePath(QStringLiteral("conversation_gallery"));
  ASSERT_TRUE(QDir().mkpath(folder));
  FakeClock clock;
  for (const bool dark : {false, true}) {
    for (const l10n::QvLang lang : {l10n::QvLang::zh, l10n::QvLang::en}) {
      // Appearance and language are settled, and the themes rebuilt, before a pane of this pass is
      // constructed, so its picture matches the file name built from the same two loop variables.
      app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
      l10n::qvApplyLang(lang);
      test_support::drainEvents();
      app_theme::rebuildThemes();
      for (const Kind kind : kKinds) {
        ConversationInputs in = inputsFor(kind);
        // Some kinds carry extra state, so that one picture per kind also covers a leave callback,
        // an unread count of three digits and a failed link.
        if (kind == Kind::friendChat) in.onLeave = [] {};
        if (kind == Kind::friendChat) in.otherUnread = 128;
        if (kind == Kind::group) in.link = LinkState::failed;
        Conversation pane(in, nullptr, clock);
        pane.resize(420, 560);
        pane.show();
        test_support::drainEvents();
        // The grab comes after show and a drain of the event queue, so layout work posted while
        // opening is done before the picture is taken.
        const QImage shot = pane.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        const QString name = QStringLiteral("conv_%1_%2_%3.png")
                                 .arg(QString::fromLatin1(kindName(kind)),
                                      dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      lang == l10n::QvLang::en ? QStringLiteral("en") : QStringLiteral("zh"));
        EXPECT_TRUE(shot.save(QDir(folder).filePath(name)));
        // The header stands on the surface colour of its appearance.
        const QColor corner = shot.pixelColor(shot.width() - 2, 2);
        // Lightness runs from 0 to 255 and is split at 128. A corner of lightness 30 gives true
        // and passes only in the dark pass; one of 250 gives false and passes only in the light
        // pass.
        EXPECT_EQ(corner.lightness() < 128, dark) << name.toStdString();
      }
      // The small lines between bubbles, on the chat backdrop.
      QWidget strip;
      // The height of 10 is provisional; the real one is known only after the lines below are
      // measured.
      strip.resize(360, 10);
      // The strip is the parent of the backdrop and the three lines, so it deletes them when it
      // leaves scope at the end of the pass.
      auto* backdrop = new ChatBackdrop(nullptr, std::nullopt, &strip);
      auto* chip = new DateChip(systemClock().nowMs(), &strip);
      auto* line = new ServiceLine(l10n::L(QStringLiteral("你们现在已经是好友了")) + QStringLiteral(" · ") +
                                       zk_style::ttlLine(QStringLiteral(R"({"days":7,"actor":"Ann"})")),
                                   &strip);
      auto* link = new LinkLine(l10n::L(QStringLiteral("网络连接异常")), true, {}, &strip);
      int y = 0;
      for (QWidget* w : {static_cast<QWidget*>(chip), static_cast<QWidget*>(line), static_cast<QWidget*>(link)}) {
        // Wrapping text has a height only for a given width, so such widgets are asked for theirs
        // at 360 and the others give their size hint. No layout manages the strip: y adds up the
        // heights, so lines of 30 and 24 put the third at 54.
        const int h = w->hasHeightForWidth() ? w->heightForWidth(360) : w->sizeHint().height();
        EXPECT_GT(h, 0);
        w->setGeometry(0, y, 360, h);
        y += h;
      }
      strip.resize(360, y);
      backdrop->setGeometry(strip.rect());
      // The backdrop covers the whole strip and has to stay beneath its siblings, or it would
      // paint over them.
      backdrop->lower();
      strip.show();
      test_support::drainEvents();
      const QString lines = QStringLiteral("conv_lines_%1_%2.png")
                                .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                     lang == l10n::QvLang::en ? QStringLiteral("en") : QStringLiteral("zh"));
      EXPECT_TRUE(strip.grab().toImage().save(QDir(folder).filePath(lines)));
    }
  }
  // A larger interface scale, applied live to an open pane.
  app_theme::appThemeMode().set(QvThemeMode::light);
  // The last pass of the loops left dark and English set, while the picture saved below is named
  // light and zh.
  l10n::qvApplyLang(l10n::QvLang::zh);
  test_support::drainEvents();
  app_theme::rebuildThemes();
  ConversationInputs group = inputsFor(Kind::group);
  group.selected = {QStringLiteral("a"), QStringLiteral("b")};
  Conversation pane(group, nullptr, clock);
  pane.resize(420, 560);
  pane.show();
  test_support::drainEvents();
  // Measured before the scale changes. The later check asks only for a greater height, not for
  // exactly 1.3 times, so rounding to whole pixels cannot break it.
  const int headerAtOne = pane.part("selectionHeader")->height();
  app_theme::appDeskScale().set(1.3);
  test_support::drainEvents();
  QEvent scaled(app_theme::scaleChangeEvent());
  QApplication::sendEvent(&pane, &scaled);
  // sendEvent delivers to one receiver and does not pass this event down, so every descendant gets
  // it by hand; findChildren searches recursively by default.
  for (QWidget* child : pane.findChildren<QWidget*>()) QApplication::sendEvent(child, &scaled);
  test_support::drainEvents();
  EXPECT_GT(pane.part("selectionHeader")->height(), headerAtOne);
  EXPECT_TRUE(pane.grab().toImage().save(QDir(folder).filePath(QStringLiteral("conv_group_selection_light_zh_1.3.png"))));
  app_theme::appDeskScale().set(1.0);
  l10n::qvApplyLang(std::nullopt);
  test_support::drainEvents();
}

}  // namespace
