#pragma once

#include <memory>

#include <QString>

class QSoundEffect;

// The program's short sounds: message sounds, the looping call ring and the
// call cues, one slot each, so that the three can sound together while a new
// sound of one kind ends the previous one.
class QVSound {
 public:
  QVSound() = delete;

  // The file of sound `name`: "qv_" + name, first as "Sounds/…caf", then
  // "…caf", then "…wav" under the sound folder; "" when none exists.
  static QString url(const QString& name);

  // A message sound; "none" stops the one playing, "default" is "msg_ceres",
  // and a name without a file beeps.
  static void ping(const QString& name);
  // Loops a ring until stopRing or the next ring; silence without a file.
  static void ring(const QString& name);
  static void stopRing();
  // "hangup", or "connect" for any other name; silence without a file.
  static void cue(const QString& name);

  // The file the slot last started, "" when the slot is empty.
  static QString pingFile();
  static QString ringFile();
  static QString cueFile();
  // How often a missing message sound beeped: the beep itself cannot be heard in tests.
  static int beeps();

  // The folder the sounds are read from: "sounds" beside the program unless
  // a test chose another one. Changing it empties every slot.
  static void setFolder(const QString& folder);
  static QString folder();
};
