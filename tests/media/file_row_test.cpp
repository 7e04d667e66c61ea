/*
 * Checks the rules that choose a file row's status line, progress ring and thumbnail. They are
 * plain functions of their arguments, so no widget, download or event loop is needed. The one
 * shared state is the language, which the status test sets first because its expected texts are in
 * Chinese.
 */
#include "media/media_bubble_rules.h"

#include <gtest/gtest.h>

#include "kit/l10n.h"

namespace R = media_bubble_rules;

namespace {

TEST(FileRowStatus, FollowsTheDownload) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  // FileProgress lists running, done, listed, received and total. A running download shows what
  // has arrived, so 1536 bytes read "1.5 KB" although the message said 9000, and only a known
  // total gives a ring: 512 of 2048 is 0.25. Done shows as downloaded only when listed too;
  // otherwise the row reads as if nothing had been fetched.
  struct Case {
    const char* name;
    std::optional<R::FileProgress> download;
    qint64 size;
    const char* text;
    bool running;
    std::optional<double> ring;
  } cases[] = {
      {"running, unknown total", R::FileProgress{true, false, true, 1536, 0}, 9000, "正在下载 1.5 KB", true,
       std::nullopt},
      {"running, known total", R::FileProgress{true, false, true, 512, 2048}, 2048, "512 B / 2.0 KB", true, 0.25},
      {"listed and done", R::FileProgress{false, true, true, 2048, 2048}, 2048, "已下载 · 2.0 KB", false,
       std::nullopt},
      {"done automatically", R::FileProgress{false, true, false, 2048, 2048}, 2048, "2.0 KB · PDF", false,
       std::nullopt},
      {"not downloaded", std::nullopt, 2048, "2.0 KB · PDF", false, std::nullopt},
      {"failed download", R::FileProgress{false, false, true, 10, 2048}, 2048, "2.0 KB · PDF", false, std::nullopt},
      {"no size", std::nullopt, 0, "PDF", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const R::FileStatus s = R::fileStatus(c.download, c.size, QStringLiteral("report.pdf"));
    EXPECT_EQ(s.text, QString::fromUtf8(c.text));
    EXPECT_EQ(s.running, c.running);
    EXPECT_EQ(s.ring, c.ring);
  }
  // With neither a size nor an extension there is nothing to tell, so the line is empty.
  EXPECT_EQ(R::fileStatus(std::nullopt, 0, QStringLiteral("README")).text, "");
}

TEST(FileRowThumb, SourceOrder) {
  using T = R::FileThumb;
  const QString url = QStringLiteral("https://x/a.png");
  const QString png = QStringLiteral("a.PNG");
  // Each line takes away the best source left, so the next in order must be chosen. The upper-case
  // extension still counts as a picture.
  EXPECT_EQ(R::fileThumb(png, true, true, true, url), T::bytes);
  EXPECT_EQ(R::fileThumb(png, false, true, true, url), T::remembered);
  EXPECT_EQ(R::fileThumb(png, false, false, true, url), T::downloaded);
  EXPECT_EQ(R::fileThumb(png, false, false, false, url), T::network);
  EXPECT_EQ(R::fileThumb(png, false, false, false, {}), T::badge);
  // The name decides first: for anything but a picture, even a video, the badge wins although
  // every source is there.
  EXPECT_EQ(R::fileThumb(QStringLiteral("a.pdf"), true, true, true, url), T::badge);
  EXPECT_EQ(R::fileThumb(QStringLiteral("clip.mp4"), true, true, true, url), T::badge);
}

}  // namespace
