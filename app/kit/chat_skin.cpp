/*
 * Holds the built-in tone tables and the current chat style, and stores, reads back and paints
 * that style. Styles name their tones by id, and a lookup that finds no match falls back to the
 * first table entry. Saving sets the notifier first and writes JSON second. Loading parses,
 * replaces unknown values, turns the picture's file name back into a path, and only then sets the
 * notifier, so subscribers see one finished style.
 */
#include "kit/chat_skin.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QStandardPaths>

#include "core/local_store.h"

namespace chat_skin {

namespace {

QColor c(quint32 argb) { return QColor::fromRgba(argb); }

const QString kStyleKey = QStringLiteral("pavlor.chat.style");

}  // namespace

// The list is a function static, so the references bubbleTone hands out stay valid. Its first
// entry is the fallback for an unknown id and matches the default style, so the order matters.
const QList<QvBubbleTone>& bubbleTones() {
  static const QList<QvBubbleTone> tones{
      {QStringLiteral("blue"), QStringLiteral("蓝色"), c(0xFF1A7FFB), c(0xFF1F5BCE), true},
      {QStringLiteral("sky"), QStringLiteral("浅蓝"), c(0xFFC6E0FF), c(0xFF3A8EE0), false},
      {QStringLiteral("green"), QStringLiteral("绿色"), c(0xFFD6F5C3), c(0xFF2D6B47), false},
      {QStringLiteral("teal"), QStringLiteral("青色"), c(0xFFC4EEE9), c(0xFF1D6E6A), false},
      {QStringLiteral("violet"), QStringLiteral("紫色"), c(0xFFE1D8FF), c(0xFF5546BE), false},
      {QStringLiteral("pink"), QStringLiteral("粉色"), c(0xFFFFD6E6), c(0xFF9C3766), false},
      {QStringLiteral("orange"), QStringLiteral("橙色"), c(0xFFFFDFBD), c(0xFF95561C), false},
      {QStringLiteral("graphite"), QStringLiteral("石墨"), c(0xFF3B4554), c(0xFF3A4657), true},
  };
  return tones;
}

// The number of colours may differ between tones, since paintWall spreads whatever it gets evenly.
// The first entry is again the fallback and the default.
const QList<QvWallTone>& wallTones() {
  static const QList<QvWallTone> tones{
      {QStringLiteral("sky"), QStringLiteral("天蓝"), {c(0xFFE2ECF8), c(0xFFE7EDF5), c(0xFFEBF2F9)},
       {c(0xFF0F1A2E), c(0xFF0A101A), c(0xFF0C1528)}, true},
      {QStringLiteral("paper"), QStringLiteral("素白"), {c(0xFFF3F5F8), c(0xFFF3F5F8)},
       {c(0xFF0B0F16), c(0xFF0B0F16)}, false},
      {QStringLiteral("mint"), QStringLiteral("薄荷"), {c(0xFFD5EEDF), c(0xFFE5F3D8), c(0xFFD0EAEA)},
       {c(0xFF0D1D1A), c(0xFF0A1513), c(0xFF0F201D)}, true},
      {QStringLiteral("peach"), QStringLiteral("蜜桃"), {c(0xFFFADFD2), c(0xFFF7E9D5), c(0xFFF4D7E2)},
       {c(0xFF24161B), c(0xFF180F13), c(0xFF211519)}, true},
      {QStringLiteral("lavender"), QStringLiteral("薰衣草"), {c(0xFFE3DEF7), c(0xFFECE5F6), c(0xFFDAE1F7)},
       {c(0xFF18152B), c(0xFF110F1E), c(0xFF151A34)}, true},
      {QStringLiteral("sunset"), QStringLiteral("晚霞"), {c(0xFFF8D2C0), c(0xFFF3E1BA), c(0xFFC9E0F2)},
       {c(0xFF2A1A22), c(0xFF1A1220), c(0xFF14203A)}, true},
      {QStringLiteral("ocean"), QStringLiteral("海蓝"), {c(0xFFA7C9EA), c(0xFFBCD7F0), c(0xFFA3C6E8)},
       {c(0xFF0B2240), c(0xFF08172B), c(0xFF0E2A4A)}, true},
      {QStringLiteral("forest"), QStringLiteral("森林"), {c(0xFFB7D6B2), c(0xFFCDE2C0), c(0xFFA9CFC0)},
       {c(0xFF102016), c(0xFF0B160F), c(0xFF132A1F)}, true},
  };
  return tones;
}

}  // namespace chat_skin

// An empty optional keeps the field, while an optional holding an empty string clears it; the two
// are not interchangeable.
PavlorStyle PavlorStyle::copyWith(std::optional<QString> b, std::optional<QString> w, std::optional<QString> p,
                                  std::optional<double> k) const {
  PavlorStyle s = *this;
  if (b) s.bubble = *b;
  if (w) s.wall = *w;
  if (p) s.photo = *p;
  if (k) s.corners = *k;
  return s;
}

const QvBubbleTone& PavlorStyle::bubbleTone() const {
  const auto& tones = chat_skin::bubbleTones();
  for (const auto& t : tones)
    if (t.id == bubble) return t;
  return tones.front();
}

// The wall value "photo" matches no entry, so it yields the first tone too. Ask usesPhoto first
// when the difference matters.
const QvWallTone& PavlorStyle::wallTone() const {
  const auto& tones = chat_skin::wallTones();
  for (const auto& t : tones)
    if (t.id == wall) return t;
  return tones.front();
}

PavlorStyle PavlorStyle::fromJson(const json_read::Json& value) {
  PavlorStyle s;
  if (!value.is_object()) return s;
  using json_read::field;
  using json_read::textForm;
  const QString bubble = textForm(field(value, "bubble"));
  const auto& bt = chat_skin::bubbleTones();
  s.bubble = std::any_of(bt.begin(), bt.end(), [&](const QvBubbleTone& t) { return t.id == bubble; })
                 ? bubble
                 : QStringLiteral("blue");
  const QString wall = textForm(field(value, "wall"));
  const auto& wt = chat_skin::wallTones();
  // "photo" is accepted although it is no tone. Whether its picture still exists is checked later,
  // in loadChatStyleNow.
  s.wall = (wall == QLatin1String("photo") ||
            std::any_of(wt.begin(), wt.end(), [&](const QvWallTone& t) { return t.id == wall; }))
               ? wall
               : QStringLiteral("sky");
  s.photo = textForm(field(value, "photo"));
  const auto& corners = field(value, "corners");
  // A numeric text such as "12" does not count as a number here.
  if (corners.is_number()) {
    const double v = corners.get<double>();
    // NaN is tested first because its comparisons are all false, so clamp would let it through.
    // Otherwise 30 becomes 22 and 1 becomes 4.
    s.corners = std::isnan(v) ? 18 : std::clamp(v, 4.0, 22.0);
  }
  return s;
}

json_read::Json PavlorStyle::toJson() const {
  json_read::Json j = json_read::Json::object();
  j["bubble"] = json_read::utf8(bubble);
  j["wall"] = json_read::utf8(wall);
  // The later of the two separators ends the folder part, so a path mixing both still gives the
  // bare name. Without a separator cut is -1 and the text is kept whole.
  const qsizetype cut = std::max(photo.lastIndexOf(QLatin1Char('/')), photo.lastIndexOf(QLatin1Char('\\')));
  j["photo"] = json_read::utf8(cut >= 0 ? photo.mid(cut + 1) : photo);
  j["corners"] = static_cast<double>(corners);
  return j;
}

size_t qHash(const PavlorStyle& s, size_t seed) {
  // Hashes the same four fields operator== compares, so equal styles hash alike. A field added to
  // one belongs in the other.
  return qHashMulti(seed, s.bubble, s.wall, s.photo, s.corners);
}

namespace chat_skin {

Notifier<PavlorStyle>& pavlorStyle() {
  static Notifier<PavlorStyle> style{PavlorStyle{}};
  return style;
}

QString wallpaperFolder() {
  // The data folder's "Wallpaper", as the platform bridge lays it out.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Pavlor/Wallpaper");
}

QCoro::Task<void> saveChatStyle(PavlorStyle style) {
  // Subscribers react before the write. The body never suspends, so both steps are done when the
  // call returns.
  pavlorStyle().set(style);
  LocalStore::setString(kStyleKey, json_read::dumpQ(style.toJson()));
  co_return;
}

void loadChatStyleNow(const QString& wallpapers) {
  const auto text = LocalStore::getString(kStyleKey);
  if (!text || text->isEmpty()) return;
  const json_read::Json value = json_read::parse(*text);
  if (value.is_discarded()) return;
  PavlorStyle s = PavlorStyle::fromJson(value);
  if (!s.photo.isEmpty()) {
    const QString& folder = wallpapers;
    QString path;
    if (!folder.isEmpty()) {
      // Any backslash in the folder selects a backslash as the joint, so the path keeps the
      // folder's own form.
      const QChar sep = folder.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
      path = folder + sep + s.photo;
    }
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
      s.photo = path;
    } else {
      s.photo.clear();
      // Without its file the photo wall has nothing to show, so the wall falls back as well. A
      // tone wall saved beside a lost picture stays as it was.
      if (s.wall == QLatin1String("photo")) s.wall = QStringLiteral("sky");
    }
  }
  pavlorStyle().set(s);
}

QCoro::Task<void> loadChatStyle(QString wallpapers) {
  loadChatStyleNow(wallpapers);
  co_return;
}

void paintWall(QPainter& p, QSizeF size, const QvWallTone& tone, bool dark) {
  const QList<QColor>& colors = tone.colors(dark);
  QLinearGradient g(QPointF(0, 0), QPointF(size.width(), size.height()));
  for (int i = 0; i < colors.size(); ++i) {
    // Stops are spread evenly from 0 to 1, so three colours land at 0, 0.5 and 1. The
    // single-colour case avoids a division by zero.
    g.setColorAt(colors.size() == 1 ? 0 : double(i) / (colors.size() - 1), colors[i]);
  }
  p.fillRect(QRectF(QPointF(0, 0), size), g);
  if (!tone.dots) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(dark ? 0x0EFFFFFF : 0x33FFFFFF));
  // Rows lie at 18, 46, 74 and so on, which the division turns into row numbers 0, 1, 2. Odd rows
  // start 14 further right, which staggers the dots.
  for (double y = 18; y < size.height(); y += 28) {
    const int row = static_cast<int>(y / 28);
    for (double x = row % 2 == 0 ? 8 : 22; x < size.width(); x += 44) p.drawEllipse(QPointF(x, y), 1.4, 1.4);
  }
  p.restore();
}

int backdropDecodeWidth(double windowWidth, double devicePixelRatio) {
  // The negated comparisons also catch NaN. One unusable value replaces both, giving 800 times 2,
  // so 1600.
  if (!(windowWidth > 0) || !(devicePixelRatio > 0)) {
    windowWidth = 800;
    devicePixelRatio = 2;
  }
  // A 1000 wide window at ratio 1.5 gives 1500, while 1920 at ratio 2 would be 3840 and is held to
  // 2400.
  return std::clamp(static_cast<int>(std::lround(windowWidth * devicePixelRatio)), 400, 2400);
}

}  // namespace chat_skin
