/*
 * Shows a user's privacy settings as cards of choices and writes a changed one to the service. The
 * fields hold the values given or last confirmed, and rebuild() makes the whole column from them,
 * so a load or save sets its field and rebuilds. The profile settings come with the inputs; the
 * message permission and last-seen visibility are asked for on opening, and their cards appear
 * only once dm_ and seen_ hold a value. Each save method turns a call away while its own flag is
 * set, then starts a coroutine that raises the flag, awaits the write and lowers it after the
 * answer.
 */
#include "social/social_pages_privacy.h"

#include <QPointer>

#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"

using l10n::L;

namespace {

// One row of a card: the value that is compared with the current one and passed to the card's
// handler, and the UTF-8 texts that go through L() when the card is made.
struct Choice {
  QString value;
  const char* label;
  const char* note;
};

}  // namespace

PrivacyPage::PrivacyPage(Inputs in, QWidget* parent)
    : AccountPage([] { return L(QStringLiteral("隐私")); }, {}, {}, parent),
      in_(std::move(in)),
      findable_(in_.findable),
      policy_(in_.addPolicy),
      groupInvite_(in_.groupInvite) {
  setObjectName(QStringLiteral("privacyPage"));
  // The page stands with the given values at once. The two loads are not awaited here and may
  // answer in either order, each rebuilding the page.
  rebuild();
  loadSeen();
  loadDm();
}

void PrivacyPage::rebuild() {
  const QPointer<PrivacyPage> self(this);
  // One card of choices: the chosen one marked, each with its note.
  auto card = [&](const QString& name, const QString& title, const QList<Choice>& choices, const QString& current,
                  bool enabled, std::function<void(const QString&)> choose) {
    QList<QWidget*> rows;
    for (const Choice& c : choices) {
      ZkRow::Options o;
      o.title = L(QString::fromUtf8(c.label));
      // Tests the first character, so a choice without a note must give "" and not a null pointer.
      if (*c.note) o.subtitle = L(QString::fromUtf8(c.note));
      o.trailing = new AccountMark(false, c.value == current);
      // The handler needs its own copy, as the list of choices lives no longer than the call that
      // makes the card.
      const QString value = c.value;
      o.onTap = [self, choose, value] {
        if (self && choose) choose(value);
      };
      auto* row = new ZkRow(o);
      // Joins card and value, as in addPolicy:verify, so that each row has its own name.
      row->setObjectName(name + QLatin1Char(':') + c.value);
      row->setEnabled(enabled);
      rows << row;
    }
    return account_page::named(new ZkGroup(rows, title), name);
  };

  ZkRow::Options find;
  find.title = L(QStringLiteral("允许通过用户 ID 找到我"));
  find.subtitle = L(QStringLiteral("关掉之后，别人用你的 ID 也搜索不到你。"));
  find.trailing = new AccountMark(true, findable_);
  find.onTap = [self] {
    // Flips the value held at the time of the tap, not the one the row was built with.
    if (self) self->save(!self->findable_, std::nullopt, std::nullopt);
  };
  auto* findRow = new ZkRow(find);
  findRow->setObjectName(QStringLiteral("findable"));
  // During a profile write this row is disabled, while the addPolicy and groupInvite cards stay
  // enabled and leave it to save() to drop the tap.
  findRow->setEnabled(!savingProfile_);
  QList<QWidget*> parts{new ZkGroup({findRow})};

  parts << card(QStringLiteral("addPolicy"), L(QStringLiteral("别人添加我")),
                {{QStringLiteral("verify"), "需要我同意", "对方的打招呼会留在申请里，同意后成为第一条消息。"},
                 {QStringLiteral("open"), "不需要同意，直接加我", "打开应用后会自动通过，打招呼成为第一条消息。"},
                 {QStringLiteral("closed"), "拒绝所有申请", "别人不能把你加为好友。"}},
                policy_, true, [self](const QString& v) {
                  if (self) self->save(std::nullopt, v, std::nullopt);
                });
  if (dm_) {
    parts << card(QStringLiteral("dm"), L(QStringLiteral("谁可以给我发消息")),
                  {{QStringLiteral("all"), "所有人", "能看到你 ID 的人都可以给你发消息，第一条消息会作为好友申请。"},
                   {QStringLiteral("friends"), "只有好友", "不是好友的人只能先发好友申请。"}},
                  stranger::dmAllowName(*dm_), !savingDm_, [self](const QString& v) {
                    if (self) self->saveDm(v == u"friends" ? DmAllow::friends : DmAllow::all);
                  });
    // The two settings seem to disagree here: everyone may write, yet all requests are refused.
    // The note says which one wins; with friends chosen there is nothing to explain.
    if (policy_ == u"closed" && *dm_ == DmAllow::all) {
      parts << account_page::note(L(QStringLiteral("你选了「拒绝所有申请」，陌生人也不能给你发消息。")),
                                  QStringLiteral("strangersNote"));
    }
  }
  parts << card(QStringLiteral("groupInvite"), L(QStringLiteral("别人拉我进群")),
                {{QStringLiteral("open"), "可以直接拉我进群", "好友邀请后，你会马上出现在群里。"},
                 {QStringLiteral("ask"), "要我点邀请才进群", "对方会把邀请发到你们的聊天里，你点气泡后才加入。"},
                 {QStringLiteral("closed"), "不允许邀请我进群", "别人邀请时会看到你开启了进群保护。"}},
                groupInvite_, true, [self](const QString& v) {
                  if (self) self->save(std::nullopt, std::nullopt, v);
                });
  if (seen_) {
    // Turns the enum into the card's value strings, with all for whatever is neither friends nor
    // none. seenPrivacyOf() takes the string back on a tap.
    const QString current = *seen_ == SeenPrivacy::friends ? QStringLiteral("friends")
                            : *seen_ == SeenPrivacy::none  ? QStringLiteral("none")
                                                           : QStringLiteral("all");
    parts << card(QStringLiteral("seen"), L(QStringLiteral("谁可以看到我最后上线的具体时间")),
                  {{QStringLiteral("all"), "所有人", ""},
                   {QStringLiteral("friends"), "我的联系人", ""},
                   {QStringLiteral("none"), "不允许任何人", ""}},
                  current, !savingSeen_, [self](const QString& v) {
                    if (self) self->saveSeen(seen_api::seenPrivacyOf(v));
                  });
    parts << account_page::note(
        L(QStringLiteral("看不到具体时间的人，只会看到「最近上线」「一周内上线」「一个月内上线」或「很久没上线」。你不让对方看到，你也看不到对方的具体时间。")),
        QStringLiteral("seenNote"));
  }
  if (in_.momentsPrivacy) {
    ZkRow::Options moments;
    moments.title = L(QStringLiteral("朋友圈"));
    moments.subtitle = L(QStringLiteral("不让他看、不看他、可以看的范围、陌生人"));
    moments.onTap = [self] {
      if (!self || !self->in_.momentsPrivacy) return;
      // The new page is made only once a stack is found to push it on, so none is left without an
      // owner.
      if (PageStack* stack = PageStack::of(self)) stack->push(self->in_.momentsPrivacy());
    };
    parts << account_page::named(new ZkGroup({new ZkRow(moments)}), QStringLiteral("moments"));
  }
  setColumn(account_page::column(parts));
}

// Works without the scope's token, so the guarded pointer alone tells whether the page still
// stands. After a ChatApiException seen_ stays empty and its card stays out.
QCoro::Task<void> PrivacyPage::loadSeen() {
  QPointer<PrivacyPage> self(this);
  try {
    auto asking = SeenApi(in_.line, in_.social.session()).look({});
    const SeenApi::Look look = co_await std::move(asking);
    if (!self) co_return;
    seen_ = look.me;
    rebuild();
  } catch (const ChatApiException&) {
  }
}

// A failed or cancelled request is passed over in silence: dm_ stays empty, so its card stays out
// and saveDm() does nothing.
QCoro::Task<void> PrivacyPage::loadDm() {
  QPointer<PrivacyPage> self(this);
  try {
    auto asking = DmApi(in_.line, in_.social.session(), scope_.token()).look({});
    const DmApi::Look look = co_await std::move(asking);
    if (!self) co_return;
    dm_ = look.allow;
    rebuild();
  } catch (const ScopeCancelled&) {
  } catch (const ChatApiException&) {
  }
}

// The write sends all three settings together, so those not given are filled in from the current
// ones. A call that changes nothing ends here: with policy_ at "open", asking for "open" alone
// sends nothing. A call during a write is dropped, not queued.
void PrivacyPage::save(std::optional<bool> findable, std::optional<QString> policy, std::optional<QString> groupInvite) {
  if (savingProfile_) return;
  const bool f = findable.value_or(findable_);
  const QString p = policy.value_or(policy_);
  const QString g = groupInvite.value_or(groupInvite_);
  if (f == findable_ && p == policy_ && g == groupInvite_) return;
  savingSettings(f, p, g);
}

// Takes its arguments by value, since the coroutine outlives the call that started it. After a
// failure the three fields are untouched, so the last rebuild() marks the old choices again.
QCoro::Task<void> PrivacyPage::savingSettings(bool findable, QString policy, QString groupInvite) {
  QPointer<PrivacyPage> self(this);
  savingProfile_ = true;
  rebuild();
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    // The name and bio stay as the record holds them when the write runs:
    // one changed elsewhere since the page opened is kept.
    auto writing = api.updateProfile(std::nullopt, std::nullopt,
                                     {.addPolicy = policy, .findable = findable, .groupInvite = groupInvite});
    co_await std::move(writing);
    if (!self) co_return;
    findable_ = findable;
    policy_ = policy;
    groupInvite_ = groupInvite;
  } catch (const ScopeCancelled&) {
    // The page's own scope ended the request, so the flag and the widgets are left alone.
    co_return;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    zk_style::showCenterToast(this, e.message);
  }
  savingProfile_ = false;
  rebuild();
}

void PrivacyPage::saveDm(DmAllow allow) {
  // With dm_ still empty there is no confirmed value to compare with, so the choice is dropped.
  if (savingDm_ || !dm_ || *dm_ == allow) return;
  savingDm(allow);
}

QCoro::Task<void> PrivacyPage::savingDm(DmAllow allow) {
  QPointer<PrivacyPage> self(this);
  savingDm_ = true;
  rebuild();
  try {
    auto writing = DmApi(in_.line, in_.social.session(), scope_.token()).setAllow(allow);
    const DmAllow stored = co_await std::move(writing);
    if (!self) co_return;
    // Takes the value the answer reports, not the one asked for.
    dm_ = stored;
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    zk_style::showCenterToast(this, e.message);
  }
  savingDm_ = false;
  rebuild();
}

void PrivacyPage::saveSeen(SeenPrivacy privacy) {
  if (savingSeen_ || !seen_ || *seen_ == privacy) return;
  savingSeen(privacy);
}

QCoro::Task<void> PrivacyPage::savingSeen(SeenPrivacy privacy) {
  QPointer<PrivacyPage> self(this);
  savingSeen_ = true;
  rebuild();
  // Not bound to the page: the home must learn the visibility in force
  // even when the page closed meanwhile.
  const std::function<void(SeenPrivacy)> tell = in_.onSeenChanged;
  try {
    // Carries no token of scope_, unlike the message permission's write, so the page's end does
    // not cancel it through that scope.
    auto writing = SeenApi(in_.line, in_.social.session()).setPrivacy(privacy);
    const SeenPrivacy stored = co_await std::move(writing);
    // Comes before the page check, or a closed page would keep the news from the caller. A write
    // that throws tells nothing.
    if (tell) tell(stored);
    if (!self) co_return;
    seen_ = stored;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    zk_style::showCenterToast(this, e.message);
  }
  savingSeen_ = false;
  rebuild();
}
