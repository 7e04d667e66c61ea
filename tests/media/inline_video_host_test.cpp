// What a widget hosting inline video cells tells its layers: the cell's box
// in the window, whether its page is current, whether it is shown.

#include <memory>

#include <gtest/gtest.h>

#include <QWidget>

#include "kit/page_stack.h"
#include "media/inline_video_host.h"
#include "test_support.h"

namespace {

TEST(InlineVideoHost, FollowsThePageTheOverlaysAndTheTab) {
  QWidget window;
  window.resize(400, 800);
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  stack->setGeometry(window.rect());
  auto* chat = new QWidget;
  auto* list = new QWidget(chat);
  list->setGeometry(0, 100, 400, 600);
  stack->replaceAll(chat, {QStringLiteral("/chat")});
  window.show();
  test_support::drainEvents();

  int repaints = 0;
  const InlineVideoLayer::Host host =
      inlineVideoHost(list, [] { return std::optional<QRectF>(QRectF(20, 30, 200, 100)); }, [&] { ++repaints; });
  EXPECT_EQ(host.rect(), QRectF(20, 130, 200, 100)) << "in the window's coordinates";
  EXPECT_TRUE(host.routeCurrent());
  EXPECT_TRUE(host.tickerOn());
  host.changed();
  EXPECT_EQ(repaints, 1);

  // The viewer opens as an overlay over the window.
  QWidget viewer(&window);
  stack->addOverlay(&viewer, list);
  EXPECT_FALSE(host.routeCurrent());
  stack->dropOverlay(&viewer);
  EXPECT_TRUE(host.routeCurrent());

  // A page pushed over the chat hides it: not current, not shown.
  auto* profile = new QWidget;
  stack->show(profile, {QStringLiteral("/profile")});
  test_support::drainEvents();
  EXPECT_FALSE(host.routeCurrent());
  EXPECT_FALSE(host.tickerOn());
  EXPECT_EQ(host.rect(), std::nullopt);
  stack->pop();
  test_support::drainEvents();
  EXPECT_TRUE(host.routeCurrent());
  EXPECT_TRUE(host.tickerOn());

  // A widget outside any page counts as current.
  QWidget loose;
  EXPECT_TRUE(pageIsCurrent(&loose));
}

}  // namespace
