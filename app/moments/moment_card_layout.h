#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QRegularExpression>
#include <QString>

#include "moments/moment_menus.h"
#include "moments/moment_records.h"

class QPainter;
class QTextLayout;

// Where everything of a post's card goes for a width, apart from any
// widget: a list can measure cards it has not built, and the card paints
// from the same numbers it was measured with.
namespace moment_card {

// The one pattern links in a post's text are found with: http and https
// only, up to whitespace or a full-width mark.
const QRegularExpression& linkPattern();
struct Link {
  int start = 0;
  int end = 0;
  QString text;
  bool operator==(const Link&) const = default;
};
QList<Link> links(const QString& text);

// A plain text wrapped at one line height, with ranges a tap can land on
// (a name, a link). Cheap to copy: copies share the laid-out text.
class Paragraph {
 public:
  struct Range {
    int start = 0;
    int end = 0;
    QString key;        // what a tap on it means: a user ID, a link
    bool bold = false;  // names are heavier than the text around them
  };
  struct Style {
    QFont font;
    double lineHeight = 0;  // in pixels
    double firstIndent = 0;
    int maxLines = 0;  // 0: every line
  };

  Paragraph() = default;
  Paragraph(QString text, const Style& style, QList<Range> ranges, double width);

  QSizeF size() const { return size_; }
  bool isEmpty() const { return !layout_; }
  // More lines than `maxLines` would take: the last one shown ends in "…".
  bool cut() const { return cut_; }
  int lineCount() const;
  QString shown() const { return shown_; }
  const QList<Range>& ranges() const { return ranges_; }
  // The key of the range under `local` (from the paragraph's top left);
  // "" off every range.
  QString keyAt(QPointF local) const;
  // Over the text at all (not the blank after a short last line).
  bool covers(QPointF local) const;
  // The ranges in the accent, the rest in `ink`.
  void paint(QPainter& p, QPointF at, const QColor& ink) const;

 private:
  std::shared_ptr<QTextLayout> layout_;
  QString shown_;
  QList<Range> ranges_;
  double lineHeight_ = 0;
  QSizeF size_;
  bool cut_ = false;
};

// A post's text as the card shows it: folded after six lines unless told
// not to or opened, with "全文" or "收起" below when it overflows.
struct Folded {
  Paragraph text;
  bool overflows = false;
  QString toggle;     // "" without one
  QRectF toggleRect;  // below the text
  double height = 0;
};
Folded foldText(const QString& text, bool fold, bool expanded, double width);

// What the card shows, its names already worded.
struct Inputs {
  struct Person {
    QString userID;
    QString name;
  };
  struct Comment {
    Person user;
    std::optional<Person> reply;
    QString text;
  };
  Person author;
  QString text;  // "" when only spaces
  bool fold = true;
  bool expanded = false;
  bool mine = false;
  QString visibility = QStringLiteral("public");
  QString time;
  QList<MomentImage> pictures;
  std::optional<MomentVideo> video;
  int localCount = 0;
  bool link = false;
  QString mentions;  // the reminded names joined, "" for none
  QList<Person> likes;
  QList<Comment> comments;
  // A post still on its way: the status line in the footer's place.
  bool pending = false;
  bool failed = false;
  QString error;
};

// A post's inputs, with `nameOf` wording its people.
Inputs inputsOf(const Moment& post, const std::function<QString(const MomentPerson&)>& nameOf, bool detail,
                QString time, bool expanded);

struct Layout {
  double width = 0;
  double height = 0;
  QRectF avatar;
  Paragraph name;
  QPointF nameAt;
  std::optional<Folded> text;
  QRectF textRect;
  QRectF media;
  QRectF link;
  Paragraph mentions;
  QPointF mentionsAt;
  // The footer of a post.
  QRectF time, audience, remove, more;
  // The status line of a post on its way.
  QRectF ring, status, retry, discard;
  QString statusText;
  QRectF box;
  QRectF heart;
  Paragraph likes;
  QPointF likesAt;
  QRectF divider;
  QList<Paragraph> comments;
  QList<QRectF> commentRows;
};
Layout layout(const Inputs& in, double width);

// The card's height for a width, remembered per post and width for the
// lists that place cards before building them.
double heightFor(const Inputs& in, double width);
// The layout itself, shared with the cards laid out last.
std::shared_ptr<const Layout> cachedLayout(const Inputs& in, double width);

// The card's menu and a comment's, in their order, for the post as shown.
QList<MomentMenuItem<QString>> moreItems(const Moment& post);
QList<MomentMenuItem<QString>> commentItems(const Moment& post, const MomentComment& comment);

// The post without the comment `commentID`, rebuilt through its stored
// form as every record is.
Moment withoutComment(const Moment& post, const QString& commentID);

}  // namespace moment_card
