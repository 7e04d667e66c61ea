#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QValidator>

class QLineEdit;

// The limits of the account input fields, as a list of formatters applied
// in order to every edit, typed or pasted.
struct QvInputFormatter {
  enum class Kind { digitsOnly, maxLength, denyWhitespace };
  Kind kind;
  int length = 0;  // for maxLength, in UTF-16 units
};
using QvInputLimits = QList<QvInputFormatter>;

namespace input_limits {

const QvInputLimits& qvCodeInput();
const QvInputLimits& qvNicknameInput();
const QvInputLimits& qvPasswordInput();
const QvInputLimits& qvEmailInput();

// The text an edit leaves once the formatters ran.
QString apply(const QvInputLimits& limits, const QString& text);

// L("密码需要 %s 到 %s 位") when the password is shorter than 6 or longer
// than 32 units; none otherwise.
std::optional<QString> passwordProblem(const QString& password);

// A validator that rewrites each edit through the formatters, so a field
// never holds text the limits refuse.
class QvLimitValidator : public QValidator {
 public:
  explicit QvLimitValidator(QvInputLimits limits, QObject* parent = nullptr);
  State validate(QString& input, int& pos) const override;

 private:
  QvInputLimits limits_;
};

}  // namespace input_limits
