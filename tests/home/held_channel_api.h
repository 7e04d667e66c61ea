/*
 * Stands in for the channel service in tests: requests are noted in `calls` and go nowhere, and
 * each caller stays suspended until the test settles its entry. Because only call() is overridden,
 * the operations and bodies noted are those the real client builds. Entries are settled by index
 * and in any order, and the event loop is drained each time so the caller can run on before the
 * test looks at the result.
 */
#pragma once

#include <algorithm>
#include <memory>

#include "channels/channel_client.h"
#include "core/shared_task.h"
#include "test_support.h"
#include "test_line.h"

// The real client with every call held until the test answers it.
class HeldChannelApi : public ChannelApi {
 public:
  using Json = json_read::Json;

  HeldChannelApi() : ChannelApi(test_line::unused(), Session{QStringLiteral("me"), QStringLiteral("t"), QString(), QString()}) {}

  struct Held {
    QString op;
    Json body;
    std::shared_ptr<async_detail::Outcome<Json>> reply;
  };
  QList<Held> calls;

  int count(const QString& op) const {
    return int(std::count_if(calls.cbegin(), calls.cend(), [&](const Held& h) { return h.op == op; }));
  }
  void answer(int index, Json data) {
    calls[index].reply->succeed(std::move(data));
    test_support::drainEvents();
  }
  void answerLast(Json data) { answer(int(calls.size()) - 1, std::move(data)); }
  void refuse(int index, const QString& text = QStringLiteral("refused"),
              ChatApiException::Kind kind = ChatApiException::Kind::other) {
    calls[index].reply->fail(std::make_exception_ptr(ChatApiException(text, 0, QString(), kind)));
    test_support::drainEvents();
  }
  void refuseLast(const QString& text = QStringLiteral("refused")) { refuse(int(calls.size()) - 1, text); }
  // The calls of `op`, in the order they were made.
  QList<Held> of(const QString& op) const {
    QList<Held> out;
    for (const Held& h : calls) {
      if (h.op == op) out << h;
    }
    return out;
  }
  int indexOfLast(const QString& op) const {
    for (int i = int(calls.size()) - 1; i >= 0; --i) {
      if (calls[i].op == op) return i;
    }
    // -1 means the operation was never called; it is no index for answer or refuse.
    return -1;
  }
  // Ends what is still held, so no waiting frame is left behind.
  void finish() {
    for (Held& h : calls) h.reply->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("gone"))));
    test_support::drainEvents();
  }

 protected:
  QCoro::Task<Json> call(QString op, Json body) override {
    auto outcome = std::make_shared<async_detail::Outcome<Json>>();
    // The outcome is shared by this entry and the waiting coroutine, so settling it through the
    // list wakes that caller.
    calls.append({op, body, outcome});
    return async_detail::awaitOutcome<Json, false>(outcome);
  }
};

