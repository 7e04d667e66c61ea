/*
 * Finds a sound's file under the sound folder and plays it through QSoundEffect, in one of three
 * slots that live in a single function-local state. Lookup comes first in ping and cue, then the
 * slot is refilled; ring empties its slot before looking. Nothing here locks that state, so the
 * calls belong on one thread.
 */
#include "qv_sound.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include "host_log.h"

namespace {

// The player and its file path are set and cleared together, so an empty path means an empty slot.
struct Slot {
  std::unique_ptr<QSoundEffect> player;
  QString file;

  void stop() {
    if (player) player->stop();
    player.reset();
    file.clear();
  }
};

struct Sounds {
  Slot ping, ring, cue;
  QString folder;
  int beeps = 0;
};

Sounds& sounds() {
  static Sounds s;
  return s;
}

QString soundFolder() {
  Sounds& s = sounds();
  if (s.folder.isEmpty()) return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sounds"));
  return s.folder;
}

// Assigning the new player destroys the one the slot held, which is how a sound gives way to the
// next of its kind.
void start(Slot& slot, const QString& file, int loops) {
  slot.player = std::make_unique<QSoundEffect>();
  slot.player->setSource(QUrl::fromLocalFile(file));
  slot.player->setLoopCount(loops);
  slot.player->play();
  slot.file = file;
}

}  // namespace

QString QVSound::url(const QString& name) {
  // Names come from the application: one that climbs out of the folder is no sound.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\0'))) return {};
  const QDir dir(soundFolder());
  const QString base = QStringLiteral("qv_") + name;
  // The first existing file wins: "hangup" tries Sounds/qv_hangup.caf, then qv_hangup.caf, then
  // qv_hangup.wav.
  for (const QString& candidate : {QStringLiteral("Sounds/") + base + QStringLiteral(".caf"),
                                   base + QStringLiteral(".caf"), base + QStringLiteral(".wav")}) {
    const QFileInfo info(dir.filePath(candidate));
    if (info.isFile()) return info.filePath();
  }
  return {};
}

void QVSound::ping(const QString& name) {
  Sounds& s = sounds();
  if (name == QLatin1String("none")) {
    s.ping.stop();
    return;
  }
  const QString file = url(name == QLatin1String("default") ? QStringLiteral("msg_ceres") : name);
  // A missing file leaves the slot alone, so a message sound already playing goes on beneath the
  // beep.
  if (file.isEmpty()) {
    ++s.beeps;
    QApplication::beep();
    return;
  }
  s.ping.stop();
  start(s.ping, file, 1);
}

void QVSound::ring(const QString& name) {
  Sounds& s = sounds();
  // Stopped before the lookup, so a name without a file still silences the previous ring.
  s.ring.stop();
  const QString file = url(name);
  if (file.isEmpty()) return;
  start(s.ring, file, QSoundEffect::Infinite);
}

void QVSound::stopRing() { sounds().ring.stop(); }

void QVSound::cue(const QString& name) {
  const QString file = url(name == QLatin1String("hangup") ? QStringLiteral("hangup") : QStringLiteral("connect"));
  if (file.isEmpty()) return;
  // The previous cue is let go rather than cut: it is released with its player.
  start(sounds().cue, file, 1);
}

QString QVSound::pingFile() { return sounds().ping.file; }
QString QVSound::ringFile() { return sounds().ring.file; }
QString QVSound::cueFile() { return sounds().cue.file; }
int QVSound::beeps() { return sounds().beeps; }

void QVSound::setFolder(const QString& folder) {
  Sounds& s = sounds();
  s.ping.stop();
  s.ring.stop();
  s.cue.stop();
  s.folder = folder;
}

QString QVSound::folder() { return soundFolder(); }
