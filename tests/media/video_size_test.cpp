// The size estimate of a video at each quality and the labels the video
// choices show.
#include <gtest/gtest.h>

#include "media/media_export.h"
#include "kit/l10n.h"
#include "media/video_size.h"

namespace {

TEST(VideoSize, EstimatesClampTheLengthCapTheRateAndNeverGoBelowOneKilobyte) {
  struct Case {
    qint64 bytes;
    const char* quality;
    double seconds;
    qint64 want;
  };
  const Case cases[] = {
      {0, "high", 10, 5'242'880},                 // unknown size: the cap alone
      {50'000'000, "medium", 600, 20'000'000},    // the factor below the cap
      {50'000'000, "medium", 60, 13'841'203},     // the cap below the factor: round(60 x 0.22 x 1 MiB)
      {100'000'000, "low", 1800, 18'000'000},     // any other quality reads as low
      {100'000'000, "tiny", 1800, 18'000'000},
      {0, "low", 0, 41'943},                      // 0 s counts as 0.4 s
      {0, "low", 99'999, 377'487'360},            // and at most an hour
      {2000, "low", 10, 1024},                    // 360 raised to the floor
      {123'456, "original", 10, 123'456},         // the size itself
      {10'000'000, "high", 100, 7'200'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quality) + " " + std::to_string(c.bytes) + " " + std::to_string(c.seconds));
    EXPECT_EQ(video_size::estimateVideoBytes(c.bytes, QString::fromLatin1(c.quality), c.seconds), c.want);
  }
}

TEST(VideoSize, LabelsRoundCoarselyAndTheOriginalShowsItsSize) {
  const std::pair<qint64, const char*> sizes[] = {
      {0, ""},           {-5, ""},           {1, "1 B"},          {1023, "1023 B"},        {1024, "1 KB"},
      {1536, "2 KB"},    {1535, "1 KB"},     {1'048'575, "1024 KB"}, {1'048'576, "1.0 MB"}, {1'572'864, "1.5 MB"},
      {10'485'759, "10.0 MB"}, {10'485'760, "10 MB"}, {15'728'640, "15 MB"}, {16'252'928, "16 MB"},
  };
  for (const auto& [bytes, label] : sizes) {
    EXPECT_EQ(video_size::formatMediaSize(bytes), QString::fromUtf8(label)) << bytes;
  }
  l10n::qvApplyLang(l10n::QvLang::zh);
  EXPECT_EQ(video_size::estimateVideoSize(0, QStringLiteral("original"), 10), QStringLiteral("原画质"));
  EXPECT_EQ(video_size::estimateVideoSize(15'728'640, QStringLiteral("original"), 10), QStringLiteral("15 MB"));
  EXPECT_EQ(video_size::estimateVideoSize(0, QStringLiteral("high"), 10), QStringLiteral("约 5.0 MB"));
  EXPECT_EQ(video_size::estimateVideoSize(2000, QStringLiteral("low"), 10), QStringLiteral("约 1 KB"));
  l10n::qvApplyLang(std::nullopt);
}

TEST(VideoSize, AVideoIsHeavyOnlyAboveFiveMegabitsASecond) {
  EXPECT_TRUE(media_export::isHeavy(20'000'000, 20));   // 8,000,000 bit/s
  EXPECT_FALSE(media_export::isHeavy(12'500'000, 20));  // exactly 5,000,000
  EXPECT_TRUE(media_export::isHeavy(12'500'001, 20));
  EXPECT_FALSE(media_export::isHeavy(20'000'000, 0));
  EXPECT_FALSE(media_export::isHeavy(0, 20));
}

}  // namespace
