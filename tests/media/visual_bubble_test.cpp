/*
 * Checks the rules that lay out a picture or video bubble by passing plain values to functions and
 * comparing what they return, with no widget, host or event loop. The message's sizes give an
 * optional ratio, which together with the width at hand gives the box; the box and the ratio then
 * decide whether a haze shows behind the picture. Separately, the caption, the message's status
 * and the state of its picture go into VisualInputs, which visualStack turns into the layers to
 * draw. The cases share no state and can run in any order.
 */
#include "media/media_bubble_rules.h"

#include <cmath>

#include <gtest/gtest.h>

namespace R = media_bubble_rules;

namespace {

TEST(VisualBox, SizesFollowTheRatioWithinTheBounds) {
  // The width is the smaller of 340 and the width at hand; the height is width / ratio, kept
  // between 160 and the width. So 1000 x 500 gives 340 / 2 = 170, 4000 x 100 gives 8.5, raised to
  // 160, and 500 x 1000 gives 680, cut to 340.
  struct Case {
    double w, h;  // the message's sizes; 0 for unknown
    double maxWidth;
    double boxW, boxH;
  } cases[] = {
      {1000, 500, 600, 340, 170},
      {500, 1000, 600, 340, 340},
      {4000, 100, 600, 340, 160},
      {0, 0, 600, 340, 255},    // unknown: 4 / 3
      {1, 5000, 600, 340, 340},  // never taller than wide
      {1000, 500, 232, 232, 160},
      {1000, 1000, 150, 150, 150},  // below 160 the box is square
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.maxWidth);
    // A side below 1 counts as unknown and yields no ratio; the box then uses 4 / 3, which makes
    // 340 wide and 255 high.
    const std::optional<double> ratio = c.w >= 1 && c.h >= 1 ? std::optional<double>(c.w / c.h) : std::nullopt;
    const QSizeF box = R::visualBoxSize(ratio, c.maxWidth);
    EXPECT_DOUBLE_EQ(box.width(), c.boxW);
    EXPECT_DOUBLE_EQ(box.height(), c.boxH);
  }
  // Ratios no message should carry still give a bounded box.
  for (const double bad : {0.0, -2.0, std::nan(""), HUGE_VAL, 1e-12}) {
    // The bounds below also catch a NaN that slips through the clamping, since comparisons with
    // NaN are false and the expectation would fail.
    const QSizeF box = R::visualBoxSize(bad, 600);
    EXPECT_LE(box.width(), 340);
    EXPECT_LE(box.height(), box.width());
    EXPECT_GE(box.height(), 160);
  }
}

TEST(VisualBox, AvailableWidthKeepsTheMarginsAndAFloor) {
  // 68 px are kept free here (300 - 68 = 232) and 60 with the flag set. At 100 only 32 would be
  // left, so the floor of 140 takes over.
  EXPECT_DOUBLE_EQ(R::visualAvailable(300, false), 232);
  EXPECT_LE(R::visualBoxSize(std::nullopt, R::visualAvailable(300, false)).width(), 232);
  EXPECT_DOUBLE_EQ(R::visualAvailable(300, true), 240);
  EXPECT_DOUBLE_EQ(R::visualAvailable(100, false), 140);
}

TEST(VisualBox, ClockPadsMinutes) {
  // Takes seconds, and minutes run on past 59 instead of turning into hours: 3600 is 60:00.
  EXPECT_EQ(R::clock(75), "01:15");
  EXPECT_EQ(R::clock(3600), "60:00");
  EXPECT_EQ(R::clock(605), "10:05");
  EXPECT_EQ(R::clock(0), "00:00");
}

TEST(VisualBox, HazeShowsUnlessTheBoxFitsThePicture) {
  EXPECT_FALSE(R::hazeBehind(QSizeF(340, 170), 2.0));
  // The box's ratio is 340 / 170 = 2.0, and 2.05 is about 2.5 % away from it. An unknown ratio, as
  // in the last case, counts as not fitting.
  EXPECT_FALSE(R::hazeBehind(QSizeF(340, 170), 2.05));  // within 3 %
  EXPECT_TRUE(R::hazeBehind(QSizeF(340, 255), 1.0));    // a square in a 4:3 box
  EXPECT_TRUE(R::hazeBehind(QSizeF(340, 255), std::nullopt));
}

TEST(VisualBubble, ACaptionOfBlanksIsNone) {
  TextMessage m;
  m.text = QStringLiteral("  \n ");
  EXPECT_TRUE(R::visualCaption(QStringLiteral("   "), m).isEmpty());
  m.text = QStringLiteral(" own ");
  // The text passed in comes first and the message's own text is the fallback; both are trimmed,
  // so blanks alone count as no caption.
  EXPECT_EQ(R::visualCaption(QStringLiteral("  "), m), "own");
  EXPECT_EQ(R::visualCaption(QStringLiteral(" shown "), m), "shown");
  R::VisualInputs in;
  in.hasCaption = !R::visualCaption(QStringLiteral(" "), TextMessage{}).isEmpty();
  EXPECT_TRUE(R::visualStack(in).stampPill);
}

TEST(VisualBubble, LayersFollowTheMessageState) {
  using L = R::Load;
  using Mark = R::VisualStack::Mark;
  // In these rows a ready picture removes the placeholder and the mark. The inline layer needs a
  // video with a URL and an empty status. The broken cover needs a missing picture and either a
  // failed message or a video with neither URL nor frame.
  struct Case {
    const char* name;
    bool video, url;
    const char* status;
    bool frameFailed;
    L picture;
    bool placeholder;
    Mark mark;
    // The trailing underscore keeps the expected layer apart from the input of the same name
    // above.
    bool picture_, broken, inlineLayer;
  } cases[] = {
      {"photo loading its source", false, true, "", false, L::loading, true, Mark::spinner, false, false, false},
      {"photo shown", false, true, "", false, L::ready, false, Mark::none, true, false, false},
      {"photo that fails to load", false, true, "", false, L::failed, true, Mark::failure, false, false, false},
      {"photo without any source", false, false, "", false, L::none, true, Mark::spinner, false, false, false},
      {"failed photo holding its bytes", false, false, "failed", false, L::ready, false, Mark::none, true, false,
       false},
      {"failed photo without bytes", false, false, "failed", false, L::none, true, Mark::spinner, false, true, false},
      {"pending photo with bytes", false, false, "pending", false, L::ready, false, Mark::none, true, false, false},
      {"video waiting for its frame", true, true, "", false, L::none, true, Mark::spinner, false, false, true},
      {"playable video whose frame failed", true, true, "", true, L::none, true, Mark::none, false, false, true},
      {"video frame shown", true, true, "", false, L::ready, false, Mark::none, true, false, true},
      {"pending video", true, true, "pending", false, L::none, true, Mark::spinner, false, false, false},
      {"pending video, frame failed", true, false, "pending", true, L::none, true, Mark::failure, false, false,
       false},
      {"failed video, frame failed", true, true, "failed", true, L::none, true, Mark::failure, false, true, false},
      {"video without URL, frame failed", true, false, "", true, L::none, true, Mark::failure, false, true, false},
      {"failed video with its frame", true, true, "failed", false, L::ready, false, Mark::none, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    R::VisualInputs in;
    in.video = c.video;
    in.hasUrl = c.url;
    in.status = QString::fromLatin1(c.status);
    in.frameFailed = c.frameFailed;
    in.picture = c.picture;
    const R::VisualStack s = R::visualStack(in);
    EXPECT_EQ(s.placeholder, c.placeholder);
    EXPECT_EQ(s.mark, c.mark);
    EXPECT_EQ(s.picture, c.picture_);
    EXPECT_EQ(s.brokenCover, c.broken);
    EXPECT_EQ(s.inlineLayer, c.inlineLayer);
    EXPECT_EQ(s.playBadge, c.video);
  }
}

TEST(VisualBubble, DurationPillOnlyForVideosWithALength) {
  R::VisualInputs in;
  in.video = true;
  EXPECT_FALSE(R::visualStack(in).durationPill);
  // The length alone is not enough: the same 605 seconds show no pill once the message is no
  // video.
  in.seconds = 605;
  EXPECT_TRUE(R::visualStack(in).durationPill);
  in.video = false;
  EXPECT_FALSE(R::visualStack(in).durationPill);
}

}  // namespace
