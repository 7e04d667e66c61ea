// The feed's settings pages against a stand-in HTTP client that holds
// every reply until the test gives it, with a friend list the test sets
// and a page stack to push them on.
#pragma once

#include <memory>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../social/social_support.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"

namespace moments_settings_test {

using namespace social_test;

inline Person friendOf(const QString& id, const QString& nickname, const QString& remark = {}) {
  Person p;
  p.userID = id;
  p.nickname = nickname;
  p.remark = remark;
  return p;
}

// Each member's nickname is the same as its ID.
inline Json tagJson(const char* id, const char* name, std::initializer_list<const char*> members) {
  Json list = Json::array();
  for (const char* m : members) list.push_back(Json{{"userID", m}, {"nickname", m}});
  return Json{{"id", id}, {"name", name}, {"members", list}};
}

inline QByteArray tagsReply(const Json& tags) { return ok(Json{{"tags", tags}}); }

class SettingsPages : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    MomentsCallbacks home;
    // Reads the list at each call, so a test may set friends after SetUp.
    home.friends = [this] { return friends; };
    home.me = [] { return std::pair<QString, QString>(QString(), QStringLiteral("Me")); };
    // A friend is named by title(), anyone else by the trimmed nickname, and by the ID when that
    // is blank.
    home.nameOf = [this](const QString& id, const QString& nickname) {
      for (const Person& p : friends)
        if (p.userID == id) return p.title();
      return nickname.trimmed().isEmpty() ? id : nickname.trimmed();
    };
    hub = std::make_unique<MomentsHub>(home, session, social, net.line);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(420, 760);
    // The window owns the stack as its Qt parent, so the raw pointer is dead once TearDown has
    // reset the window.
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    // A plain page at the bottom, so that popping the page under test leaves something to show.
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
    settle();
  }
  // The window goes first, so the pages are gone when the held requests are answered. Answering
  // may let waiting work send more after the inner loop has ended, which the second round answers.
  // The hub goes only then.
  void TearDown() override {
    window.reset();
    settle();
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < http.sent.size(); ++i) {
        if (http.sent[i].pending()) http.reply(i, ok());
      }
      settle();
    }
    hub.reset();
    settle();
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }

  // The newest request whose path ends so; -1 when none.
  int last(const QString& ending) const {
    for (int i = static_cast<int>(http.sent.size()) - 1; i >= 0; --i)
      if (http.sent[i].path().endsWith(ending)) return i;
    return -1;
  }
  // Answers the newest request with that ending, which must still be waiting. An ASSERT ends only
  // this helper, not the test that called it.
  void answer(const QString& ending, const QByteArray& body) {
    const int i = last(ending);
    ASSERT_GE(i, 0) << ending.toStdString();
    ASSERT_TRUE(http.sent[i].pending()) << ending.toStdString();
    http.reply(i, body);
    settle();
  }
  int pending() const {
    int n = 0;
    for (const auto& s : http.sent) n += s.pending() ? 1 : 0;
    return n;
  }
  template <typename Page>
  Page* top() const {
    // Null when the page on top is of another type.
    return qobject_cast<Page*>(stack->top());
  }
  // The pages are expected to show refusalText() for this, not "nope".
  static QByteArray refusal() { return QByteArray(R"({"errCode":1400,"errMsg":"nope"})"); }
  // What the feed's client makes of any refusal.
  static QString refusalText() { return QStringLiteral("操作没有完成"); }

  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  QList<Person> friends;
  std::unique_ptr<MomentsHub> hub;
  // The toasts are given this clock, while the network parts use the real one.
  FakeClock clock;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
};

}  // namespace moments_settings_test
