#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/net_client.h"
#include "core/owner_scope.h"
#include "core/shared_task.h"
#include "test_line.h"

namespace social_test {

using json_read::Json;

// Stands in for the HTTP client: every request is logged and held until
// the test answers it, unless `answer` replies at once or `forward` passes
// it on to the real client (a local service).
class FakeHttp : public net_client::HttpClient {
 public:
  struct Sent {
    net_client::HttpRequest request;
    std::shared_ptr<async_detail::Outcome<net_client::HttpResponse>> reply;

    QString path() const { return request.url.path(); }
    Json body() const { return json_read::parse(request.body.toStdString()); }
    bool pending() const { return !reply->settled(); }
  };

  std::function<std::optional<net_client::HttpResponse>(const net_client::HttpRequest&)> answer;
  std::function<bool(const net_client::HttpRequest&)> hold;  // with `forward`: which requests wait
  bool forward = false;
  QList<Sent> sent;

  QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest request,
                                             std::chrono::milliseconds timeout) override {
    auto reply = std::make_shared<async_detail::Outcome<net_client::HttpResponse>>();
    sent.append({request, reply});
    if (answer) {
      if (std::optional<net_client::HttpResponse> r = answer(request)) reply->succeed(*r);
    }
    if (forward && !reply->settled() && !(hold && hold(request))) {
      net_client::HttpResponse real = co_await test_line::realPool().send(std::move(request), timeout);
      co_return real;
    }
    net_client::HttpResponse held = co_await async_detail::OutcomeWaiter<net_client::HttpResponse, false>(reply);
    co_return held;
  }

  // Sends a request held by `hold` on to the real client now; its answer
  // goes to the caller.
  void pass(int i) { passOn(sent[i].request, sent[i].reply); }

  void reply(int i, const QByteArray& body, int status = 200) { sent[i].reply->succeed(net_client::HttpResponse{status, body}); }
  void reply(int i, const Json& body) { reply(i, QByteArray::fromStdString(body.dump())); }
  static QCoro::Task<void> passOn(net_client::HttpRequest request,
                                  std::shared_ptr<async_detail::Outcome<net_client::HttpResponse>> reply) {
    try {
      net_client::HttpResponse real = co_await test_line::realPool().send(std::move(request), std::chrono::seconds(20));
      reply->succeed(std::move(real));
    } catch (...) {
      reply->fail(std::current_exception());
    }
  }
  void fail(int i, const QString& text) {
    sent[i].reply->fail(std::make_exception_ptr(net_client::HttpFailure(text, false)));
  }
  int count(const QString& pathEnd) const {
    int n = 0;
    for (const Sent& s : sent) n += s.path().endsWith(pathEnd) ? 1 : 0;
    return n;
  }
  // The requests sent with `token`, by their place in `sent`, whose path
  // ends so.
  QList<int> withToken(const QString& token, const QString& pathEnd) const {
    QList<int> out;
    for (int i = 0; i < sent.size(); ++i) {
      if (!sent[i].path().endsWith(pathEnd)) continue;
      for (const auto& [name, value] : sent[i].request.headers) {
        if (name == "token" && value == token.toUtf8()) out << i;
      }
    }
    return out;
  }
  int last(const QString& pathEnd) const {
    for (int i = static_cast<int>(sent.size()) - 1; i >= 0; --i) {
      if (sent[i].path().endsWith(pathEnd)) return i;
    }
    return -1;
  }
};

inline QByteArray ok(const Json& data = Json()) {
  Json envelope = {{"errCode", 0}, {"errMsg", ""}};
  if (!data.is_null()) envelope["data"] = data;
  return QByteArray::fromStdString(envelope.dump());
}

// How a started task ended, if it has.
template <typename T>
struct Ended {
  bool done = false;
  std::optional<async_detail::Stored<T>> value;
  std::exception_ptr error;

  // The ChatApiException it failed with; none otherwise.
  std::optional<ChatApiException> refusal() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const ChatApiException& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
  bool cancelled() const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const ScopeCancelled&) {
      return true;
    } catch (...) {
    }
    return false;
  }
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Ended<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out->value.emplace();
    } else {
      out->value.emplace(co_await task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Starts `task` and keeps its end for the test to look at.
template <typename T>
std::shared_ptr<Ended<T>> track(QCoro::Task<T> task) {
  auto out = std::make_shared<Ended<T>>();
  collect(std::move(task), out);
  return out;
}

// Lets every resumption already due run, with what it posts in turn.
inline void settle() {
  for (int i = 0; i < 3; ++i) {
    async_detail::runPostedCalls();
    QCoreApplication::processEvents();
  }
  async_detail::runPostedCalls();
}

}  // namespace social_test
