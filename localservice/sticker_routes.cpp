// The extension API's sticker operations under "/svc/sticker".
#include <algorithm>
#include <optional>

#include <QFile>
#include <QImage>
#include <QUrl>

#include "object_storage.h"
#include "route_support.h"
#include "sticker_files.h"
#include "sticker_state.h"

namespace localservice {

namespace {

using namespace support;

// Holds sticker packs, each user's shelf and import jobs in one StickerState hung off the service
// state, and answers POST calls that read or change them. A handler starts with begin, which
// checks the request and finds the caller, then looks up its pack through packOf or ownPack,
// changes it and answers with fresh JSON. Picture bytes go to ObjectStorage, while records keep
// only their keys. Packs and shelves carry separate version counters, which handlers raise along
// with their changes. A deleted pack stays as a record marked gone, so lookups have to test that
// flag.
constexpr int kMaxStickers = 120;
constexpr int kMaxTitle = 64;
// Bounds the unpacked JSON, not the gzip bytes, so a small upload cannot inflate without limit.
constexpr qsizetype kMaxLottie = 4 * 1024 * 1024;

// Pads the number to twelve lowercase hex digits: the first ID, 0x100, becomes "sp-000000000100".
// The create handler cuts the three-character prefix off again, so the two must change together.
QString packIDText(std::int64_t n) { return QStringLiteral("sp-%1").arg(n, 12, 16, QLatin1Char('0')); }

// Width and height both come from the one side value, as stickers are treated as square. The thumb
// is an empty string where a sticker has none, as with still pictures.
Json stickerJson(const StickerRecord& s, const QString& pack) {
  return {{"id", s.id.toStdString()}, {"pack", pack.toStdString()},   {"key", s.key.toStdString()},
          {"thumb", s.thumb.toStdString()}, {"fmt", s.fmt.toStdString()}, {"anim", s.anim},
          {"w", s.side}, {"h", s.side}, {"emoji", s.emoji.toStdString()}};
}

// Returns the key it stored under, so a caller can write the file and fill the record's field in
// one expression.
QString put(ServiceState& state, const QString& key, const QByteArray& bytes, const QString& type) {
  ObjectStorage::of(state).put(key, bytes, type);
  return key;
}

}  // namespace

// Finds the state among the direct children of the service state and makes it on the first call.
// Seeding therefore runs once per service state, and the seeded packs exist before any handler
// sees the object.
StickerState& StickerState::of(ServiceState& state) {
  if (auto* found = state.findChild<StickerState*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  auto* made = new StickerState(state);
  made->seed();
  return *made;
}

// Passing the service state as QObject parent gives it ownership, and also makes this object
// findable as its child in of. The default script takes two polls to finish: the start call
// answers step 0, the first poll 12 of 40, the second "done" with 38 of 40.
StickerState::StickerState(ServiceState& state) : QObject(&state), state_(state) {
  importScript = {{QStringLiteral("running"), 0, 0, {}}, {QStringLiteral("running"), 12, 40, {}},
                  {QStringLiteral("done"), 38, 40, {}}};
}

// The counter only goes up, so an ID is not handed out twice, even after its pack is deleted.
QString StickerState::newPackID() { return packIDText(nextID++); }

// Walks packOrder because a QHash has no stable order. An ID without a record would yield a
// default record, which is not official and so drops out.
QStringList StickerState::officialIDs() const {
  QStringList out;
  for (const QString& id : packOrder) {
    if (packs.value(id).official && !packs.value(id).gone) out << id;
  }
  return out;
}

QStringList StickerState::featuredIDs() const {
  QStringList out;
  for (const QString& id : packOrder) {
    if (packs.value(id).featured && !packs.value(id).gone) out << id;
  }
  return out;
}

// Two official packs and a featured one, mixing still WebP, animated WebP
// with still thumbnails, and Lottie animations.
void StickerState::seed() {
  const char* const emoji[] = {"😀", "😂", "😍", "😡", "😢", "👍"};
  struct Seed {
    const char* name;
    const char* title;
    Json titles;
    bool official;
  } seeds[] = {
      {"smiles", "笑脸", {{"en", "Smiles"}, {"zh", "笑脸"}, {"zhHant", "笑臉"}, {"ja", "スマイル"}}, true},
      {"motion", "动起来", {{"en", "Motion"}, {"zh", "动起来"}, {"zhHant", "動起來"}, {"ja", "モーション"}}, true},
      {"dots", "圆点", {{"en", "Dots"}, {"zh", "圆点"}, {"zhHant", "圓點"}, {"ja", "ドット"}}, false},
  };
  // Runs on across the packs, from 0 to 17, so that each seeded sticker is drawn from its own
  // seed.
  int seedNo = 0;
  for (const Seed& s : seeds) {
    StickerPackRecord pack;
    pack.id = newPackID();
    pack.name = QString::fromUtf8(s.name);
    pack.title = QString::fromUtf8(s.title);
    pack.titles = s.titles;
    pack.official = s.official;
    // In the seeded data a pack is either official or featured, so the store does not list it
    // twice.
    pack.featured = !s.official;
    if (s.official) pack.credit = {{"name", "Pavlor"}, {"license", "CC-BY-4.0"}, {"url", "https://pavlor.example/art"}};
    const QString folder = QStringLiteral("openim/sticker/%1/").arg(pack.id);
    for (int i = 0; i < 6; ++i, ++seedNo) {
      StickerRecord st;
      st.id = QString::number(i + 1);
      st.emoji = QString::fromUtf8(emoji[i]);
      // Both terms grow with i, so the kinds go 0, 2, 1, 0, 2, 1 in each pack: still, Lottie,
      // animated WebP, and again. Each pack starts at a multiple of six, which leaves the pattern
      // the same for all three.
      const int kind = (seedNo + i) % 3;
      if (kind == 0) {
        st.key = put(state_, folder + st.id + QStringLiteral(".webp"), sticker_files::stillWebp(sticker_files::drawn(seedNo)),
                     QStringLiteral("image/webp"));
      } else if (kind == 1) {
        st.anim = true;
        st.key = put(state_, folder + st.id + QStringLiteral(".webp"),
                     sticker_files::animatedWebp(sticker_files::sliding(seedNo), 80), QStringLiteral("image/webp"));
        // The thumbnail is the first frame of the same animation, made again from the same seed.
        st.thumb = put(state_, folder + st.id + QStringLiteral("-t.webp"),
                       sticker_files::stillWebp(sticker_files::sliding(seedNo).first()), QStringLiteral("image/webp"));
      } else {
        st.anim = true;
        st.fmt = QStringLiteral("tgs");
        st.key = put(state_, folder + st.id + QStringLiteral(".tgs"), sticker_files::lottieTgs(seedNo),
                     QStringLiteral("application/x-tgsticker"));
        st.thumb = put(state_, folder + st.id + QStringLiteral("-t.webp"),
                       sticker_files::stillWebp(sticker_files::drawn(seedNo, 128)), QStringLiteral("image/webp"));
      }
      pack.stickers.append(st);
    }
    packs.insert(pack.id, pack);
    // The hash and the order list must be filled together: a pack missing from packOrder would be
    // found by ID but not appear in the store or among a user's owned packs.
    packOrder.append(pack.id);
  }
}

// Builds the pack as one reader sees it: "mine" and "installed" depend on the reader, the rest
// does not. The pack counts as animated as soon as one sticker is. The service's own packs have an
// empty owner, so the reader is tested for emptiness first; otherwise an empty reader would seem
// to own them.
Json StickerState::packJson(const StickerPackRecord& pack, const QString& reader) const {
  Json list = Json::array();
  bool anim = false;
  for (const StickerRecord& s : pack.stickers) {
    list.push_back(stickerJson(s, pack.id));
    anim = anim || s.anim;
  }
  Json out = {{"id", pack.id.toStdString()},     {"name", pack.name.toStdString()},
              {"title", pack.title.toStdString()}, {"titles", pack.titles},
              {"official", pack.official},       {"source", pack.source.toStdString()},
              {"mine", !reader.isEmpty() && pack.owner == reader},
              {"count", pack.stickers.size()},   {"anim", anim}};
  // An empty pack, such as one just created, has no first sticker, so "cover" is left out
  // altogether.
  if (!pack.stickers.isEmpty()) out["cover"] = stickerJson(pack.stickers.first(), pack.id);
  out["credit"] = pack.credit;
  out["installs"] = pack.installs;
  out["ver"] = pack.ver;
  // value returns an empty shelf for a user who has none and, unlike operator[], adds nothing to
  // the hash, which this const method could not do.
  out["installed"] = shelves.value(reader).installed.contains(pack.id);
  out["stickers"] = list;
  Json preview = Json::array();
  // At most the first four stickers; a pack of two gives a preview of two.
  for (qsizetype i = 0; i < std::min<qsizetype>(4, list.size()); ++i) preview.push_back(list[static_cast<std::size_t>(i)]);
  out["preview"] = preview;
  if (!pack.tg.isEmpty()) out["tg"] = pack.tg.toStdString();
  return out;
}

// A user without a shelf gets version 0 and empty lists. Owned packs are found by scanning
// packOrder, so they come oldest first and deleted ones are left out. "gone" is empty here and is
// filled only by the mine handler, which knows what the client asked about.
Json StickerState::mineJson(const QString& user) const {
  const Shelf shelf = shelves.value(user);
  Json list = Json::array();
  for (const QString& id : shelf.installed) list.push_back({{"id", id.toStdString()}, {"ver", packs.value(id).ver}});
  Json owned = Json::array();
  for (const QString& id : packOrder) {
    if (packs.value(id).owner == user && !packs.value(id).gone) owned.push_back(id.toStdString());
  }
  return {{"ver", shelf.ver}, {"packs", list}, {"favs", shelf.favs}, {"owned", owned}, {"gone", Json::array()}};
}

namespace {

// What a handler needs for one request. The sticker state is held by reference, so changes made
// through it last beyond the call.
struct Call {
  StickerState& stickers;
  QString user;
  Json body;
};

// The operation ID and the token are checked before the sticker state is touched, so a rejected
// request does not trigger the seeding.
Call begin(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  return {StickerState::of(state), caller.userID, bodyObject(request)};
}

// Treats a deleted pack just like an unknown one. The reference points into the hash, so it must
// not be kept across an insert into packs, which may move the records.
StickerPackRecord& packOf(StickerState& s, const QString& id) {
  auto it = s.packs.find(id);
  if (it == s.packs.end() || it->gone) throw errs::recordNotFound(QStringLiteral("sticker pack not found"));
  return *it;
}

// A pack only its owner may change.
StickerPackRecord& ownPack(Call& c) {
  // The lookup comes first, so a deleted pack answers "not found" even to its owner. The service's
  // packs have an empty owner and so match no caller with a real ID.
  StickerPackRecord& pack = packOf(c.stickers, text(c.body, "packID"));
  if (pack.owner != c.user) throw errs::noPermission(QStringLiteral("not the pack's owner"));
  return pack;
}

// Trims before checking, so a title of spaces counts as empty. The length is in UTF-16 units,
// where an emoji outside the basic plane takes two, so 32 of those fill the limit of 64.
QString checkedTitle(const Json& body) {
  const QString title = text(body, "title").trimmed();
  if (title.isEmpty() || title.size() > kMaxTitle) throw errs::args(QStringLiteral("title is empty or too long"));
  return title;
}

// Throws instead of returning -1, so callers can use the index directly.
qsizetype stickerAt(const StickerPackRecord& pack, const QString& stickerID) {
  for (qsizetype i = 0; i < pack.stickers.size(); ++i) {
    if (pack.stickers[i].id == stickerID) return i;
  }
  throw errs::recordNotFound(QStringLiteral("sticker not found"));
}

Reply mineReply(Call& c) { return Reply::ok(c.stickers.mineJson(c.user)); }
Reply packReply(Call& c, const StickerPackRecord& pack) { return Reply::ok(c.stickers.packJson(pack, c.user)); }

// operator[] makes the shelf on a user's first change, taking its version from 0 to 1. Call it
// after the change and before building the reply, or the client gets the old number.
void shelfChanged(Call& c) { ++c.stickers.shelves[c.user].ver; }

// The bytes a new sticker is made of: inline Base64, or an object of the
// service's own storage named by its URL.
QByteArray sourceBytes(ServiceState& state, const Json& body, QString* name) {
  // src wins over data when both are sent. The object's key is handed back through name, which
  // stays empty for inline data; madeSticker uses its ending as a hint to the format.
  const QString src = text(body, "src");
  if (!src.isEmpty()) {
    const QString path = QUrl(src).path();
    const qsizetype at = path.indexOf(QStringLiteral("/openim/openim/"));
    // Skips the eight characters of the first "/openim/", so the key starts at the second
    // "openim". For the path "/x/openim/openim/sticker/a.webp" the marker is at 2, and cutting at
    // 10 leaves "openim/sticker/a.webp".
    const QString key = at < 0 ? QString() : path.mid(at + 8);
    const QString file = ObjectStorage::of(state).pathOf(key);
    QFile f(file);
    // An unknown object and a file that cannot be opened give the same error.
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) throw errs::args(QStringLiteral("src is not a stored object"));
    *name = key;
    return f.readAll();
  }
  // Strict decoding: a stray character makes the whole input fail instead of being skipped, which
  // would give damaged picture bytes.
  const QByteArray::FromBase64Result data =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(text(body, "data").toStdString()),
                                     QByteArray::AbortOnBase64DecodingErrors);
  if (!data || data.decoded.isEmpty()) throw errs::args(QStringLiteral("data or src is required"));
  return data.decoded;
}

// The pixel size of a Base64 picture; none when it does not decode.
std::optional<QSize> pictureSize(const QString& base64) {
  const QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes || bytes.decoded.isEmpty()) return std::nullopt;
  // Decodes the whole picture, so bytes that are valid Base64 but no image yield none as well.
  const QImage picture = QImage::fromData(bytes.decoded);
  if (picture.isNull()) return std::nullopt;
  return picture.size();
}

Json sizeJson(QSize size) { return Json::array({size.width(), size.height()}); }

// Turns the uploaded bytes into a stored sticker, choosing the format by testing the content in
// turn, with the object's name as a second hint. The number becomes the sticker's ID and part of
// its storage keys, so it must be unused in the pack. The record is only returned; the caller
// appends it.
StickerRecord madeSticker(ServiceState& state, const StickerPackRecord& pack, const Json& body, int number) {
  QString name;
  const QByteArray bytes = sourceBytes(state, body, &name);
  StickerRecord st;
  st.id = QString::number(number);
  st.emoji = text(body, "emoji");
  const QString folder = QStringLiteral("openim/sticker/%1/").arg(pack.id);
  const QString webp = QStringLiteral("image/webp");
  // Inline data has no name, so the two leading gzip bytes are what marks it as Lottie.
  if (name.endsWith(QLatin1String(".tgs")) || bytes.startsWith("\x1f\x8b")) {
    const std::optional<QByteArray> lottie = sticker_files::gunzip(bytes, kMaxLottie);
    // Passes only if the stream unpacks within the cap and the result parses as JSON. The unpacked
    // text is then dropped, and the gzip bytes are stored as they came.
    if (!lottie || !Json::accept(lottie->toStdString())) throw errs::args(QStringLiteral("not a Lottie sticker"));
    st.fmt = QStringLiteral("tgs");
    st.anim = true;
    st.key = put(state, folder + st.id + QStringLiteral(".tgs"), bytes, QStringLiteral("application/x-tgsticker"));
  } else if (sticker_files::isWebp(bytes)) {
    // Stored byte for byte, without the scaling and encoding that other still pictures go through.
    st.key = put(state, folder + st.id + QStringLiteral(".webp"), bytes, webp);
  } else if (sticker_files::isGif(bytes)) {
    // Serves as the delay unless gifFrames sets another. At most 60 frames are taken, which limits
    // the work of encoding a long GIF.
    int frameMs = 100;
    const QList<QImage> frames = sticker_files::gifFrames(bytes, 60, &frameMs);
    if (frames.isEmpty()) throw errs::args(QStringLiteral("the GIF does not decode"));
    st.anim = true;
    st.key = put(state, folder + st.id + QStringLiteral(".webp"), sticker_files::animatedWebp(frames, frameMs), webp);
    st.thumb = put(state, folder + st.id + QStringLiteral("-t.webp"), sticker_files::stillWebp(frames.first()), webp);
  } else if (sticker_files::isVideo(bytes) || name.endsWith(QLatin1String(".webm"))) {
    // The stand-in decodes no video: the excerpt becomes a made animation.
    const QList<QImage> frames = sticker_files::sliding(number);
    st.anim = true;
    st.key = put(state, folder + st.id + QStringLiteral(".webp"), sticker_files::animatedWebp(frames, 80), webp);
    st.thumb = put(state, folder + st.id + QStringLiteral("-t.webp"), sticker_files::stillWebp(frames.first()), webp);
  } else {
    // The last resort is whatever QImage can decode; it is scaled and encoded as a still WebP, so
    // the stored file has one format whatever came in.
    const QImage picture = QImage::fromData(bytes);
    if (picture.isNull()) throw errs::args(QStringLiteral("the picture does not decode"));
    st.key = put(state, folder + st.id + QStringLiteral(".webp"), sticker_files::stillWebp(picture), webp);
  }
  return st;
}

// Unknown and deleted packs are skipped without an error, so the answer may be shorter than the
// request. The rest keep the order asked for.
Reply packs(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  Json list = Json::array();
  for (const QString& id : texts(c.body, "ids")) {
    const auto it = c.stickers.packs.constFind(id);
    if (it != c.stickers.packs.constEnd() && !it->gone) list.push_back(c.stickers.packJson(*it, c.user));
  }
  return Reply::ok({{"packs", list}});
}

Reply pack(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  const QString id = text(c.body, "packID");
  const QString name = text(c.body, "name");
  // The name counts only when no ID is given. An empty name matches nothing, so a request with
  // neither ends in "not found".
  if (id.isEmpty()) {
    for (const StickerPackRecord& p : std::as_const(c.stickers.packs)) {
      if (!p.gone && !name.isEmpty() && p.name == name) return packReply(c, p);
    }
    throw errs::recordNotFound(QStringLiteral("sticker pack not found"));
  }
  return packReply(c, packOf(c.stickers, id));
}

Reply mine(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  Json out = c.stickers.mineJson(c.user);
  // The client sends the pack IDs it still remembers, and those that no longer exist come back
  // under "gone". Empty IDs are ignored.
  for (const QString& id : texts(c.body, "recent")) {
    const auto it = c.stickers.packs.constFind(id);
    if (!id.isEmpty() && (it == c.stickers.packs.constEnd() || it->gone)) out["gone"].push_back(id.toStdString());
  }
  return Reply::ok(out);
}

// Checks card and switch before touching the shelf, so a bad request changes nothing. Cards are
// matched by "key" alone.
Reply fav(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  const Json card = c.body.value("card", Json());
  if (!card.is_object() || !card.value("key", Json()).is_string()) throw errs::args(QStringLiteral("card is invalid"));
  const auto onIt = c.body.find("on");
  if (onIt == c.body.end() || !onIt->is_boolean()) throw errs::args(QStringLiteral("on is required"));
  Json& favs = c.stickers.shelves[c.user].favs;
  // Builds the new list aside: the card goes first if switched on, then the others without any
  // older copy. With favourites A and B, switching on B gives B, A; switching off B gives A.
  Json kept = Json::array();
  if (onIt->get<bool>()) kept.push_back(card);
  for (const Json& f : favs) {
    if (f.value("key", Json()) != card["key"]) kept.push_back(f);
  }
  favs = kept;
  shelfChanged(c);
  return mineReply(c);
}

Reply install(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord& p = packOf(c.stickers, text(c.body, "packID"));
  QStringList& installed = c.stickers.shelves[c.user].installed;
  // Installing again neither moves the pack nor counts it twice, though the shelf version still
  // goes up.
  if (!installed.contains(p.id)) {
    installed.append(p.id);
    ++p.installs;
  }
  shelfChanged(c);
  return mineReply(c);
}

Reply uninstall(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  const QString id = text(c.body, "packID");
  // Tests only that the record exists, so uninstalling a deleted pack succeeds where packOf would
  // throw. The pack's install count is not lowered.
  if (!c.stickers.packs.contains(id)) throw errs::recordNotFound(QStringLiteral("sticker pack not found"));
  c.stickers.shelves[c.user].installed.removeAll(id);
  shelfChanged(c);
  return mineReply(c);
}

Reply order(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  QStringList& installed = c.stickers.shelves[c.user].installed;
  // Takes the client's order first, dropping duplicates and packs not installed, then adds the
  // installed ones it left out in their old order. With a, b, c installed, a request for c, x, c
  // gives c, a, b. A stale client can thus neither add nor lose a pack.
  QStringList next;
  for (const QString& id : texts(c.body, "ids")) {
    if (installed.contains(id) && !next.contains(id)) next << id;
  }
  for (const QString& id : std::as_const(installed)) {
    if (!next.contains(id)) next << id;
  }
  installed = next;
  shelfChanged(c);
  return mineReply(c);
}

Reply store(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  Json featured = Json::array();
  Json official = Json::array();
  // The IDs come from packOrder and were just checked against packs, so operator[] finds existing
  // records and inserts none.
  for (const QString& id : c.stickers.featuredIDs()) featured.push_back(c.stickers.packJson(c.stickers.packs[id], c.user));
  for (const QString& id : c.stickers.officialIDs()) official.push_back(c.stickers.packJson(c.stickers.packs[id], c.user));
  return Reply::ok({{"featured", featured}, {"official", official}});
}

Reply create(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord p;
  p.id = c.stickers.newPackID();
  p.title = checkedTitle(c.body);
  // The name is derived from the ID and so is unique among created packs: "sp-000000000100" gives
  // "u000000000100".
  p.name = QStringLiteral("u%1").arg(p.id.mid(3));
  p.owner = c.user;
  c.stickers.packs.insert(p.id, p);
  c.stickers.packOrder.append(p.id);
  // The new pack goes to the front of its maker's shelf, while installed and imported packs go to
  // the end.
  c.stickers.shelves[c.user].installed.prepend(p.id);
  shelfChanged(c);
  return packReply(c, c.stickers.packs[p.id]);
}

Reply rename(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord& p = ownPack(c);
  // A bad title throws here, before the version is raised, so a failed rename leaves the pack as
  // it was.
  p.title = checkedTitle(c.body);
  ++p.ver;
  return packReply(c, p);
}

Reply remove(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord& p = ownPack(c);
  // The remaining stickers keep their IDs; only their positions shift.
  p.stickers.removeAt(stickerAt(p, text(c.body, "stickerID")));
  ++p.ver;
  return packReply(c, p);
}

Reply deletePack(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord& p = ownPack(c);
  // The record stays in packs and packOrder, and only the flag hides it. Lookups then report it
  // missing, and its ID can still be named as gone.
  p.gone = true;
  for (auto it = c.stickers.shelves.begin(); it != c.stickers.shelves.end(); ++it) {
    // Only shelves that held the pack get a new version, so other users see no change.
    if (it->installed.removeAll(p.id) > 0) ++it->ver;
  }
  return Reply::ok();
}

Reply move(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord& p = ownPack(c);
  const qsizetype from = stickerAt(p, text(c.body, "stickerID"));
  // Clamps the target into the list: with five stickers, 9 becomes 4 and -1 becomes 0. stickerAt
  // has already thrown for an empty pack, so the upper bound is not below zero, which std::clamp
  // requires.
  const qsizetype to = std::clamp<qsizetype>(integer(c.body, "to"), 0, p.stickers.size() - 1);
  p.stickers.move(from, to);
  ++p.ver;
  return packReply(c, p);
}

Reply emoji(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord& p = ownPack(c);
  p.stickers[stickerAt(p, text(c.body, "stickerID"))].emoji = text(c.body, "emoji");
  ++p.ver;
  return packReply(c, p);
}

Reply report(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  // Called only for its exception when the pack is unknown or deleted.
  packOf(c.stickers, text(c.body, "packID"));
  Json recorded = c.body;
  // Set after copying the body, so a "reporter" sent by the client is replaced by the real caller.
  recorded["reporter"] = c.user.toStdString();
  c.stickers.reports.append(recorded);
  return Reply::ok();
}

// Makes the sticker, appends it, and keeps a trimmed copy of the request in adds. The pack's size
// is checked before any decoding, so a full pack is refused cheaply.
Reply add(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  StickerPackRecord& p = ownPack(c);
  if (p.stickers.size() >= kMaxStickers) throw errs::args(QStringLiteral("a pack holds at most 120 stickers"));
  int number = 1;
  // One above the highest ID, not the count: with stickers 1 and 3 left, the count would give 3
  // again, while this gives 4.
  for (const StickerRecord& s : p.stickers) number = std::max(number, s.id.toInt() + 1);
  // madeSticker throws on bad input before anything is appended, so the pack and its version stay
  // unchanged.
  p.stickers.append(madeSticker(state, p, c.body, number));
  ++p.ver;
  Json recorded = c.body;
  if (recorded.contains("data")) {
    // Keeps the length of the Base64 text in place of the text. The pixel size is therefore read
    // from the request body, as the copy no longer has the picture.
    recorded["data"] = recorded["data"].get<std::string>().size();
    if (const std::optional<QSize> size = pictureSize(text(c.body, "data"))) recorded["dataSize"] = sizeJson(*size);
  }
  if (recorded.contains("overlay")) {
    // The overlay is only recorded, not drawn into the sticker. Anything but a string is noted as
    // length 0.
    recorded["overlay"] = recorded["overlay"].is_string() ? recorded["overlay"].get<std::string>().size() : 0;
    if (const std::optional<QSize> size = pictureSize(text(c.body, "overlay"))) recorded["overlaySize"] = sizeJson(*size);
  }
  c.stickers.adds.append(recorded);
  return packReply(c, p);
}

Reply cutout(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  const QByteArray::FromBase64Result data = QByteArray::fromBase64Encoding(
      QByteArray::fromStdString(text(c.body, "data").toStdString()), QByteArray::AbortOnBase64DecodingErrors);
  if (!data || data.decoded.isEmpty()) throw errs::args(QStringLiteral("data is required"));
  // An empty result is how a failed conversion shows. Nothing is stored: the PNG goes straight
  // back as Base64, and no pack is touched.
  const QByteArray png = sticker_files::cutout(data.decoded);
  if (png.isEmpty()) throw errs::args(QStringLiteral("the picture does not decode"));
  return Reply::ok({{"png", png.toBase64().toStdString()}});
}

// Answers a job's current step. The index is held at the last step, so polling past the end
// repeats it, and an empty script yields a default step instead of reading out of range.
Json importJson(StickerState& s, const QString& jobID, const StickerState::Job& job, const QString& reader) {
  const ImportStep step = s.importScript.value(std::min<qsizetype>(job.step, s.importScript.size() - 1));
  Json out = {{"job", jobID.toStdString()}, {"state", step.state.toStdString()}, {"done", step.done},
              {"total", step.total}, {"skipped", 0}};
  if (step.state == u"failed") out["error"] = step.error.toStdString();
  // The pack ID is also required, as importState sets it only once the pack is made. With the
  // default script, "skipped" becomes 40 - 38 = 2.
  if (step.state == u"done" && !job.packID.isEmpty()) {
    out["pack"] = s.packJson(s.packs[job.packID], reader);
    out["skipped"] = step.total - step.done;
  }
  return out;
}

Reply importStart(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  const QString link = text(c.body, "link").trimmed();
  if (!link.contains(QLatin1String("addstickers/")) && !link.contains(QLatin1String("addemoji/"))) {
    throw errs::args(QStringLiteral("not a Telegram set link"));
  }
  // Jobs are not removed, so the count plus one is a free number: the first is "job-1".
  const QString jobID = QStringLiteral("job-%1").arg(c.stickers.jobs.size() + 1);
  c.stickers.jobs.insert(jobID, {c.user, link, 0, QString()});
  return Reply::ok(importJson(c.stickers, jobID, c.stickers.jobs[jobID], c.user));
}

Reply importState(ServiceState& state, const Request& request) {
  Call c = begin(state, request);
  const QString jobID = text(c.body, "job");
  auto it = c.stickers.jobs.find(jobID);
  // Another user's job answers like an unknown one, so the reply does not tell that it exists.
  if (it == c.stickers.jobs.end() || it->user != c.user) throw errs::recordNotFound(QStringLiteral("job not found"));
  // Each poll moves the job on by one step; no clock or background work is involved.
  ++it->step;
  const ImportStep step = c.stickers.importScript.value(std::min<qsizetype>(it->step, c.stickers.importScript.size() - 1));
  // The empty pack ID makes this run once. Later polls also see "done" but answer with the pack
  // already made.
  if (step.state == u"done" && it->packID.isEmpty()) {
    StickerPackRecord p;
    p.id = c.stickers.newPackID();
    // The text after the last slash: "addstickers/Cats" gives "Cats", used as name, title and tg
    // alike.
    p.name = it->link.section(QLatin1Char('/'), -1);
    p.title = p.name;
    p.tg = p.name;
    p.source = QStringLiteral("tg");
    p.owner = c.user;
    const QString folder = QStringLiteral("openim/sticker/%1/").arg(p.id);
    // The pack gets three drawn pictures whatever total the script reports. Seeds 40 to 42 lie
    // outside the 0 to 17 used at start.
    for (int i = 0; i < 3; ++i) {
      StickerRecord st;
      st.id = QString::number(i + 1);
      st.emoji = QStringLiteral("🙂");
      st.key = put(state, folder + st.id + QStringLiteral(".webp"), sticker_files::stillWebp(sticker_files::drawn(40 + i)),
                   QStringLiteral("image/webp"));
      p.stickers.append(st);
    }
    c.stickers.packs.insert(p.id, p);
    c.stickers.packOrder.append(p.id);
    c.stickers.shelves[c.user].installed.append(p.id);
    shelfChanged(c);
    // Set last, once the pack is in place, because importJson looks the pack up as soon as this ID
    // is filled. Only packs and shelves were changed above, so the iterator into jobs still holds.
    it->packID = p.id;
  }
  return Reply::ok(importJson(c.stickers, jobID, *it, c.user));
}

}  // namespace

// Registers the handlers from one table, so a new operation needs only a function of the same
// signature and a row here. The closures hold a plain pointer to the service state, which must
// outlive the router.
void installStickerRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  const std::pair<const char*, Reply (*)(ServiceState&, const Request&)> routes[] = {
      {"packs", packs},   {"pack", pack},       {"mine", mine},        {"fav", fav},
      {"install", install}, {"uninstall", uninstall}, {"order", order}, {"store", store},
      {"create", create}, {"rename", rename},   {"delete", deletePack}, {"remove", remove},
      {"move", move},     {"emoji", emoji},     {"report", report},    {"add", add},
      {"cutout", cutout}, {"import", importStart}, {"import/state", importState},
  };
  for (const auto& [op, handler] : routes) {
    router.add("POST", QStringLiteral("/svc/sticker/") + QLatin1String(op),
               [s, handler](const Request& r) { return handler(*s, r); });
  }
}

}  // namespace localservice
