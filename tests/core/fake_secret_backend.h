#pragma once

#include <map>
#include <memory>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "core/secret_store.h"

namespace fake_secrets {

// What a fake keyring holds. Shared, so a test can look inside and can
// "restart" with a new vault over the same contents.
struct Keyring {
  std::map<QString, QByteArray> items;
  bool available = true;
  int writes = 0;
};

// An in-memory keyring that answers on a later turn of the event loop,
// like the real one.
class FakeBackend final : public SecretBackend {
 public:
  explicit FakeBackend(std::shared_ptr<Keyring> keyring) : keyring_(std::move(keyring)) {}

  QCoro::Task<Reply> read(QString key) override {
    auto k = keyring_;
    co_await later();
    if (!k->available) co_return Reply{Status::Unavailable, {}, QStringLiteral("no keyring")};
    const auto it = k->items.find(key);
    if (it == k->items.end()) co_return Reply{Status::NotFound, {}, {}};
    co_return Reply{Status::Ok, it->second, {}};
  }
  QCoro::Task<Reply> write(QString key, QByteArray data) override {
    auto k = keyring_;
    co_await later();
    if (!k->available) co_return Reply{Status::Unavailable, {}, QStringLiteral("no keyring")};
    k->items[key] = data;
    ++k->writes;
    co_return Reply{Status::Ok, {}, {}};
  }
  QCoro::Task<Reply> remove(QString key) override {
    auto k = keyring_;
    co_await later();
    if (!k->available) co_return Reply{Status::Unavailable, {}, QStringLiteral("no keyring")};
    k->items.erase(key);
    co_return Reply{Status::Ok, {}, {}};
  }

 private:
  static QCoro::Task<void> later() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
  }

  std::shared_ptr<Keyring> keyring_;
};

}  // namespace fake_secrets
