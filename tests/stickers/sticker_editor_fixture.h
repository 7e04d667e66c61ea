#pragma once

// What the sticker editor's tests share: a sticker client whose replies the
// test holds or refuses, an upload that does the same, fake players on a
// fake clock, and the window with its page stack (from the editing pages'
// fixture).
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTemporaryDir>

#include "../media/editing_fixture.h"
#include "../media/fake_video_player.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/shared_task.h"
#include "kit/zk_overlays.h"
#include "social/social_api.h"
#include "stickers/emoji_panel.h"
#include "stickers/emoji_table.h"
#include "stickers/sticker_client.h"
#include "stickers/sticker_editor.h"
#include "test_line.h"

namespace sticker_editor_test {

using json_read::Json;

inline const QString kPackID = QStringLiteral("sp-000000000001");

// The reply of "add": the own pack with one more sticker.
inline Json addedPack() {
  return Json{{"id", kPackID.toStdString()}, {"title", "Mine"}, {"mine", true}, {"count", 1}};
}

class FakeStickerApi : public StickerApi {
 public:
  FakeStickerApi() : StickerApi(test_line::unused(), Session{}) {}

  struct Sent {
    QString op;
    Json body;
  };
  std::vector<Sent> sent;
  // Replies are held until `release` while set.
  bool hold = false;
  std::optional<ChatApiException> refusal;
  // The Base64 text "cutout" answers: the picture it was sent, unless set.
  std::optional<QByteArray> cutoutPng;

  void release() {
    if (held_) held_->succeed(pending_);
  }
  void refuseHeld(const ChatApiException& e) {
    if (held_) held_->fail(std::make_exception_ptr(e));
  }
  int count(const QString& op) const {
    int n = 0;
    for (const Sent& s : sent) n += s.op == op ? 1 : 0;
    return n;
  }
  const Json& last(const QString& op) const {
    for (auto it = sent.crbegin(); it != sent.crend(); ++it) {
      if (it->op == op) return it->body;
    }
    static const Json none;
    return none;
  }

 protected:
  QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds) override {
    sent.push_back({op, body});
    Json reply = addedPack();
    if (op == u"cutout") {
      QByteArray png = cutoutPng.value_or(QByteArray());
      if (!cutoutPng) {
        const QByteArray jpeg = QByteArray::fromBase64(QByteArray::fromStdString(body["data"].get<std::string>()));
        png = editing_test::encoded(QImage::fromData(jpeg)).toBase64();
      }
      reply = Json{{"png", png.toStdString()}};
    }
    if (refusal) throw *refusal;
    if (hold) {
      held_ = std::make_shared<async_detail::Outcome<Json>>();
      pending_ = reply;
      Json answer = co_await async_detail::awaitOutcome<Json, false>(held_);
      co_return answer;
    }
    co_return reply;
  }

 private:
  std::shared_ptr<async_detail::Outcome<Json>> held_;
  Json pending_;
};

// Uploads answered by the test: each noted, held while `hold` is set.
struct FakeUploads {
  struct Sent {
    QByteArray bytes;
    QString type;
    QString name;
    QString path;
    qint64 size = 0;
    std::chrono::milliseconds timeout{0};
  };
  std::vector<Sent> sent;
  bool hold = false;
  std::optional<ChatApiException> refusal;

  StickerEditorServices::Upload upload() {
    return [this](QByteArray bytes, QString type, QString name, QString path, qint64 size,
                  std::chrono::milliseconds timeout) { return run({bytes, type, name, path, size, timeout}); };
  }
  void release() {
    if (held_) held_->succeed(QStringLiteral("http://127.0.0.1/openim/openim/u/1-up"));
  }

 private:
  QCoro::Task<QString> run(Sent s) {
    sent.push_back(s);
    if (refusal) throw *refusal;
    if (hold) {
      held_ = std::make_shared<async_detail::Outcome<QString>>();
      QString url = co_await async_detail::awaitOutcome<QString, false>(held_);
      co_return url;
    }
    co_return QStringLiteral("http://127.0.0.1/openim/openim/u/1-up");
  }
  std::shared_ptr<async_detail::Outcome<QString>> held_;
};

inline PickedFile still(const QImage& image, const QString& name = QStringLiteral("photo.png")) {
  return PickedFile{name, QStringLiteral("image/png"), editing_test::encoded(image), 0, QString(), 0, QString()};
}

// A one-frame GIF of two colours, split at the middle (Qt writes no GIF).
// Its LZW stream clears the table every two pixels, so every code stays 3
// bits wide.
inline QByteArray gifBytes(const QSize& size) {
  QByteArray out("GIF89a");
  auto put16 = [&out](int v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
  };
  put16(size.width());
  put16(size.height());
  out.append(static_cast<char>(0x80));  // a global table of two colours
  out.append('\0');
  out.append('\0');
  out.append(QByteArray::fromHex("1a7ffbffc53d"));
  out.append(',');
  put16(0);
  put16(0);
  put16(size.width());
  put16(size.height());
  out.append('\0');
  out.append(static_cast<char>(2));  // the minimum code size
  QByteArray codes;
  quint32 bits = 0;
  int held = 0;
  auto code = [&](int c) {
    bits |= static_cast<quint32>(c) << held;
    held += 3;
    while (held >= 8) {
      codes.append(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      held -= 8;
    }
  };
  const qint64 pixels = qint64(size.width()) * size.height();
  for (qint64 i = 0; i < pixels; ++i) {
    if (i % 2 == 0) code(4);
    code((i % size.width()) < size.width() / 2 ? 0 : 1);
  }
  code(5);
  if (held > 0) codes.append(static_cast<char>(bits & 0xFF));
  for (qsizetype at = 0; at < codes.size(); at += 255) {
    const QByteArray block = codes.mid(at, 255);
    out.append(static_cast<char>(block.size()));
    out.append(block);
  }
  out.append('\0');
  out.append(';');
  return out;
}

inline PickedFile gifOf(const QSize& size) {
  return PickedFile{QStringLiteral("clip.gif"), QStringLiteral("image/gif"), gifBytes(size), 0, QString(), 0,
                    QString()};
}

inline PickedFile videoAt(const QString& path) {
  return PickedFile{QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), QByteArray(), 10, path, 4096, QString()};
}

// A PNG whose header claims 60000 x 60000 pixels (with valid checksums), so
// only the decoder's allocation limit stands between it and 14 GB.
inline QByteArray hugePng() {
  return QByteArray::fromHex(
      "89504e470d0a1a0a0000000d494844520000ea600000ea60080600000080d275420000000c49444154789c6360a00c0000004000"
      "01b7347cef0000000049454e44ae426082");
}

// A picture of one colour.
inline QImage plain(int w, int h, QColor colour = QColor(200, 60, 40)) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class EditorPages : public editing_test::EditingPages {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(storeDir.path()));
    editing_test::EditingPages::SetUp();
    ZkToastHost::install(window.get(), clock);
  }
  void TearDown() override {
    clock.advance(std::chrono::seconds(5));
    editing_test::EditingPages::TearDown();
    LocalStore::close();
  }

  StickerEditorServices services() {
    StickerEditorServices s;
    s.player = [this](const QString& path) {
      VideoPlayerRef player = players.make(QStringLiteral("file:") + path);
      players.made.back()->duration = durationMs;
      return player;
    };
    s.timers = &clock;
    s.upload = uploads.upload();
    return s;
  }

  // Pushes an editor of `file` and waits until it loaded (or failed).
  StickerEditorPage* open(PickedFile file) {
    page = push(new StickerEditorPage(api, social, StickerPack{kPackID}, std::move(file), services()));
    settleUntil([this] { return ended->done || !page->image().isNull() || page->player(); });
    return page;
  }

  // The open sheet's widget of a kind and name; none when no sheet shows it.
  template <typename W>
  W* shown(const QString& name) const {
    for (W* w : window->findChildren<W*>(name)) {
      const ZkRoute* route = ZkRoute::of(w);
      if (route && !route->popped()) return w;
    }
    return nullptr;
  }
  template <typename W>
  QList<W*> shownAll(const QString& name) const {
    QList<W*> out;
    for (W* w : window->findChildren<W*>(name)) {
      const ZkRoute* route = ZkRoute::of(w);
      if (route && !route->popped()) out.append(w);
    }
    return out;
  }
  // Waits for a sheet to open and settle.
  bool sheetWith(const QString& name) {
    return settleUntil([&] {
      QWidget* w = shown<QWidget>(name);
      const ZkRoute* route = w ? ZkRoute::of(w) : nullptr;
      return route && route->value() >= 1;
    });
  }
  // Answers the open emoji sheet with `emoji`, or dismisses it.
  void answerEmoji(const std::optional<QString>& emoji) {
    ASSERT_TRUE(sheetWith(QStringLiteral("stickerEmojiSheet")));
    QWidget* body = shown<QWidget>(QStringLiteral("stickerEmojiSheet"));
    if (emoji) {
      body->findChild<EmojiPanel*>()->pick(*emoji);
    } else {
      zk_style::closeRoute(body);
    }
    reap();
  }
  std::optional<QString> toast() const { return zk_style::testing::toastShown(window.get()); }
  // The toast once it shows: the host takes it up on a later turn of the loop.
  std::optional<QString> toastSoon() {
    settleUntil([this] { return toast().has_value(); });
    return toast();
  }

  QTemporaryDir storeDir;
  FakeClock clock;
  FakeStickerApi api;
  // Where the service the tests talk to lives: the build's, until a test
  // points it at a service of its own.
  Endpoints endpoints{Endpoints::Config::built()};
  SocialApi social{test_line::real(endpoints), Session{}};
  FakeUploads uploads;
  FakePlayers players;
  qint64 durationMs = 10000;
  StickerEditorPage* page = nullptr;
};

}  // namespace sticker_editor_test
