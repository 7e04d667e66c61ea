/*
 * Maps a failure text to a short wording and a kind by trying tiers from exact to vague: whole
 * names, restriction keys found anywhere, English phrase rules, and last a fallback chosen by the
 * script of the text. The first hit wins, so the order of tables and rules is part of the
 * behaviour. Both tables are built on first use and serve the matching as well as the reverse
 * lookup from a wording to its kind. Source wordings are localised just before they are returned,
 * so comparisons are made on source text.
 */
#include "core/friendly_error.h"

#include <array>
#include <initializer_list>

#include "kit/l10n.h"

namespace friendly_error {
namespace {

using l10n::L;

// One wording can stand for several names. A row that sets no kind stays `other`; the
// unknown-address and wrong-password rows set theirs.
struct NameRow {
  const char16_t* shown;
  std::initializer_list<const char16_t*> names;
  ErrorKind kind = ErrorKind::other;
};

// Matched against the whole trimmed text, case-sensitive.
const std::array<NameRow, 38>& exactNames() {
  // The size is written here and in the return type, so a row added without raising both does not
  // compile.
  static const std::array<NameRow, 38> rows{{
      {u"你已经被对方拉黑", {u"BlockedByPeer"}},
      {u"已经在黑名单里", {u"AlreadyInBlackList"}},
      {u"拉黑没有成功", {u"AddBlackError", u"AddBlackUserError"}},
      {u"你们已经是好友", {u"RelationshipAlreadyError"}},
      {u"不能添加自己", {u"CanNotAddYourselfError"}},
      {u"填写的内容不对", {u"ArgsError"}},
      {u"没有这个用户", {u"UserNotExistError", u"UserNotFoundError"}},
      {u"没有找到这条记录", {u"RecordNotFoundError"}},
      {u"你们还不是好友", {u"NotFriendError"}},
      {u"还不在这个群里", {u"NotInGroupYetError"}},
      {u"这个群已经解散", {u"DismissedAlreadyError"}},
      {u"没有这个群", {u"GroupNotFoundError"}},
      {u"暂时不能加入这个群", {u"JoinGroupError"}},
      {u"已经在这个群里", {u"AlreadyInGroupError"}},
      {u"这个群已经满了", {u"GroupCountLimitError"}},
      {u"群主已开启全员禁言", {u"GroupMutedError"}},
      {u"你已被禁言", {u"GroupMemberMutedError"}},
      {u"没有这个权限", {u"NoPermissionError"}},
      {u"已经存在了", {u"DuplicateKeyError"}},
      {u"登录已过期，请重新登录", {u"TokenExpiredError"}},
      {u"登录已失效，请重新登录", {u"TokenInvalidError", u"TokenNotExistError"}},
      {u"这个账号已在其他设备登录", {u"TokenKickedError"}},
      {u"同时在线设备太多了", {u"ConnOverMaxNumLimit"}},
      {u"服务器忙，请稍后再试", {u"DatabaseError", u"ServerInternalError", u"CallbackError"}},
      {u"文件已过期", {u"FileUploadedExpiredError"}},
      {u"验证码不对", {u"ErrVerifyCodeNotMatch", u"VerifyCodeNotMatch"}},
      {u"验证码已过期，请重新发送", {u"ErrVerifyCodeExpired", u"VerifyCodeExpired"}},
      {u"验证码已使用，请重新发送", {u"ErrVerifyCodeUsed", u"VerifyCodeUsed"}},
      {u"发送太频繁，稍后再试", {u"ErrVerifyCodeSendFrequently", u"VerifyCodeSendFrequently"}},
      {u"这个邮箱还没注册", {u"ErrAccountNotFound", u"AccountNotFound"}, ErrorKind::unknownAddress},
      {u"邮箱或密码不对", {u"ErrPassword", u"PasswordError"}, ErrorKind::wrongPassword},
      {u"内容不符合要求", {u"QvMomentInvalid"}},
      {u"这条朋友圈已经看不到了", {u"QvMomentGone"}},
      {u"只有好友才能点赞和评论", {u"QvMomentNotFriend"}},
      {u"操作太频繁，请稍后再试", {u"QvMomentBusy"}},
      {u"服务器繁忙，请稍后操作", {u"QvBusy", u"服务器繁忙，请稍后操作"}},
      {u"操作频繁，请 10 分钟后再试", {u"操作频繁，请 10 分钟后再试"}},
      {u"新设备需要邮箱验证码", {u"qvnewdevice", u"新设备需要邮箱验证码"}},
  }};
  return rows;
}

struct Restriction {
  const char16_t* key;
  const char16_t* shown;
};

// Found anywhere in the lower-cased text, tried in this order.
const std::array<Restriction, 7>& restrictions() {
  // Keys must be lower case, because they are looked up in lowered text: "qvGroupMuted" arrives
  // here as "qvgroupmuted".
  static const std::array<Restriction, 7> rows{{
      {u"qvaccountmuted", u"账号异常，暂时不能发消息。如有疑问，请联系官方客服邮箱（在「设置 > 版本信息」里）。"},
      {u"qvaccountblocked", u"账号异常，请联系官方客服邮箱（在「设置 > 版本信息」里）。"},
      {u"qvpeerdeleted", u"该账号已注销，不能再给他发消息"},
      {u"qvsystemlimit", u"系统限制，请联系官方客服邮箱（在「设置 > 版本信息」里）。"},
      {u"qvgroupfrozen", u"这个群已被暂时封禁，暂时不能发言"},
      {u"qvgroupmuted", u"全员禁言中"},
      {u"qvgrouplocked", u"系统错误，请联系客服"},
  }};
  return rows;
}

QString q(const char16_t* s) { return QString::fromUtf16(s); }

// The comparison is case-sensitive, so the words must be given in lower case and the text lowered
// beforehand.
bool containsAny(const QString& lower, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (lower.contains(QLatin1String(w))) return true;
  }
  return false;
}

bool hasIdeograph(const QString& text) {
  for (QChar c : text) {
    // Only the basic CJK ideograph block counts. Kana, and ideographs stored as surrogate pairs,
    // fall outside the range.
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
  }
  return false;
}

bool hasLatinLetter(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // Plain ASCII letters only; accented or Cyrillic letters do not count.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
  }
  return false;
}

// Same text as the shown side of the qvnewdevice row. The two have to change together, or
// isNewDeviceLogin looks for a wording that wordError no longer produces.
const QString kNewDevice = QStringLiteral("新设备需要邮箱验证码");
const QString kIncomplete = QStringLiteral("操作没有完成");
const QString kTimedOut = QStringLiteral("请求超时，请稍后再试");

Worded worded(const QString& source, ErrorKind kind = ErrorKind::other) { return {L(source), kind}; }

// A server text in the client's own words (the source form of a wording
// above) names the same failure as the rule that words it so.
ErrorKind kindOfSource(const QString& text) {
  for (const auto& row : exactNames()) {
    // Rows of kind `other` can be skipped, since the final return gives that answer anyway. The
    // text "邮箱或密码不对" gives wrongPassword.
    if (row.kind != ErrorKind::other && text == q(row.shown)) return row.kind;
  }
  for (const auto& r : restrictions()) {
    if (text == q(r.shown)) return ErrorKind::restricted;
  }
  if (text == kTimedOut) return ErrorKind::timeout;
  if (text == kIncomplete) return ErrorKind::incomplete;
  return ErrorKind::other;
}

}  // namespace

Worded wordError(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};

  for (const auto& row : exactNames()) {
    for (const char16_t* name : row.names) {
      // The whole text must equal the name. "TokenExpiredError" gets its own wording here, but
      // "TokenExpiredError: x" misses and ends at the looser token rule below, with the wording
      // for an invalid login.
      if (trimmed == q(name)) return worded(q(row.shown), row.kind);
    }
  }

  const QString lower = trimmed.toLower();
  for (const auto& r : restrictions()) {
    // A key may sit inside a longer message. This runs before the phrase rules, so a restriction
    // wins over any other word in the same text.
    if (lower.contains(q(r.key))) return worded(q(r.shown), ErrorKind::restricted);
  }

  const std::initializer_list<const char*> refusals{"denied", "permission", "access"};
  // Tested ahead of the permission rules: "camera access cancelled" would otherwise be reported as
  // a missing camera permission. An empty result means nothing is shown.
  if (lower.contains(QLatin1String("cancel"))) return {};
  if (lower.contains(QLatin1String("no children")) ||
      (lower.contains(QLatin1String("pick from")) && lower.contains(QLatin1String("child")))) {
    return worded(QStringLiteral("这里没有可选择的内容"));
  }
  // The rules naming a device come before the general refusal below, because "camera permission
  // denied" satisfies both and the first one is more precise.
  if (lower.contains(QLatin1String("camera")) && containsAny(lower, refusals)) {
    return worded(QStringLiteral("没有相机权限"));
  }
  if (containsAny(lower, {"photo", "gallery", "album", "library"}) && containsAny(lower, refusals)) {
    return worded(QStringLiteral("没有相册权限"));
  }
  if (lower.contains(QLatin1String("microphone")) && containsAny(lower, refusals)) {
    return worded(QStringLiteral("没有麦克风权限"));
  }
  if (containsAny(lower, {"permission denied", "access denied", "not authorized"})) {
    return worded(QStringLiteral("没有权限"));
  }
  // These four rules catch names and phrases embedded in longer text, which the exact lookup above
  // cannot match.
  if (containsAny(lower, {"msgalreadyrevoke", "already revoke"})) return worded(QStringLiteral("这条消息已经撤回了"));
  if (containsAny(lower, {"blockedbypeer", "blocked by peer"})) return worded(QStringLiteral("你已经被对方拉黑"));
  if (containsAny(lower, {"alreadyinblacklist", "already in black"})) return worded(QStringLiteral("已经在黑名单里"));
  if (containsAny(lower, {"addblack", "add_black", "add black"})) return worded(QStringLiteral("拉黑没有成功"));
  // Stands before the network rule, so "SocketException: Connection timed out" counts as a timeout
  // and keeps that kind.
  if (containsAny(lower, {"timeout", "timed out", "time out"})) return worded(kTimedOut, ErrorKind::timeout);
  if (containsAny(lower, {"network is unreachable", "socketexception", "connection refused", "failed host lookup",
                          "connection reset"})) {
    return worded(QStringLiteral("网络异常，请检查"));
  }
  // The word "password" alone is not enough; without one of the failure words the text goes on to
  // the later rules.
  if (lower.contains(QLatin1String("password")) && containsAny(lower, {"error", "wrong", "incorrect", "mismatch"})) {
    return worded(QStringLiteral("邮箱或密码不对"), ErrorKind::wrongPassword);
  }
  if (lower.contains(QLatin1String("token"))) return worded(QStringLiteral("登录已失效，请重新登录"));
  // The narrower words are tried first, and a code failure with none of them is worded as a wrong
  // code.
  if (containsAny(lower, {"verifycode", "verify code"})) {
    if (lower.contains(QLatin1String("frequent"))) return worded(QStringLiteral("发送太频繁，稍后再试"));
    if (lower.contains(QLatin1String("expired"))) return worded(QStringLiteral("验证码已过期，请重新发送"));
    if (lower.contains(QLatin1String("used"))) return worded(QStringLiteral("验证码已使用，请重新发送"));
    return worded(QStringLiteral("验证码不对"));
  }
  if (containsAny(lower, {"email unregistered", "accountnotfound", "account not found"})) {
    return worded(QStringLiteral("这个邮箱还没注册"), ErrorKind::unknownAddress);
  }
  // A text with an ideograph is taken as already fit to show, even when it is mixed with Latin
  // letters, so this comes before the Latin test. Its kind is found by comparing it with the
  // source wordings.
  if (hasIdeograph(trimmed)) return {L(trimmed), kindOfSource(trimmed)};
  if (hasLatinLetter(trimmed)) return worded(kIncomplete, ErrorKind::incomplete);
  // What remains has neither script, for example "10001", and is shown unchanged and untranslated.
  return {trimmed, ErrorKind::other};
}

QString friendlyError(const QString& text) { return wordError(text).text; }

bool isNewDeviceLogin(const QString& text) {
  // Accepts both the wording, possibly already localised, and the raw key in any letter case.
  return l10n::hasL(text, kNewDevice) || text.toLower().contains(QLatin1String("qvnewdevice"));
}

}  // namespace friendly_error
