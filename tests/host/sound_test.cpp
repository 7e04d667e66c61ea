/*
 * Checks which file QVSound picks for a name and which file its ping, ring and cue each hold. The
 * folder is shared by the whole program, so the fixture points it at a temporary one and resets it
 * afterwards. There the sounds are empty files, enough because these tests compare paths and never
 * listen. The last test goes back to the default folder and reads the headers of the real sounds.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "host/qv_sound.h"

// Qt 6.4 Multimedia's sample loader thread can leave its reader behind when a
// sound effect goes while it still loads; its stacks are too short to
// suppress, so this program alone runs without the exit-time leak check.
extern "C" const char* pavlor_test_asan_options() { return "detect_leaks=0:detect_odr_violation=0"; }

namespace {

// A failed assertion returns from this helper only; the calling test is marked as failed but runs
// on.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QVSound::setFolder(dir.path());
  }
  void TearDown() override { QVSound::setFolder({}); }
  QString at(const QString& relative) const { return QDir(dir.path()).filePath(relative); }
  QTemporaryDir dir;
};

// Each added file outranks the one before, so asking for the same name again also shows that an
// earlier answer is not kept.
TEST_F(SoundTest, LookUpPrefersTheSoundsFolderThenCafThenWav) {
  touch(at("qv_a.wav"));
  EXPECT_EQ(QVSound::url("a"), at("qv_a.wav"));
  touch(at("qv_a.caf"));
  EXPECT_EQ(QVSound::url("a"), at("qv_a.caf"));
  touch(at("Sounds/qv_a.caf"));
  EXPECT_EQ(QVSound::url("a"), at("Sounds/qv_a.caf"));
  // Names are taken as given, and none reaches outside the folder.
  touch(at("qv_x/qv_b.wav"));
  // The name x/qv_b would hit the file just made if it were simply put between qv_ and .wav,
  // giving qv_x/qv_b.wav, so the separator itself must be refused.
  for (const char* name : {"A", " a", "", "x/qv_b", "../qv_a", "a.wav"}) EXPECT_EQ(QVSound::url(name), "") << name;
  QDir().mkpath(at("qv_dir.wav"));
  EXPECT_EQ(QVSound::url("dir"), "");  // a folder is no sound
}

TEST_F(SoundTest, PingReplacesStopsAndBeeps) {
  touch(at("qv_msg_ceres.wav"));
  touch(at("qv_msg_io.wav"));
  QVSound::ping("default");
  EXPECT_EQ(QVSound::pingFile(), at("qv_msg_ceres.wav"));
  QVSound::ping("msg_io");
  EXPECT_EQ(QVSound::pingFile(), at("qv_msg_io.wav"));
  // The beep count is never reset here, so only the difference from this value is compared.
  const int beeps = QVSound::beeps();
  QVSound::ping("msg_missing");  // beeps and leaves the playing sound alone
  EXPECT_EQ(QVSound::beeps(), beeps + 1);
  EXPECT_EQ(QVSound::pingFile(), at("qv_msg_io.wav"));
  QVSound::ping("none");
  EXPECT_EQ(QVSound::pingFile(), "");
  EXPECT_EQ(QVSound::beeps(), beeps + 1);
}

TEST_F(SoundTest, RingLoopsUntilStoppedAndCuesFallBackToConnect) {
  touch(at("qv_ring_atria.wav"));
  touch(at("qv_connect.wav"));
  touch(at("qv_hangup.wav"));
  touch(at("qv_msg_ceres.wav"));
  QVSound::ring("ring_atria");
  QVSound::ping("default");
  QVSound::cue("hangup");
  // The three kinds sound together.
  EXPECT_EQ(QVSound::ringFile(), at("qv_ring_atria.wav"));
  EXPECT_EQ(QVSound::pingFile(), at("qv_msg_ceres.wav"));
  EXPECT_EQ(QVSound::cueFile(), at("qv_hangup.wav"));
  // Neither drop nor the empty name has a file of its own here, so both fall back to
  // qv_connect.wav.
  for (const char* name : {"connect", "drop", ""}) {
    QVSound::cue(name);
    EXPECT_EQ(QVSound::cueFile(), at("qv_connect.wav")) << name;
  }
  // Unlike a missing ping, which leaves the playing one alone, a missing ring clears the one
  // before it.
  QVSound::ring("ring_missing");  // the old ring stops; silence
  EXPECT_EQ(QVSound::ringFile(), "");
  QVSound::ring("ring_atria");
  QVSound::stopRing();
  // Stopping again with no ring playing must change nothing.
  QVSound::stopRing();
  EXPECT_EQ(QVSound::ringFile(), "");
}

TEST(BuiltSounds, EveryNameTheApplicationSendsHasAFile) {
  QVSound::setFolder({});
  const QString folder = QVSound::folder();
  if (!QDir(folder).exists()) GTEST_SKIP() << "sounds are not beside this test program";
  QStringList names = {"connect", "hangup"};
  for (const char* word : {"ceres", "antimony", "argon", "ariel", "beryllium", "carme", "cobalt", "elara", "europa",
                           "fluorine", "gallium", "helium", "iapetus", "io", "krypton", "rhea", "salacia", "tethys",
                           "titan", "xenon"})
    names << QStringLiteral("msg_") + word;
  for (const char* word : {"atria", "acheron", "callisto", "dione", "ganymede", "girtab", "kuma", "luna", "nasqueron",
                           "oberon", "phobos", "pyxis", "rasalas", "sedna", "solarium", "themos", "titania", "triton",
                           "umbriel", "zeta"})
    names << QStringLiteral("ring_") + word;
  for (const QString& name : names) {
    const QString file = QVSound::url(name);
    ASSERT_FALSE(file.isEmpty()) << name.toStdString();
    QFile wav(file);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    // A WAV file opens with RIFF, four bytes of size, then WAVE, which makes twelve bytes.
    const QByteArray head = wav.read(12);
    EXPECT_TRUE(head.startsWith("RIFF") && head.endsWith("WAVE")) << name.toStdString();
    // The header check would also pass for a file with hardly any samples, so a minimum size is
    // asked for too.
    EXPECT_GT(wav.size(), 2000) << name.toStdString();
  }
}

}  // namespace
