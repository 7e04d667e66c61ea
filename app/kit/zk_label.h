#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

// Rich text as the program writes it: markup only from the program's own
// literals, every other word escaped. A label's links are built here, so
// a name or a translation put in them shows as written.
class ZkRichText {
 public:
  // Words shown as they are.
  ZkRichText& text(const QString& words);
  // A link whose activation hands over `href`, one of the program's own
  // words for what was tapped.
  template <qsizetype N>
  ZkRichText& link(const char (&href)[N], const QString& words, const QColor& color) {
    return addLink(QLatin1String(href, N - 1), words, color);
  }
  const QString& html() const { return html_; }

 private:
  ZkRichText& addLink(QLatin1String href, const QString& words, const QColor& color);
  QString html_;
};

// The kit's label. Its text is plain whatever it holds: a label shows
// words from the service, from peers, from errors, and Qt's own label
// guesses rich text from the first tag it meets, so a peer's
// `<img src=…>` would fetch and show a picture and `<a href=…>` would
// become a link. Our own markup opts in by name.
class ZkLabel : public QLabel {
 public:
  explicit ZkLabel(QWidget* parent = nullptr);
  explicit ZkLabel(const QString& text, QWidget* parent = nullptr);

  // Rich text written by us, for the few labels that carry links of our
  // own.
  void setRichText(const ZkRichText& html);
};
