// Renders the composer's states in light and dark appearance into PNG
// files in the build folder, and checks what a picture can show.
#include <QApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "conv_fixture.h"
#include "conversation/composer_area.h"
#include "conversation/conversation.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "test_support.h"

namespace {

using namespace conv_test;

// Builds one pane per state and appearance, nine states in two modes, and so saves eighteen
// pictures. Each state is a small function that changes fresh group inputs and a fresh draft, so
// nothing carries over from one picture to the next.
TEST(ComposerGallery, EveryStateInBothAppearances) {
  const QString folder = QDir::current().filePath(QStringLiteral("composer_gallery"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Declared ahead of the states because two of them capture it by reference, and the panes read
  // the same clock, so ages and countdowns agree.
  FakeClock clock;
  l10n::qvApplyLang(l10n::QvLang::zh);
  using State = std::pair<const char*, std::function<void(ConversationInputs&, MentionDraft&)>>;
  const std::vector<State> states = {
      {"edit",
       [](ConversationInputs& in, MentionDraft& d) {
         // The text being edited and the draft differ by one character, as in an edit that is
         // under way.
         in.editing = true;
         in.editText = QStringLiteral("周六早上八点集合");
         d.setText(QStringLiteral("周六早上七点集合"));
       }},
      {"reply",
       [](ConversationInputs& in, MentionDraft&) {
         in.replyName = QStringLiteral("Ann");
         in.replyLabel = QStringLiteral("记得带水和防晒");
       }},
      {"pasted",
       [](ConversationInputs& in, MentionDraft&) {
         TextMessage clip;
         clip.mediaKind = QStringLiteral("video");
         in.pasted = clip;
       }},
      {"paste_offer",
       [&clock](ConversationInputs& in, MentionDraft&) {
         // The offer needs both a paste handler and a recent clip, hence a copy time equal to the
         // clock's present.
         in.onPasteMedia = [] {};
         in.clip = ConversationInputs::Clip{QStringLiteral("image"), clock.nowMs(), {}, {}};
       }},
      {"block_note_countdown",
       [&clock](ConversationInputs& in, MentionDraft&) {
         in.blockNote = QStringLiteral("muted");
         // The end lies 35 minutes ahead, 35 * 60'000 = 2'100'000 ms, so the note has a countdown
         // to show.
         in.mutedUntil = clock.nowMs() + 35 * 60'000;
       }},
      {"stranger_lock", [](ConversationInputs& in, MentionDraft&) { in.strangerLocked = true; }},
      {"recording", [](ConversationInputs& in, MentionDraft&) { in.recording = true; }},
      {"voice_draft",
       [](ConversationInputs& in, MentionDraft&) {
         in.hasVoiceDraft = true;
         in.voiceSeconds = 7;
       }},
      {"mentions", [](ConversationInputs&, MentionDraft& d) { d.setText(QStringLiteral("到了 @")); }},
  };
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    for (const auto& [name, apply] : states) {
      // The inputs hold only a pointer to the draft. Being declared before the pane, it is
      // destroyed after it.
      MentionDraft draft;
      ConversationInputs in = inputsFor(Kind::group);
      in.draft = &draft;
      in.mentionPool = {Mention{mention_book::kEveryoneID, QStringLiteral("所有人"), {}, {}, {}},
                        Mention{QStringLiteral("u1"), QStringLiteral("Mei Lin"), QStringLiteral("林美"), {}, QStringLiteral("群主")},
                        Mention{QStringLiteral("u2"), QStringLiteral("Ann"), QStringLiteral("Ann"), {}, {}}};
      // The book is built from the same pool the inputs carry, before the state's function may put
      // an "@" into the draft.
      draft.book = MentionBook(QStringLiteral("me"), QStringLiteral("Me"), in.mentionPool);
      // Has to run before the pane is built, since the pane is made from these inputs and gets no
      // later update here.
      apply(in, draft);
      Conversation pane(in, nullptr, clock);
      pane.resize(420, 560);
      pane.show();
      pane.activateWindow();
      test_support::drainEvents();
      // States that hide the field, such as a lock, skip the focus; for the others a second drain
      // lets what follows from the focus be drawn.
      if (auto* area = pane.findChild<ComposerArea*>(QStringLiteral("composerSlot")); area && area->field()->isVisible()) {
        area->field()->setFocus();
        test_support::drainEvents();
      }
      const QImage shot = pane.grab().toImage();
      ASSERT_FALSE(shot.isNull());
      const QString file = QStringLiteral("composer_%1_%2.png")
                               .arg(QString::fromLatin1(name), dark ? QStringLiteral("dark") : QStringLiteral("light"));
      EXPECT_TRUE(shot.save(QDir(folder).filePath(file)));
      // The area stands on the surface colour of its appearance.
      const QColor bottom = shot.pixelColor(2, shot.height() - 2);
      EXPECT_EQ(bottom.lightness() < 128, dark) << name;
    }
  }
  // Both settings are process-wide and would otherwise leak into later tests.
  l10n::qvApplyLang(std::nullopt);
  app_theme::appThemeMode().set(QvThemeMode::system);
}

}  // namespace
