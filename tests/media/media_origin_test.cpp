// Origin anchors: the lookup the viewer's flights start from, the registry
// of sites by key, and the widget anchor that steps aside for the viewer.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include "media/media_origin.h"
#include "media/media_origin_anchor.h"
#include "test_support.h"

namespace {

// These tests pin how a registry of on-screen sites picks the rectangle and corner radius a viewer
// flight starts from, and how anchor widgets keep that registry current. A site is added under a
// media key with an owner address and a callback for its rectangle, and a later peek weighs the
// visible parts of the sites under that key. The plain tests feed the registry fixed rectangles.
// The widget tests let real anchors register themselves through show, hide, rekeying and deletion,
// then drive the registry's in-viewer key to see which anchor hides its child.
const QSizeF kScreen(400, 800);

struct Site {
  // Empty stands for a site that is registered but not placed; its callback then returns nothing
  // and the site can't be chosen.
  std::optional<QRectF> rect;
  std::optional<double> aspect;
  double radius = 14;
};

TEST(MediaOrigin, PeekTakesTheBestVisibleSite) {
  struct Case {
    const char* what;
    std::vector<Site> sites;  // in registration order
    std::optional<QRectF> rect;
    // Where no site is expected, the 0 is a filler: the loop moves on before comparing it. In the
    // letterboxed row it is a real expectation.
    double radius;
  };
  const QRectF full(50, 100, 200, 200);
  // Visible area decides: the half-off site shows 100 x 200 = 20000 against 40000 for the full
  // one. Width can rule a site out first, so 3 x 500 loses to 10 x 10. The 2:1 picture in a 200 x
  // 200 box is 100 high, so its top moves from 100 to 150.
  const Case cases[] = {
      {"fully visible beats half off screen", {{full}, {QRectF(300, 400, 200, 200)}}, full, 14},
      {"... whatever the order", {{QRectF(300, 400, 200, 200)}, {full}}, full, 14},
      {"equal areas: the last registered", {{full, std::nullopt, 6}, {QRectF(50, 400, 200, 200), std::nullopt, 9}},
       QRectF(50, 400, 200, 200), 9},
      {"3 wide is never chosen", {{QRectF(10, 10, 3, 500)}}, std::nullopt, 0},
      {"... even beside a smaller one", {{QRectF(10, 10, 3, 500)}, {QRectF(100, 10, 10, 10)}}, QRectF(100, 10, 10, 10), 14},
      {"a 4 x 5 visible part is too little", {{QRectF(396, 0, 40, 5)}}, std::nullopt, 0},
      {"a letterboxed 2:1 picture flies with square corners", {{full, 2.0}}, QRectF(50, 150, 200, 100), 0},
      {"a picture filling its box keeps the radius", {{full, 1.0}}, full, 14},
      {"wholly off screen", {{QRectF(0, 900, 200, 200)}}, std::nullopt, 0},
      {"not placed", {{std::nullopt}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaOrigins origins;
    for (const Site& s : c.sites) {
      // The address of the vector's element is the site's identity, so the loop must bind by
      // reference; sites sharing an address would replace one another.
      origins.add(QStringLiteral("m1"), &s, [r = s.rect] { return r; }, s.aspect, s.radius);
    }
    const std::optional<MediaOrigin> found = origins.peek(QStringLiteral("m1"), kScreen);
    ASSERT_EQ(found.has_value(), c.rect.has_value());
    if (!found) continue;
    EXPECT_EQ(found->rect, *c.rect);
    EXPECT_EQ(found->radius, c.radius);
  }
}

TEST(MediaOrigin, ContainedRectCentresThePicture) {
  const QRectF box(0, 0, 200, 100);
  EXPECT_EQ(containedRect(box, 0), box);
  EXPECT_EQ(containedRect(box, -1), box);
  EXPECT_EQ(containedRect(QRectF(5, 5, 0, 10), 2), QRectF(5, 5, 0, 10));
  // At 4:1 the full width of 200 gives a height of 50, leaving 25 above and below.
  EXPECT_EQ(containedRect(box, 4), QRectF(0, 25, 200, 50));
  EXPECT_EQ(containedRect(box, 1), QRectF(50, 0, 100, 100));
  EXPECT_EQ(containedRect(box, 2), box);
}

TEST(MediaOrigin, OneRegistrationPerSiteAndKey) {
  MediaOrigins origins;
  int a = 0;
  int b = 0;
  auto at = [](QRectF r) { return [r] { return std::optional<QRectF>(r); }; };
  origins.add(QString(), &a, at(QRectF(0, 0, 100, 100)), std::nullopt, 4);
  EXPECT_FALSE(origins.has(QString())) << "an empty key registers nothing";

  // Registered again: the latest radius and aspect win.
  origins.add(QStringLiteral("k"), &a, at(QRectF(0, 0, 100, 100)), std::nullopt, 4);
  origins.add(QStringLiteral("k"), &a, at(QRectF(0, 0, 100, 100)), std::nullopt, 8);
  EXPECT_EQ(origins.sitesOf(QStringLiteral("k")), 1);
  EXPECT_EQ(origins.peek(QStringLiteral("k"), kScreen)->radius, 8);

  // Two sites of one message: removing one leaves the other.
  origins.add(QStringLiteral("k"), &b, at(QRectF(0, 200, 50, 50)), std::nullopt, 6);
  EXPECT_EQ(origins.sitesOf(QStringLiteral("k")), 2);
  origins.remove(QStringLiteral("k"), &a);
  // The removed site showed 10000 against this one's 2500, so it would still win here had it
  // stayed registered.
  EXPECT_EQ(origins.peek(QStringLiteral("k"), kScreen)->rect, QRectF(0, 200, 50, 50));
  origins.remove(QStringLiteral("k"), &b);
  EXPECT_FALSE(origins.has(QStringLiteral("k"))) << "an empty set goes";
  EXPECT_EQ(origins.peek(QStringLiteral("k"), kScreen), std::nullopt);
}

class AnchorWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(400, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    first = new MediaOriginAnchor(new QWidget, QStringLiteral("A"), 14, std::nullopt, nullptr, &origins);
    second = new MediaOriginAnchor(new QWidget, QStringLiteral("B"), 14, std::nullopt, nullptr, &origins);
    layout->addWidget(first);
    layout->addWidget(second);
  }

  // Declared before the window so that it is destroyed after it: the anchors, children of the
  // window through its layout, hold a pointer to this registry.
  MediaOrigins origins;
  QWidget window;
  MediaOriginAnchor* first = nullptr;
  MediaOriginAnchor* second = nullptr;
};

TEST_F(AnchorWidgets, RegisterWhileShownUnderTheirCurrentKey) {
  EXPECT_FALSE(origins.has(QStringLiteral("A"))) << "not shown yet";
  window.show();
  EXPECT_EQ(origins.sitesOf(QStringLiteral("A")), 1);
  const std::optional<MediaOrigin> found = origins.peek(QStringLiteral("B"), QSizeF(window.size()));
  ASSERT_TRUE(found);
  // The rectangle is in the window's coordinates, matching the window size passed to the lookup.
  EXPECT_EQ(found->rect, QRectF(QPointF(second->mapTo(&window, QPoint(0, 0))), QSizeF(second->size())));

  first->setMediaKey(QStringLiteral("C"));
  EXPECT_FALSE(origins.has(QStringLiteral("A")));
  EXPECT_EQ(origins.sitesOf(QStringLiteral("C")), 1);

  second->hide();
  EXPECT_FALSE(origins.has(QStringLiteral("B")));
  delete first;
  first = nullptr;
  EXPECT_FALSE(origins.has(QStringLiteral("C")));
}

TEST_F(AnchorWidgets, AreTransparentExactlyWhileTheViewerShowsTheirKey) {
  window.show();
  origins.inViewer().set(QStringLiteral("A"));
  test_support::drainEvents();
  EXPECT_TRUE(first->childHidden());
  EXPECT_FALSE(second->childHidden());

  // Paging swaps which one steps aside.
  origins.inViewer().set(QStringLiteral("B"));
  test_support::drainEvents();
  EXPECT_FALSE(first->childHidden());
  EXPECT_TRUE(second->childHidden());

  // A thumbnail whose key becomes the shown one steps aside at once.
  first->setMediaKey(QStringLiteral("B"));
  // Checked without draining events first, unlike the changes of the in-viewer key above.
  EXPECT_TRUE(first->childHidden());

  // Both anchors carry B by now, so clearing the key must bring both back.
  origins.inViewer().set(QString());
  test_support::drainEvents();
  EXPECT_FALSE(first->childHidden());
  EXPECT_FALSE(second->childHidden());
}

}  // namespace
