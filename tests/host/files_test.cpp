/*
 * Exercises file-name cleaning and the media channel's saveMedia, copyFile and openWith calls
 * against real files in a temporary folder. The fixture replaces the save dialog and the desktop
 * opener with callbacks that record what they are given and answer from fixture members. A test
 * therefore sets those members first, sends a call, then checks the reply together with the
 * recorded requests, the disk or the clipboard.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include "host/qv_media_export.h"
#include "tests/host/media_channel_fixture.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

class FilesTest : public MediaChannelTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    MediaChannelTest::SetUp();
    // The chooser answers at once, inside the call, with whatever choice holds at that moment; an
    // empty choice stands for a dismissed dialog.
    QVMediaExport::setSaveChooser([this](const QString& suggested, std::function<void(const QString&)> done) {
      suggestions.push_back(suggested);
      done(choice);
    });
    QVMediaExport::setOpener([this](const QUrl& url) {
      opened.push_back(url.toLocalFile());
      return openerSucceeds;
    });
  }
  void TearDown() override {
    // The callbacks capture this fixture and are set through static functions, so they are
    // replaced before the fixture is destroyed; otherwise a later call could reach a dead object.
    QVMediaExport::setSaveChooser({});
    QVMediaExport::setOpener({});
    MediaChannelTest::TearDown();
  }
  // Creates or truncates a file in the temporary folder. The bytes are flushed when the local
  // QFile is destroyed on return, so the caller can use the path at once. Extra permissions are
  // added to owner read and write.
  QString write(const QString& name, const QByteArray& bytes, QFileDevice::Permissions extra = {}) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra);
    return file.fileName();
  }
  static void expectError(const MethodResponse& r, const char* code, const char* message) {
    EXPECT_EQ(r.kind, MethodResponse::Kind::Error);
    EXPECT_EQ(r.errorCode, code);
    EXPECT_EQ(r.errorMessage, message);
    EXPECT_TRUE(r.errorDetails.isNull());
  }

  QTemporaryDir dir;
  std::vector<QString> suggestions;
  QString choice;
  std::vector<QString> opened;
  bool openerSucceeds = true;
};

TEST(SuggestedName, CleansTheNameAndAddsAnExtensionOnlyWhenMissing) {
  struct Case {
    const char* name;
    const char* kind;
    const char* expected;
  };
  // An extension already present wins over the kind, so a video named c.png stays .png. A leading
  // dot (.bashrc) or a trailing one (end.) does not count as an extension, which is why end.
  // becomes end..mp4. A blank name is built from the time passed in.
  for (const Case& c : std::vector<Case>{{"a/b:c.png", "video", "a_b_c.png"},
                                         {"  clip \n", "video", "clip.mp4"},
                                         {"photo", "image", "photo.jpg"},
                                         {"doc", "file", "doc.jpg"},
                                         {"   ", "video", "Pavlor_1700000000123.mp4"},
                                         {"", "image", "Pavlor_1700000000123.jpg"},
                                         {"../../etc/passwd", "image", ".._.._etc_passwd"},
                                         {".bashrc", "image", ".bashrc.jpg"},
                                         {"end.", "video", "end..mp4"}}) {
    EXPECT_EQ(QVMediaExport::suggestedName(c.name, c.kind, 1700000000123), c.expected) << c.name;
  }
}

TEST_F(FilesTest, SaveCopiesTheDownloadedFileWhereChosenAndReportsEachFailure) {
  // Nothing downloaded: no dialog.
  for (const EncodableValue& args :
       {engine::encodableMap({{"name", "x"}}), engine::encodableMap({{"path", dir.filePath("gone.png")}}),
        engine::encodableMap({{"path", write("empty.png", "")}}), engine::encodableMap({{"path", dir.path()}}),
        engine::encodableMap({{"bytes", QByteArray("the old form")}})}) {
    expectError(call("saveMedia", args), "save", "下载失败");
  }
  EXPECT_TRUE(suggestions.empty());

  // Larger than one piece of the copy.
  QByteArray content;
  // The running numbers keep the content from repeating at a fixed period, so a lost or swapped
  // piece would show in the comparison.
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content += QByteArray::number(i) + ',';
  const QString download = write("download", content);
  choice = dir.filePath("saved.png");
  // The target already exists, so the save has to replace the old content.
  write("saved.png", "old content");
  EXPECT_TRUE(call("saveMedia", engine::encodableMap({{"path", download}, {"name", "a/b.png"}})).ok());
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0], QDir(QVMediaExport::downloadsFolder()).filePath("a_b.png"));
  QFile saved(choice);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), content);
  EXPECT_TRUE(QFile::exists(download));  // the caller's to remove

  choice.clear();
  expectError(call("saveMedia", engine::encodableMap({{"path", download}})), "cancelled", "cancelled");
  // The dialog is answered here, but the folder does not exist, so the failure comes from writing
  // and carries a different message from a missing download.
  choice = dir.filePath("no/such/folder/f.jpg");
  expectError(call("saveMedia", engine::encodableMap({{"path", download}})), "save", "保存失败");
}

TEST_F(FilesTest, CopyPutsTheFileAndForPicturesTheImageOnTheClipboard) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The clipboard takes ownership of the marker, so it is not deleted here.
  auto* marker = new QMimeData();
  marker->setText("before");
  clipboard->setMimeData(marker);
  expectError(call("copyFile", engine::encodableMap({{"path", dir.filePath("missing.png")}})), "missing", "复制失败");
  expectError(call("copyFile", EncodableValue()), "missing", "复制失败");
  EXPECT_EQ(clipboard->text(), "before");  // untouched

  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString png = dir.filePath("p.png");
  ASSERT_TRUE(picture.save(png));
  ASSERT_TRUE(call("copyFile", engine::encodableMap({{"path", png}, {"kind", "image"}})).ok());
  const QMimeData* data = clipboard->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(png)});
  EXPECT_TRUE(data->hasFormat("image/png"));
  EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).size(), QSize(8, 6));
  EXPECT_EQ(data->data("x-special/gnome-copied-files"), "copy\n" + QUrl::fromLocalFile(png).toEncoded());

  // The same loadable PNG is sent with other kinds, showing that the kind, not the content,
  // decides whether an image is offered.
  for (const char* kind : {"video", ""}) {
    ASSERT_TRUE(call("copyFile", engine::encodableMap({{"path", png}, {"kind", kind}})).ok());
    EXPECT_EQ(clipboard->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(png)});
    EXPECT_FALSE(clipboard->mimeData()->hasImage()) << kind;
  }
  // A "picture" that does not load is still copied as a file.
  const QString broken = write("broken.png", "not a picture");
  ASSERT_TRUE(call("copyFile", engine::encodableMap({{"path", broken}, {"kind", "image"}})).ok());
  EXPECT_FALSE(clipboard->mimeData()->hasImage());
}

TEST_F(FilesTest, OpenHandsDocumentsToTheDesktopAndRefusesPrograms) {
  expectError(call("openWith", EncodableValue()), "open", "文件没有下载好");
  expectError(call("openWith", engine::encodableMap({{"path", dir.filePath("gone.pdf")}})), "open", "文件没有下载好");

  const QString pdf = write("report.pdf", "%PDF-1.4\n");
  EXPECT_TRUE(call("openWith", engine::encodableMap({{"path", pdf}})).ok());
  EXPECT_EQ(opened, std::vector<QString>{pdf});

  // The file exists, so this error comes from the opener's result. The callback records the path
  // before it fails, hence the clear below.
  openerSucceeds = false;
  expectError(call("openWith", engine::encodableMap({{"path", pdf}})), "open", "没有可以打开这个文件的应用");

  openerSucceeds = true;
  opened.clear();
  // Each file looks like a program in its own way: notes.txt only by its execute bit, photo.jpg
  // only by its ELF header. The split literal keeps the E out of the hex escape, and the explicit
  // length 8 keeps the zero byte; 56 more zeros make 64 bytes.
  const std::vector<QString> programs = {
      write("run.sh", "#!/bin/sh\necho hi\n"),
      write("notes.txt", "plain text", QFileDevice::ExeOwner),
      write("app.desktop", "[Desktop Entry]\nType=Application\nExec=true\n"),
      write("photo.jpg", QByteArray("\x7f" "ELF\x02\x01\x01\x00", 8) + QByteArray(56, '\0')),
      write("tool.py", "#!/usr/bin/env python3\nprint(1)\n"),
  };
  for (const QString& program : programs) {
    expectError(call("openWith", engine::encodableMap({{"path", program}})), "open", "没有可以打开这个文件的应用");
  }
  // The opener would have succeeded, so an empty list shows that the refusals came before it was
  // asked.
  EXPECT_TRUE(opened.empty());
}

}  // namespace
