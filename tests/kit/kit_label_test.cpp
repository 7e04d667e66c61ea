#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

#include "kit/zk_label.h"
#include "kit/zk_tip.h"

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

// The words a label shows, as Qt reads its text.
QString shownBy(const QLabel& label) {
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
  return rich ? QTextDocumentFragment::fromHtml(label.text()).toPlainText() : label.text();
}

// A peer's or a server's words with markup in them: Qt's own label and tool
// tip would read them as rich text, show the local picture they name and
// draw the rest as formatting. Through the kit they show as written, also
// inside our own rich text and in a tool tip.
TEST(ZkLabel, OutsideWordsShowAsWrittenEvenInsideOurOwnMarkup) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage red(40, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QString picture = dir.filePath("red.png");
  ASSERT_TRUE(red.save(picture));
  const QString hostile = QStringLiteral("<img src=\"%1\"> <a href=\"https://example.org\">tap</a>").arg(picture);

  // The probe sees a picture when there is one: Qt's own label shows it.
  {
    QLabel own(hostile);
    own.adjustSize();
    EXPECT_GT(redPixels(own.grab().toImage()), 400);
  }

  struct Case {
    const char* what;
    std::function<std::unique_ptr<QLabel>(const QString&)> make;
    Qt::TextFormat format;
    std::function<QString(const QString&)> shows;
  };
  auto same = [](const QString& words) { return words; };
  const std::vector<Case> cases = {
      {"given when made", [](const QString& words) { return std::make_unique<ZkLabel>(words); }, Qt::PlainText, same},
      {"given later",
       [](const QString& words) {
         auto label = std::make_unique<ZkLabel>();
         label->setText(words);
         return label;
       },
       Qt::PlainText, same},
      {"inside our own link",
       [](const QString& words) {
         auto label = std::make_unique<ZkLabel>();
         label->setRichText(ZkRichText().text(words).link("terms", words, Qt::blue));
         return label;
       },
       Qt::RichText, [](const QString& words) { return words + words; }},
      // Qt shows a tool tip in a label of its own that guesses the format.
      {"a tool tip",
       [](const QString& words) {
         QWidget tipped;
         zk_tip::set(&tipped, words);
         return std::make_unique<QLabel>(tipped.toolTip());
       },
       Qt::AutoText, same},
  };
  const QStringList words = {hostile, QStringLiteral("<b>x</b>"), QStringLiteral("&lt;"),
                             QStringLiteral("plain words, 你好")};
  for (const Case& c : cases) {
    for (const QString& w : words) {
      SCOPED_TRACE(std::string(c.what) + ": " + w.toStdString());
      std::unique_ptr<QLabel> label = c.make(w);
      label->adjustSize();
      EXPECT_EQ(shownBy(*label), c.shows(w));
      EXPECT_EQ(label->textFormat(), c.format);
      if (c.format == Qt::RichText)
        EXPECT_TRUE(label->text().contains(QStringLiteral("href=\"terms\""))) << label->text().toStdString();
      EXPECT_EQ(redPixels(label->grab().toImage()), 0);
    }
  }
}

}  // namespace
