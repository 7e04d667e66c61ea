#pragma once

// What the sticker pages' tests share: the account's shelf over a client
// whose replies the test holds, in a window with its page stack.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QTemporaryDir>

#include "../media/editing_fixture.h"
#include "../support/fake_desktop.h"
#include "../support/fake_picker.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/shared_task.h"
#include "kit/zk_overlays.h"
#include "social/social_api.h"
#include "stickers/sticker_pages.h"
#include "stickers/sticker_shelf.h"
#include "test_line.h"

namespace sticker_pages_test {

using json_read::Json;

// Every call the client made, answered when the test says so.
struct HeldCalls {
  struct Call {
    QString op;
    Json body;
    std::shared_ptr<async_detail::Outcome<Json>> reply;
  };
  std::deque<Call> calls;

  int count(const QString& op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.op == op; }));
  }
  Call* pending(const QString& op) {
    for (Call& c : calls) {
      if (c.op == op && !c.reply->settled()) return &c;
    }
    return nullptr;
  }
  // The oldest unanswered call of `op`, once it is made.
  Call& next(const QString& op) {
    const bool asked = test_support::spinUntil([&] { return pending(op) != nullptr; });
    if (!asked) ADD_FAILURE() << "no " << op.toStdString() << " call waits";
    static Call none{QString(), Json(), std::make_shared<async_detail::Outcome<Json>>()};
    return asked ? *pending(op) : none;
  }
  void answer(const QString& op, Json data) { next(op).reply->succeed(std::move(data)); }
  void fail(const QString& op, const QString& message = QStringLiteral("服务暂时不可用")) {
    next(op).reply->fail(std::make_exception_ptr(ChatApiException(message)));
  }
  void failAll() {
    for (Call& c : calls) {
      if (c.reply && !c.reply->settled()) c.reply->fail(std::make_exception_ptr(std::runtime_error("test over")));
    }
  }
};

class HeldStickerApi : public StickerApi {
 public:
  HeldStickerApi(Session session, HeldCalls& held) : StickerApi(test_line::unused(), std::move(session)), held_(held) {}

 protected:
  QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds) override {
    auto reply = std::make_shared<async_detail::Outcome<Json>>();
    held_.calls.push_back({op, std::move(body), reply});
    return async_detail::awaitOutcome<Json, true>(reply);
  }

 private:
  HeldCalls& held_;
};

inline QString packID(int n) { return QStringLiteral("sp-%1").arg(n, 12, 16, QLatin1Char('0')); }

inline Json stickerJson(int pack, int n) {
  return Json{{"id", std::to_string(n)},
              {"key", QStringLiteral("openim/sticker/%1/%2.webp").arg(packID(pack)).arg(n).toStdString()},
              {"emoji", "😀"}};
}

// Pack `n` titled "Pack n" with `stickers` stickers and any fields of `extra`.
inline Json packJson(int n, int stickers, Json extra = Json::object()) {
  Json list = Json::array();
  for (int i = 0; i < stickers; ++i) list.push_back(stickerJson(n, i));
  Json out{{"id", packID(n).toStdString()}, {"name", QStringLiteral("pack%1").arg(n).toStdString()},
           {"title", QStringLiteral("Pack %1").arg(n).toStdString()}, {"ver", 1}, {"count", stickers},
           {"stickers", list}};
  for (const auto& [k, v] : extra.items()) out[k] = v;
  return out;
}

inline StickerPack pack(int n, int stickers, Json extra = Json::object()) {
  return *StickerPack::fromJson(packJson(n, stickers, std::move(extra)));
}

// A shelf answer holding `packs` at version 1.
inline Json mineJson(int ver, std::initializer_list<int> packs) {
  Json list = Json::array();
  for (int n : packs) list.push_back(Json{{"id", packID(n).toStdString()}, {"ver", 1}});
  return Json{{"ver", ver}, {"packs", list}};
}

inline Json packsReply(std::initializer_list<Json> packs) { return Json{{"packs", Json(packs)}}; }

class StickerPages : public editing_test::EditingPages {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(storeDir.path()));
    editing_test::EditingPages::SetUp();
    ZkToastHost::install(window.get(), clock);
    shelf = std::make_shared<StickerShelf>(test_line::unused(clock), Session{QStringLiteral("u1"), QStringLiteral("t1")},
                                           [this](const Session& s, ScopeToken) {
                                             return std::make_unique<HeldStickerApi>(s, held);
                                           },
                                           &files, &desktop.urls);
  }
  void TearDown() override {
    held.failAll();
    test_support::drainEvents();
    editing_test::EditingPages::TearDown();
    // Waits on the clock wake to find their views gone, and end.
    clock.advance(std::chrono::seconds(5));
    held.failAll();
    test_support::drainEvents();
    // A task of a closed page may still hold the shelf while its last write
    // lands; the shelf reads this test's clock until it goes.
    const std::weak_ptr<StickerShelf> last = shelf;
    shelf.reset();
    EXPECT_TRUE(test_support::spinUntil([&] {
      held.failAll();
      return last.expired();
    }));
    test_support::drainEvents();
    LocalStore::close();
  }

  // Puts pack `n` on the shelf as the service would.
  void shelve(int n, int stickers, Json extra = Json::object()) {
    auto installing = shelf->install(pack(n, stickers, extra));
    held.answer(QStringLiteral("install"), mineJson(2, {n}));
    held.answer(QStringLiteral("packs"), packsReply({packJson(n, stickers, extra)}));
    ASSERT_TRUE(settleUntil([&] { return shelf->has(packID(n)); }));
  }

  // Opens a pack's sheet over the top page; the sheet once it is fully in.
  StickerPackSheet* openSheet(StickerPackOpen open) {
    sheetEnded = std::make_shared<bool>(false);
    run(showStickerPack(stack->top(), shelf, social, std::move(open)), sheetEnded);
    StickerPackSheet* sheet = nullptr;
    settleUntil([&] {
      sheet = shownSheet();
      return sheet && sheet->value() >= 1;
    });
    return sheet;
  }
  StickerPackSheet* shownSheet() const {
    for (StickerPackSheet* s : window->findChildren<StickerPackSheet*>()) {
      if (!s->popped()) return s;
    }
    return nullptr;
  }
  // A visible button of an open overlay or page, by its text.
  QAbstractButton* button(const QString& label) const {
    for (auto* b : window->findChildren<QAbstractButton*>()) {
      if (b->text() == label && b->isVisible()) return b;
    }
    return nullptr;
  }
  QAbstractButton* buttonSoon(const QString& label) {
    settleUntil([&] { return button(label) != nullptr; });
    return button(label);
  }
  std::optional<QString> toast() const { return zk_style::testing::toastShown(window.get()); }
  std::optional<QString> toastSoon() {
    settleUntil([this] { return toast().has_value(); });
    return toast();
  }
  void clearToast() {
    clock.advance(std::chrono::seconds(5));
    test_support::drainEvents();
  }

  static QCoro::Task<void> run(QCoro::Task<void> task, std::shared_ptr<bool> ended) {
    co_await std::move(task);
    *ended = true;
  }

  QTemporaryDir storeDir;
  FakeClock clock;
  HeldCalls held;
  // Where the service the tests talk to lives: the build's, until a test
  // points it at a service of its own.
  Endpoints endpoints{Endpoints::Config::built()};
  SocialApi social{test_line::real(endpoints), Session{}};
  // Where the pages choose new stickers' sources; it answers nothing.
  test_support::FakePicker files;
  // Where the pages' links leave.
  test_support::FakeDesktop desktop;
  std::shared_ptr<StickerShelf> shelf;
  std::shared_ptr<bool> sheetEnded;
};

}  // namespace sticker_pages_test
