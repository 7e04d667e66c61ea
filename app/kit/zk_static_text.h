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

// Lays `text` out once into `out` for painting at `scale`, cut with an
// ellipsis to `room`; its width. Shaping is the costly step (colour emoji
// are decoded for their advances), so a text that fits is shaped once, and
// a long one is first cut to what could ever show.
double shapeLine(ZkStaticText& out, QString text, const QFont& font, const QTransform& scale, double room);
