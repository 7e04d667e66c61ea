// Writes the program's own sound files: short synthesized tones, one WAV
// file per sound name the application can ask for, into the folder given.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Samples per second; it sets both the spacing of the synthesized samples and the rate written
// into the WAV header, so pitch and length stay right if it changes.
constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct Note {
  double hz;
  double seconds;
};

// Puts the low byte first whatever the host's byte order, as WAV requires: 22050 (0x5622) goes out
// as 22 56.
void put16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  out.write(b, 2);
}
void put32(std::ofstream& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Synthesizes the whole sound in memory first, because the header carries the data size ahead of
// the samples. The notes are simply joined end to end.
bool writeWav(const std::string& path, const std::vector<Note>& notes) {
  std::vector<std::int16_t> samples;
  for (const Note& note : notes) {
    // The fraction is dropped: 0.25 s gives 5512.5, so 5512 samples.
    const int n = static_cast<int>(note.seconds * kRate);
    for (int i = 0; i < n; ++i) {
      // Time restarts at 0 for each note, so each gets its own attack, full after 5 ms, and has
      // fallen to about 2% (e^-4) at its end whatever its length.
      const double t = static_cast<double>(i) / kRate;
      // A soft attack and an exponential fall keep the tone from clicking.
      const double envelope = std::min(1.0, t * 200.0) * std::exp(-4.0 * t / note.seconds);
      // A frequency of 0 makes a rest. The factor 0.45 keeps peaks below about 14745, well inside
      // 16 bits.
      const double v = note.hz <= 0 ? 0.0 : std::sin(2 * kPi * note.hz * t) * envelope * 0.45;
      samples.push_back(static_cast<std::int16_t>(v * 32767));
    }
  }
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
  // samples.
  put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, kRate);
  // Bytes per second, then bytes per sample frame and bits per sample; the three must agree with
  // mono 16-bit data.
  put32(out, kRate * 2);
  put16(out, 2);
  put16(out, 16);
  out.write("data", 4);
  put32(out, bytes);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return static_cast<bool>(out);
}

// Steps of a pentatonic scale above A4, so every sound is a pleasant pair.
double step(int n) {
  // Semitones above the octave's start. step(7) takes entry 2 and one octave, 4 + 12 = 16
  // semitones, about 1109 Hz. A negative n would index outside the table.
  static const int kSemis[] = {0, 2, 4, 7, 9};
  return 440.0 * std::pow(2.0, (kSemis[n % 5] + 12 * (n / 5)) / 12.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const char* messages[] = {"ceres",   "antimony", "argon",  "ariel",  "beryllium", "carme",   "cobalt",
                            "elara",   "europa",   "fluorine", "gallium", "helium",  "iapetus", "io",
                            "krypton", "rhea",     "salacia", "tethys", "titan",     "xenon"};
  const char* rings[] = {"atria",  "acheron", "callisto", "dione",    "ganymede", "girtab", "kuma",
                         "luna",   "nasqueron", "oberon", "phobos",   "pyxis",    "rasalas", "sedna",
                         "solarium", "themos", "titania", "triton",   "umbriel",  "zeta"};
  bool ok = true;
  // The bound must match the length of both name lists. A name's position picks its notes, so
  // inserting one in the middle changes the sounds of those after it.
  for (int i = 0; i < 20; ++i) {
    // The first note repeats every seven names and i / 7 then widens the interval, so no two pairs
    // match: i = 0 plays steps 3 and 5, i = 7 plays 3 and 6. Since &= does not short-circuit, a
    // failed file does not stop the rest.
    ok &= writeWav(dir + "/qv_msg_" + messages[i] + ".wav", {{step(i % 7 + 3), 0.12}, {step(i % 7 + 5 + i / 7), 0.22}});
    // Here the third note tells apart names that share the first two: i = 0 plays steps 2, 4, 2
    // and i = 5 plays 2, 4, 3. The closing rest puts 0.9 s of silence into the file itself.
    ok &= writeWav(dir + "/qv_ring_" + rings[i] + ".wav",
                   {{step(i % 5 + 2), 0.25}, {step(i % 5 + 4), 0.25}, {step(i % 5 + 2 + i / 5), 0.35}, {0, 0.9}});
  }
  ok &= writeWav(dir + "/qv_connect.wav", {{step(5), 0.1}, {step(7), 0.15}});
  ok &= writeWav(dir + "/qv_hangup.wav", {{step(7), 0.12}, {step(4), 0.12}, {step(2), 0.2}});
  return ok ? 0 : 1;
}
