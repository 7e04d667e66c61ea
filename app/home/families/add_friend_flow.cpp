/*
 * Drives the add-friend page through two coroutines that write shared fields and emit changed(),
 * while the label and button getters derive their answers from those fields. lookup() rules out
 * the user's own IDs, finds the person, then asks whether they take messages. send() works on the
 * person that lookup() left behind. Both hold a QPointer to the flow and test it after a co_await,
 * since the flow may be deleted while a request is out.
 */
#include "home/families/add_friend_flow.h"

#include <QPointer>
#include <QStringList>

#include "kit/l10n.h"
#include "social/social_api.h"
#include "social/stranger.h"
#include "core/chat_api.h"

using l10n::L;

// session_ is read from social_, not from the moved-out parameter. This works because the class
// declares social_ before session_.
AddFriendFlow::AddFriendFlow(NetLine line, SocialApi social, QObject* parent)
    : QObject(parent), social_(std::move(social)), line_(line), session_(social_.session()) {}

AddFriendFlow::~AddFriendFlow() = default;

void AddFriendFlow::own() {
  looking_ = false;
  person_.reset();
  error_ = L(QStringLiteral("这是你自己的用户 ID"));
  emit changed();
}

QCoro::Task<void> AddFriendFlow::lookup(QString text) {
  const QPointer<AddFriendFlow> self(this);
  const QString id = text.trimmed();
  // An empty text leaves serial_ alone, so a lookup already running still delivers its answers.
  if (id.isEmpty()) {
    // What was found before stays on screen.
    error_ = L(QStringLiteral("请输入对方的用户 ID"));
    emit changed();
    co_return;
  }
  // From here on the answers of any earlier lookup are dropped.
  const int serial = ++serial_;
  busy_ = true;
  // Its destructor clears busy_ on the early returns too. It needs the new serial, so it stands
  // after the increment.
  const Finish finish{self, serial};
  if (id == session_.userID) co_return own();
  SocialApi api = social_.scopedTo(scope_.token());
  // The own custom ID in any letter case is never looked up.
  try {
    const Person me = co_await api.myself();
    if (!self || serial != serial_) co_return;
    const QString custom = me.customID.trimmed();
    if (!custom.isEmpty() && custom.compare(id, Qt::CaseInsensitive) == 0) co_return own();
  } catch (...) {
    // Failing to read the own profile does not end the lookup; only the custom ID check is
    // skipped.
    if (!self || serial != serial_) co_return;
  }

  looking_ = true;
  error_.reset();
  person_.reset();
  mayMessage_.reset();
  emit changed();
  std::optional<QString> shownID;
  try {
    const std::optional<Person> found = co_await api.findUser(id);
    if (!self || serial != serial_) co_return;
    const Person mine = co_await api.myself();
    if (!self || serial != serial_) co_return;
    // A block in either direction gets the same answer as an ID nobody has, so the page does not
    // reveal the block.
    const bool blocked = found && (found->blocked.contains(session_.userID) || mine.blocked.contains(found->userID));
    mayMessage_.reset();
    if (!found || !found->findable || blocked) {
      person_.reset();
      error_ = L(QStringLiteral("没有这个用户 ID"));
    } else {
      person_ = *found;
      shownID = found->userID;
      if (found->addPolicy == u"closed") error_ = L(QStringLiteral("对方拒绝好友申请"));
      else error_.reset();
    }
    emit changed();
  } catch (const ChatApiException& e) {
    if (!self || serial != serial_) co_return;
    error_ = e.message;
    emit changed();
  } catch (...) {
    // Other failures set no text and fall through, so that looking_ is still cleared below.
    if (!self || serial != serial_) co_return;
  }
  if (shownID) {
    DmApi dm(line_, session_, scope_.token());
    try {
      const DmApi::Look look = co_await dm.look(QStringList{*shownID});
      if (!self || serial != serial_) co_return;
      if (person_ && person_->userID == *shownID) {
        const auto it = look.open.constFind(*shownID);
        // A missing entry means unknown, which the message button treats differently from false.
        if (it != look.open.constEnd()) {
          mayMessage_ = *it;
        } else {
          mayMessage_.reset();
        }
        emit changed();
      }
    } catch (...) {
      // Unknown: the message button stays usable.
      if (!self || serial != serial_) co_return;
    }
  }
  looking_ = false;
  emit changed();
}

QCoro::Task<void> AddFriendFlow::send(QString greeting) {
  if (!person_ || sending_) co_return;
  const QPointer<AddFriendFlow> self(this);
  // Copied, as a new lookup may reset person_ while the request is out.
  const QString userID = person_->userID;
  sending_ = true;
  emit changed();
  SocialApi api = social_.scopedTo(scope_.token());
  bool done = false;
  try {
    co_await api.addFriend(userID, greeting);
    done = true;
  } catch (const ChatApiException& e) {
    if (!self) co_return;
    error_ = e.message;
  } catch (...) {
    if (!self) co_return;
  }
  if (!self) co_return;
  sending_ = false;
  emit changed();
  if (done) emit sent();
}

QString AddFriendFlow::requestLabel() const {
  if (sending_) return L(QStringLiteral("发送中"));
  if (person_ && person_->addPolicy == u"open") return L(QStringLiteral("添加"));
  return L(QStringLiteral("发送好友申请"));
}

bool AddFriendFlow::requestEnabled() const { return person_ && !sending_ && person_->addPolicy != u"closed"; }

bool AddFriendFlow::messageShown() const { return person_ && person_->addPolicy != u"closed"; }

QString AddFriendFlow::messageLabel() const {
  // An empty optional does not equal false, so only a known refusal changes the label.
  if (mayMessage_ == false) return L(QStringLiteral("对方只接收好友的消息"));
  return L(QStringLiteral("发消息"));
}

// With mayMessage_ empty the comparison holds and the button can be pressed; only a stored false
// disables it.
bool AddFriendFlow::messageEnabled() const { return messageShown() && mayMessage_ != false; }
