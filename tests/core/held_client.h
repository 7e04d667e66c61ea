#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QString>

#include "core/net_client.h"
#include "core/shared_task.h"

// An HTTP client that holds every request until the test answers it, so a
// test can end the request's owner while the request waits. Hand it
// over in a line.
class HeldClient : public net_client::HttpClient {
 public:
  using Reply = async_detail::Outcome<net_client::HttpResponse>;
  struct Call {
    net_client::HttpRequest request;
    std::shared_ptr<Reply> reply;
  };

  QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest request, std::chrono::milliseconds) override {
    auto reply = std::make_shared<Reply>();
    held.append(Call{request, reply});
    co_return co_await async_detail::OutcomeWaiter<net_client::HttpResponse, true>(reply);
  }

  // The first unanswered call whose path ends with `path`, else null.
  Call* waiting(const QString& path) {
    for (Call& call : held) {
      if (!call.reply->settled() && call.request.url.path().endsWith(path)) return &call;
    }
    return nullptr;
  }

  static void answer(Call* call, const QByteArray& body, int status = 200) {
    call->reply->succeed(net_client::HttpResponse{status, body});
  }

  // Fails whatever is still held, so no waiting frame outlives the test.
  void failAll() {
    for (Call& call : held) {
      call.reply->fail(std::make_exception_ptr(net_client::HttpFailure(QStringLiteral("test ended"), false)));
    }
  }

  QList<Call> held;
};
