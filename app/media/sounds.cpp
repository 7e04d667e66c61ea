/*
 * Builds two fixed lists of prefixed sound names and maps a stored setting onto them. A setting
 * outside its list falls back to the list's front entry, so the first word in each list is also
 * the default.
 */
#include "media/sounds.h"

namespace sounds {
namespace {

QStringList prefixed(const char* prefix, std::initializer_list<const char*> words) {
  QStringList names;
  for (const char* word : words) names.append(QLatin1String(prefix) + QLatin1String(word));
  return names;
}

}  // namespace

const QStringList& qvMessageSounds() {
  // Built on the first call and kept until the program ends, so a caller may hold the returned
  // reference.
  static const QStringList names =
      prefixed("msg_", {"ceres", "antimony", "argon", "ariel", "beryllium", "carme", "cobalt", "elara", "europa",
                        "fluorine", "gallium", "helium", "iapetus", "io", "krypton", "rhea", "salacia", "tethys",
                        "titan", "xenon"});
  return names;
}

QString qvMessageSound(const QString& name) {
  return qvMessageSounds().contains(name) ? name : qvMessageSounds().front();
}

const QStringList& qvRingSounds() {
  static const QStringList names =
      prefixed("ring_", {"atria", "acheron", "callisto", "dione", "ganymede", "girtab", "kuma", "luna", "nasqueron",
                         "oberon", "phobos", "pyxis", "rasalas", "sedna", "solarium", "themos", "titania", "triton",
                         "umbriel", "zeta"});
  return names;
}

QString qvRingSound(const QString& name) { return qvRingSounds().contains(name) ? name : qvRingSounds().front(); }

QString qvSoundName(const QString& name) {
  // "msg_ceres" cuts at 3 and shows from 4; without an underscore cut is -1.
  const qsizetype cut = name.indexOf(QLatin1Char('_'));
  QString shown = cut < 0 ? name : name.mid(cut + 1);
  // "msg_" leaves nothing after the cut, and an empty string has no first letter to index.
  if (!shown.isEmpty()) shown[0] = shown[0].toUpper();
  return shown;
}

}  // namespace sounds
