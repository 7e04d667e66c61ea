// What a picked file counts as, and its length.
#include <gtest/gtest.h>

#include "core/picked_file.h"

namespace {

// Checks how a picked file is sorted into image, video or file from its type and name, and how its
// length is found. A sign of video in either one wins over an image type, as "photo.mov" with
// image/jpeg shows.
TEST(PickedFiles, VideosAreToldFirstByTypeThenByTheNamesEnd) {
  struct Case {
    const char* name;
    const char* type;
    const char* kind;
  };
  // Only the name's last ending counts, and it needs its dot: "archive.mp4.zip" and "mp4" are
  // plain files.
  const Case cases[] = {
      {"IMG_0001.HEIC", "", "image"},
      {"clip.MP4", "application/octet-stream", "video"},
      {"archive.mp4.zip", "", "file"},
      {"photo.mov", "image/jpeg", "video"},
      {"shot", "IMAGE/PNG", "image"},
      {"movie.webm", "", "video"},
      {"notes.txt", "video/mp4", "video"},
      {"mp4", "", "file"},
      {"", "", "file"},
  };
  for (const Case& c : cases) {
    PickedFile f;
    f.name = QString::fromUtf8(c.name);
    f.type = QString::fromUtf8(c.type);
    EXPECT_EQ(picked_file::mediaKindOf(f), QString::fromUtf8(c.kind)) << c.name << " " << c.type;
  }
}

TEST(PickedFiles, TheLengthIsTheSizeWhenKnownElseTheBytesHeld) {
  PickedFile f;
  f.bytes = QByteArray(1024, 'x');
  EXPECT_EQ(f.length(), 1024);
  // With no bytes held, the 5 can come only from the stated size.
  f.bytes.clear();
  f.size = 5;
  EXPECT_EQ(f.length(), 5);
  f.size = 0;
  EXPECT_EQ(f.length(), 0);
}

}  // namespace
