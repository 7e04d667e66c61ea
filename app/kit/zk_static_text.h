#pragma once

#include <QFont>
#include <QSizeF>
#include <QStaticText>
#include <QString>
#include <QTransform>

// Text laid out once and painted many times, always as written: Qt's own
// static text guesses rich text from a tag, and a chat's title or preview
// may hold one.
class ZkStaticText {
 public:
  ZkStaticText() = default;
  explicit ZkStaticText(const QString& text);

  QString text() const { return shaped_.text(); }
  void prepare(const QTransform& scale, const QFont& font) { shaped_.prepare(scale, font); }
  QSizeF size() const { return shaped_.size(); }
  // What QPainter::drawStaticText takes.
  operator const QStaticText&() const { return shaped_; }

 private:
  QStaticText shaped_;
};
