#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "fake_channel_home.h"
#include "held_channel_api.h"
#include "home/families/home_channels.h"
#include "kit/l10n.h"
#include "channels/channel_records.h"
#include "core/clock.h"

// What the channel thread tests share: a held client, a fake home and
// clock, the family over them, and records to fill them with.
namespace channel_kit {

using json_read::Json;

inline const QString kA = QStringLiteral("ch-0000000000aa");
inline const QString kB = QStringLiteral("ch-0000000000bb");

inline Json channel(const QString& id, const char* role, Json extra = Json::object()) {
  Json out{{"id", id.toStdString()}, {"name", "News"}, {"role", role}, {"public", true}, {"ver", 1}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

inline Json post(qint64 seq, const std::string& text = "t", Json extra = Json::object()) {
  Json out{{"seq", seq}, {"id", "p" + std::to_string(seq)}, {"text", text}, {"at", 1'700'000'000'000 + seq}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

inline Json page(qint64 from, qint64 to) {
  Json out = Json::array();
  for (qint64 s = from; s <= to; ++s) out.push_back(post(s));
  return Json{{"posts", out}};
}

inline QList<qint64> ints(const Json& list) {
  QList<qint64> out;
  for (const Json& v : list) out << v.get<qint64>();
  return out;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override {
    endHome();
    api.finish();
    l10n::qvApplyLang(std::nullopt);
  }
  // Drops what the test built over the family, then the family.
  virtual void endHome() { family.reset(); }

  // A joined channel ("owner" or "sub") with its thread.
  ChannelInfo join(const QString& id, const char* role, Json extra = Json::object()) {
    const ChannelInfo info = ChannelInfo::fromJson(channel(id, role, std::move(extra)));
    family->book().joined.insert(id, info);
    family->channelThread(info);
    return info;
  }
  // A public channel looked at without joining.
  ChannelInfo preview(const QString& id, Json extra = Json::object()) {
    const ChannelInfo info = ChannelInfo::fromJson(channel(id, "", std::move(extra)));
    family->book().previews.insert(id, info);
    family->channelThread(info);
    return info;
  }
  // Posts from..to merged into the channel's thread.
  void load(const QString& id, qint64 from, qint64 to) {
    const std::optional<ChannelInfo> info = family->book().channelOf(id);
    ASSERT_TRUE(info);
    ChannelThread t = home.threads[id];
    family->applyChannelPosts(t.messages, *info, ChannelPage::fromJson(page(from, to)).posts, false);
    home.setThread(id, t);
  }

  FakeClock clock;
  HeldChannelApi api;
  FakeHome home;
  std::unique_ptr<ChannelFamily> family = std::make_unique<ChannelFamily>(api, home, clock);
};

}  // namespace channel_kit
