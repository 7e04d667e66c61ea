#pragma once

#include <QString>
#include <QStringList>

// The names of the host's sounds that a user can choose: message sounds
// and ringtones. The host plays a sound by its name.
namespace sounds {

// The twenty message sounds, in the order the settings list them.
const QStringList& qvMessageSounds();
// A stored message sound setting as one of them: "msg_ceres" for any other
// text ("default", "none" and "" included).
QString qvMessageSound(const QString& name);

// The twenty ringtones, in the order the settings list them.
const QStringList& qvRingSounds();
// A stored ringtone setting as one of them: "ring_atria" for any other text.
QString qvRingSound(const QString& name);

// How a sound is shown: the text after the first "_", its first letter in
// upper case ("msg_ceres" shows "Ceres"); a name without "_" as it is.
QString qvSoundName(const QString& name);

}  // namespace sounds
