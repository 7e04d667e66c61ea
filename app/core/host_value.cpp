/*
 * Tests the kind of a host value in turn and gives an empty string when it is missing, null or has
 * no plain text form.
 */
#include "core/host_value.h"

using engine::EncodableValue;

namespace host_value {

QString textOf(const EncodableValue* value) {
  if (!value || value->isNull()) return {};
  if (value->isString()) return value->asQString();
  if (value->isBool()) return value->asBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (value->isInteger()) return QString::number(value->asInteger());
  if (value->isDouble()) return QString::number(value->asDouble());
  return {};
}

}  // namespace host_value
