/*
 * Checks the life of a per-process private folder on a real file system: where it is made, with
 * which mode, what is cleared from it, and when it falls back to the temporary folder. Each test
 * arranges a runtime folder, constructs a PrivateFolder on it, and then looks at the disk during
 * and after its lifetime. A separate outside folder holding one file serves as the target of
 * links, and that file must survive.
 */
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "engine/private_folder.h"

using engine::PrivateFolder;

namespace {

// The mode bits of the thing at `path` itself, -1 when there is nothing.
int modeOf(const QString& path) {
  // lstat reports a link itself instead of its target. The mask drops the file type, so a regular
  // file's 0100644 becomes 0644.
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// The explicit chmod is needed because the mode mkpath gives depends on the umask. An existing
// folder is accepted too and just gets the new mode, which the tests use to open and close the
// runtime folder.
bool makeFolder(const QString& path, int mode) {
  return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

bool writeFile(const QString& path, const QByteArray& bytes = "x") {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The name PrivateFolder is expected to choose for this process; the tests occupy it beforehand to
// provoke conflicts.
QString ownName() { return QStringLiteral("pavlor-files-") + QString::number(::getpid()); }

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base.isValid());
    runtime = base.filePath("runtime");
    ASSERT_TRUE(makeFolder(runtime, 0700));
    outside = base.filePath("outside");
    ASSERT_TRUE(makeFolder(outside, 0755));
    ASSERT_TRUE(writeFile(outside + "/keep.txt"));
  }
  QString own() const { return runtime + "/" + ownName(); }

  QTemporaryDir base;
  QString runtime;
  QString outside;  // what a link may point at: never touched
};

TEST_F(PrivateFolderTest, OwnerOnlyInTheRuntimeFolderEmptiedAtStartAndRemovedAtExit) {
  // Left by an earlier process that had this process's id.
  ASSERT_TRUE(makeFolder(own(), 0700));
  ASSERT_TRUE(makeFolder(own() + "/deep", 0700));
  ASSERT_TRUE(writeFile(own() + "/qv-face-old.jpg"));
  ASSERT_TRUE(writeFile(own() + "/deep/pavlor-paste-old.png"));
  // Emptying the folder has to remove this link without descending into it, or keep.txt would be
  // lost.
  ASSERT_TRUE(QFile::link(outside, own() + "/link"));
  {
    const PrivateFolder folder(runtime);
    EXPECT_TRUE(folder.inRuntimeDir());
    EXPECT_EQ(folder.path(), own());
    EXPECT_EQ(modeOf(folder.path()), 0700);
    // Hidden and System are included so that a leftover dot file or dangling link would also show
    // up.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList());
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    ASSERT_TRUE(writeFile(folder.path() + "/copy.png"));
  }
  // The destructor has removed the folder together with copy.png, written after construction.
  EXPECT_EQ(modeOf(own()), -1);

  // Made fresh when nothing was there.
  const PrivateFolder fresh(runtime);
  EXPECT_EQ(fresh.path(), own());
  EXPECT_EQ(modeOf(fresh.path()), 0700);
}

TEST_F(PrivateFolderTest, AFolderItCannotTrustIsNeverUsedAndNeverTouched) {
  // One obstacle per case. `arrange` puts it in place, and `runtimeGiven` is false only where an
  // empty path is passed instead of the runtime folder.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool runtimeGiven = true;
  };
  const std::vector<Case> cases = {
      {"no runtime folder", [] {}, false},
      {"a runtime folder others may enter", [&] { ASSERT_TRUE(makeFolder(runtime, 0755)); }},
      {"the name taken by a link", [&] { ASSERT_TRUE(QFile::link(outside, own())); }},
      {"a folder of that name others may read", [&] {
         ASSERT_TRUE(makeFolder(own(), 0750));
         ASSERT_TRUE(writeFile(own() + "/theirs.txt"));
       }},
      {"a file of that name", [&] { ASSERT_TRUE(writeFile(own())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Taken after arranging and compared after the folder is gone: -1 where the name is free, 0750
    // for the readable folder. An equal value shows that nothing was created, removed or given
    // another mode there.
    const int before = modeOf(own());
    QString fallback;
    {
      const PrivateFolder folder(c.runtimeGiven ? runtime : QString());
      fallback = folder.path();
      EXPECT_FALSE(folder.inRuntimeDir());
      EXPECT_TRUE(fallback.startsWith(QDir(QDir::tempPath()).filePath(ownName() + "-"))) << fallback.toStdString();
      EXPECT_EQ(modeOf(fallback), 0700);
    }
    EXPECT_EQ(modeOf(fallback), -1);  // the fallback goes too
    EXPECT_EQ(modeOf(own()), before);
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    if (before == 0750) EXPECT_TRUE(QFile::exists(own() + "/theirs.txt"));
    // Back to a clean private runtime folder for the next case.
    QFile::remove(own());
    // Handles the folder case. The link and the plain file were already unlinked by the line
    // before, so this does not walk through a link into `outside`.
    QDir(own()).removeRecursively();
    ASSERT_TRUE(makeFolder(runtime, 0700));
  }
}

TEST_F(PrivateFolderTest, FoldersOfEndedProcessesAreRemoved) {
  QProcess ended;
  ended.start("true", {});
  ASSERT_TRUE(ended.waitForStarted(30000));
  // Read while the process is still known to QProcess, as processId() is 0 once it has finished.
  const QString gone = QString::number(ended.processId());
  ASSERT_TRUE(ended.waitForFinished(30000));
  // The parent stands for another process that is still running, whose folder must stay.
  const QString living = QString::number(::getppid());

  ASSERT_TRUE(makeFolder(runtime + "/pavlor-files-" + gone, 0700));
  ASSERT_TRUE(writeFile(runtime + "/pavlor-files-" + gone + "/qv-face-a.jpg"));
  ASSERT_TRUE(makeFolder(runtime + "/pavlor-files-" + living, 0700));
  ASSERT_TRUE(makeFolder(runtime + "/other-" + gone, 0700));
  const PrivateFolder folder(runtime);
  // Only the ended process's folder goes. The "other-" folder carries the same id but lacks the
  // prefix, so it stays.
  QStringList left = QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  QStringList kept = {"other-" + gone, "pavlor-files-" + living, ownName()};
  left.sort();
  kept.sort();
  EXPECT_EQ(left, kept);

  // A link by such a name is not followed.
  ASSERT_TRUE(QFile::link(outside, runtime + "/pavlor-files-" + gone));
  const PrivateFolder again(runtime);
  EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
}

}  // namespace
