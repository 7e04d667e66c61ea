#include "media/files.h"

#include <gtest/gtest.h>

namespace {

TEST(FileLabels, ExtensionsAndViewableKinds) {
  struct Case {
    const char* name;
    const char* extension;
    const char* kind;
  } cases[] = {
      {"archive.tar.gz", "gz", ""},
      {"photo.jpeg2000", "", ""},  // 7 characters: no extension
      {"README", "", ""},
      {"name.", "", ""},
      {"Holiday.JPEG", "jpeg", "image"},
      {"clip.webm", "webm", "video"},
      {"slides.number", "", ""},  // 6 characters
      {"notes.pages", "pages", ""},
      {".bmp", "bmp", "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files::fileExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.extension));
    EXPECT_EQ(files::viewableKind(QString::fromUtf8(c.name)), QString::fromUtf8(c.kind));
  }
}

TEST(FileLabels, SizeLabels) {
  const qint64 kib = 1024;
  struct Case {
    qint64 bytes;
    const char* label;
  } cases[] = {
      {-5, ""},
      {0, ""},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {150 * kib, "150 KB"},
      {100 * kib - 1, "100.0 KB"},  // below 100 before rounding: one decimal
      {kib * kib, "1.0 MB"},
      {5 * kib * kib * kib * kib, "5120 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(files::fileSizeLabel(c.bytes), QString::fromUtf8(c.label));
  }
}

}  // namespace
