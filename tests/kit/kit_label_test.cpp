#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "kit/zk_label.h"

namespace {

int redPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++count;
    }
  }
  return count;
}

// A peer's or a server's words with a picture tag in them: Qt's own label
// would read them as rich text and show the local picture they name.
TEST(ZkLabel, OutsideTextShowsAsWrittenAndOnlyOurOwnMarkupIsRich) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage red(40, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QString picture = dir.filePath("red.png");
  ASSERT_TRUE(red.save(picture));
  const QString hostile = QStringLiteral("<img src=\"%1\"> <a href=\"https://example.org\">tap</a>").arg(picture);

  struct Case {
    const char* what;
    std::function<std::unique_ptr<ZkLabel>()> make;
    bool rich;
  };
  const std::vector<Case> cases = {
      {"given when made", [&] { return std::make_unique<ZkLabel>(hostile); }, false},
      {"given later",
       [&] {
         auto label = std::make_unique<ZkLabel>();
         label->setText(hostile);
         return label;
       },
       false},
      {"our own markup, by name",
       [&] {
         auto label = std::make_unique<ZkLabel>();
         label->setRichText(hostile);
         return label;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ZkLabel> label = c.make();
    label->adjustSize();
    EXPECT_EQ(label->text(), hostile);
    EXPECT_EQ(label->textFormat(), c.rich ? Qt::RichText : Qt::PlainText);
    const int shown = redPixels(label->grab().toImage());
    if (c.rich) {
      EXPECT_GT(shown, 400);  // the test can see a picture when there is one
    } else {
      EXPECT_EQ(shown, 0);
    }
  }
}

}  // namespace
