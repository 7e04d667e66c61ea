#pragma once

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "channel_store.h"
#include "channels/channel_client.h"
#include "core/endpoints.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "test_support.h"
#include "test_line.h"

// The stand-in service on a loopback port, its clock held by the test, and
// accounts to call it as.
class ChannelServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    service.state().setClock([this] { return nowMs; });
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  }
  void TearDown() override {
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  // The body of the newest request to "/svc/channel/" + op, as sent.
  QByteArray lastBody(const QString& op) const {
    for (auto it = service.requestLog().crbegin(); it != service.requestLog().crend(); ++it) {
      if (it->path == QStringLiteral("/svc/channel/") + op) return it->body;
    }
    return {};
  }
  localservice::ChannelStore& channels() { return localservice::ChannelStore::of(service.state()); }

  // The service's refusal text of a call, "" when it succeeds.
  template <typename T>
  static QString refusal(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (const ChatApiException& e) {
      return e.message.isEmpty() ? QStringLiteral("?") : e.message;
    }
    return QString();
  }

  qint64 nowMs = 1'700'000'000'000;
  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client; its limits on the system clock.
  test_line::Real net{systemClock(), endpoints};
};
