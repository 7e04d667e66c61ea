// The question before a failed message is sent again, in the home window
// offscreen: a plain question whose action takes Enter, dismissed by Escape.
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "home/pages/home_page.h"
#include "home/families/home_send.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "stepped_driver.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using l10n::L;

// Events already queued run first, so that whatever they start exists when the driver is stepped;
// the second drain then handles what the step itself queued. Checks made without this would see a
// route halfway in or out.
void settle() {
  test_support::drainEvents();
  SteppedDriver::instance().step(400);
  test_support::drainEvents();
}

// A popped route can still be a child of the window until it is destroyed, so finding the object
// is not enough and the popped flag decides.
QList<ZkRoute*> routes(QWidget* window) {
  QList<ZkRoute*> out;
  for (ZkRoute* r : window->findChildren<ZkRoute*>()) {
    if (!r->popped()) out.append(r);
  }
  return out;
}

// The message and the flag are taken by value so that the coroutine frame owns them while it is
// suspended. The flag is shared because a resend may still be waiting when the loop pass that made
// it has ended.
QCoro::Task<void> retry(HomePageState* hub, TextMessage message, std::shared_ptr<bool> done) {
  auto asking = hub->families().sending().retrySend(std::move(message));
  co_await std::move(asking);
  *done = true;
}

class RetryQuestion : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    SteppedDriver::instance();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(900, 600);
    auto* stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    HomePages pages;
    pages.conversation.make = [](HomePage&) { return new QLabel(QStringLiteral("chat")); };
    HomeEnvironment env = environment();
    page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env), pages);
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    settle();
  }
  void TearDown() override {
    // The page pointer must not be used after this.
    window.reset();  // the home state goes with a resend still waiting
    settle();
    HomeTest::TearDown();
  }

  std::unique_ptr<QWidget> window;
  HomePage* page = nullptr;
};

TEST_F(RetryQuestion, EnterSendsAgainAndEscapeLeavesTheMessageFailed) {
  HomePageState& hub = *page->state();
  const QString key = QStringLiteral("u:bob");
  Thread& thread = hub.threads().insert(key, Thread(QStringLiteral("bob"), false, QStringLiteral("bob")));
  TextMessage lost = home_fixture::text(QStringLiteral("m1"), QStringLiteral("me"), QStringLiteral("bob"), 100);
  lost.localStatus = QStringLiteral("failed");
  // The thread is held by reference, so the status checks below read the stored message and not
  // the copy in lost.
  thread.messages = {lost};
  hub.ui().activeKey = key;

  struct Case {
    const char* name;
    Qt::Key key;
    QString status;
    // Whether retrySend has returned by the time events settle. A dismissed question ends the
    // task; an accepted one leaves it waiting.
    bool ended;
  };
  // Order matters: Escape leaves the message failed, so the second case starts from the same
  // state. Enter turns it pending and has to come last.
  const Case cases[] = {
      {"escape dismisses", Qt::Key_Escape, QStringLiteral("failed"), true},
      // The resend then waits on a link that never comes up.
      {"enter sends", Qt::Key_Return, QStringLiteral("pending"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh flag per case, so a task from one pass cannot mark another pass as ended.
    auto done = std::make_shared<bool>(false);
    retry(&hub, lost, done);
    settle();
    ASSERT_EQ(routes(window.get()).size(), 1);
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(), L(QStringLiteral("发送"))) << "not a danger question: the action holds the focus";
    // The picture is taken in one case, before the key closes the question. A folder that cannot
    // be made skips the picture without failing the test.
    if (c.key == Qt::Key_Escape && QDir().mkpath(QStringLiteral(PAVLOR_PICTURES))) {
      window->grab().save(QStringLiteral(PAVLOR_PICTURES "/retry_question.png"));
    }
    QTest::keyClick(QApplication::focusWidget(), c.key);
    settle();
    EXPECT_TRUE(routes(window.get()).isEmpty());
    EXPECT_EQ(thread.messages.first().localStatus, c.status);
    EXPECT_EQ(*done, c.ended);
  }
}

}  // namespace
