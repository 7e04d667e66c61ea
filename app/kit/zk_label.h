#pragma once

#include <QLabel>
#include <QString>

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
  // own; words from outside never go in unescaped.
  void setRichText(const QString& html);
};
