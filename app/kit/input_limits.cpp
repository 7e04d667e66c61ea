/*
 * Holds the limits of each account field and the one routine that enforces them. A limit list is
 * plain data: `run` walks it in order, handing each formatter the text the previous one left.
 * `apply` uses it on a bare string, while the validator also passes the field's caret position.
 */
#include "kit/input_limits.h"

#include "kit/l10n.h"

namespace input_limits {

using K = QvInputFormatter::Kind;

const QvInputLimits& qvCodeInput() {
  // Order matters: "12 34 56" loses its spaces first and keeps all six digits, whereas cutting to
  // 6 units first would leave only "1234".
  static const QvInputLimits l{{K::digitsOnly}, {K::maxLength, 6}};
  return l;
}
const QvInputLimits& qvNicknameInput() {
  static const QvInputLimits l{{K::maxLength, 20}};
  return l;
}
const QvInputLimits& qvPasswordInput() {
  static const QvInputLimits l{{K::maxLength, 32}};
  return l;
}
const QvInputLimits& qvEmailInput() {
  static const QvInputLimits l{{K::maxLength, 64}, {K::denyWhitespace}};
  return l;
}

namespace {

// Applies the formatters and keeps `pos` on the same character.
QString run(const QvInputLimits& limits, QString text, int* pos) {
  for (const QvInputFormatter& f : limits) {
    switch (f.kind) {
      case K::digitsOnly:
      case K::denyWhitespace: {
        QString kept;
        kept.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
          const QChar ch = text[i];
          const bool keep = f.kind == K::digitsOnly ? (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) : !ch.isSpace();
          if (keep) kept += ch;
          else if (pos && i < *pos) --*pos;
        }
        text = kept;
        break;
      }
      case K::maxLength:
        if (text.size() > f.length) {
          qsizetype cut = f.length;
          // Never leave half of a surrogate pair behind.
          if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
          text.truncate(cut);
        }
        break;
    }
  }
  // Truncation may have left the position past the new end.
  if (pos) *pos = std::clamp(*pos, 0, static_cast<int>(text.size()));
  return text;
}

}  // namespace

QString apply(const QvInputLimits& limits, const QString& text) { return run(limits, text, nullptr); }

std::optional<QString> passwordProblem(const QString& password) {
  if (password.size() < 6 || password.size() > 32) return l10n::L(QStringLiteral("密码需要 %s 到 %s 位"), 6, 32);
  return std::nullopt;
}

QvLimitValidator::QvLimitValidator(QvInputLimits limits, QObject* parent)
    : QValidator(parent), limits_(std::move(limits)) {}

QValidator::State QvLimitValidator::validate(QString& input, int& pos) const {
  input = run(limits_, input, &pos);
  // The text was just rewritten to fit, so there is nothing left to reject.
  return Acceptable;
}

}  // namespace input_limits
