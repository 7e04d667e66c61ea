// Peer text is never markup: every view that shows a peer's name or words,
// fed words that Qt would read as markup, shows them as written and loads
// nothing they name.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPaintEngine>
#include <QPainter>
#include <QTextDocument>
#include <QTextItem>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "conversation/in_app_banner.h"
#include "core/read_times.h"
#include "home/views/chat_list.h"
#include "home/views/forward_picker.h"
#include "home/views/message_menu_views.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "social/readers_dialog.h"
#include "social/report_dialog.h"
#include "stepped_driver.h"
#include "test_support.h"
#include "home/session/home_window.h"
#include "threads/thread.h"

namespace {

// What rich text asks for. Qt reads a picture's file itself and asks the
// default provider only for one it cannot open, so the first words each
// view is fed name a missing file: a view that takes them for markup shows
// here, before it is handed the words that would read /dev/zero for ever.
class ResourceWatch {
 public:
  ResourceWatch() {
    QTextDocument::setDefaultResourceProvider([this](const QUrl& url) {
      asked << url.toString();
      return QVariant(QByteArray());
    });
  }
  ~ResourceWatch() { QTextDocument::setDefaultResourceProvider({}); }
  QStringList asked;
};

// A paint device that keeps the text painted on it, as painted: a label
// that read `<b>x</b>` as markup paints "x".
class PaintedText : public QPaintDevice {
 public:
  explicit PaintedText(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const QStringList& texts() const { return engine_.texts; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmNumColors:
        return INT_MAX;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  class Engine : public QPaintEngine {
   public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return QPaintEngine::User; }
    QStringList texts;
  };
  QSize size_;
  mutable Engine engine_;
};

QStringList paintedTexts(QWidget* view) {
  PaintedText device(view->size());
  view->render(&device);
  return device.texts();
}

template <typename T>
std::shared_ptr<bool> start(QCoro::Task<T> task) {
  auto done = std::make_shared<bool>(false);
  [](QCoro::Task<T> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
    co_await std::move(t);
    *d = true;
  }(std::move(task), done);
  return done;
}

// A view on screen with a peer's words in it.
struct Shown {
  QWidget* view = nullptr;  // what is painted and searched for labels
  std::function<void()> close;
};

class PeerText : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    SteppedDriver::instance();
    window = std::make_unique<QWidget>();
    root = std::make_unique<QvThemeRoot>(window.get());
    window->resize(480, 720);
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    root.reset();
    window.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  // Lets an overlay's opening or closing run to its end.
  void settle() {
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    test_support::drainEvents();
  }
  // Closes the overlay route holding `inside` and waits for its task.
  std::function<void()> closer(QWidget* inside, std::shared_ptr<bool> done) {
    return [this, inside, done] {
      zk_style::closeRoute(inside);
      settle();
      EXPECT_TRUE(test_support::spinUntil([&] { return *done; }, 5000));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<QvThemeRoot> root;
};

TEST_F(PeerText, EveryViewShowsAPeersWordsAsWrittenAndLoadsNothing) {
  struct View {
    const char* name;
    // False where the words show only as an avatar's initial.
    bool showsWords;
    std::function<Shown(const QString& words)> open;
    // True where a line too long for its room ends in "…".
    bool cutsLong = false;
  };
  const std::vector<View> views = {
      {"readers dialog", true,
       [&](const QString& words) {
         SeenReader reader{QStringLiteral("u1"), words, QString(), 1'700'000'000'000};
         auto done = start(readers_dialog::showReadersDialog(window.get(), {reader}, 0));
         settle();
         const QList<ZkRoute*> routes = window->findChildren<ZkRoute*>();
         ZkRoute* route = routes.isEmpty() ? nullptr : routes.last();
         return Shown{route, route ? closer(route, done) : std::function<void()>()};
       },
       true},
      {"message menu", false,
       [&](const QString& words) {
         MessageMenuContent content;
         content.entries << HomeMenuEntry{QStringLiteral("copy"), QStringLiteral("复制"), QStringLiteral("copy")};
         content.readers = QList<SeenReader>{SeenReader{QStringLiteral("u1"), words, QString(), 0}};
         content.readersAfter = QStringLiteral("copy");
         auto* menu = new QWidget(window.get());
         auto* column = new QVBoxLayout(menu);
         for (QWidget* item : message_menu_views::menuItems(content)) column->addWidget(item);
         menu->resize(320, 400);
         menu->show();
         settle();
         return Shown{menu, [menu] { delete menu; }};
       }},
      {"chat row", true,
       [&](const QString& words) {
         auto* list = new ChatListView(window.get());
         ChatListView::Inputs in;
         ChatRow row;
         row.key = QStringLiteral("u:u1");
         row.title = words;
         row.preview = words;
         in.rows << row;
         list->setInputs(in);
         list->resize(480, 200);
         list->show();
         settle();
         const ChatListView::Shown laidOut = list->shown(0);
         EXPECT_EQ(laidOut.title, words);
         EXPECT_EQ(laidOut.line, words);
         return Shown{list, [list] { delete list; }};
       }},
      {"in-app banner", true,
       [&](const QString& words) {
         auto* banner = new InAppBanner(words, words, words, QString(), {}, {}, window.get());
         banner->resize(440, 72);
         banner->show();
         settle();
         return Shown{banner, [banner] { delete banner; }};
       }},
      {"forward picker", true,
       [&](const QString& words) {
         ForwardPick pick;
         Thread chat(QStringLiteral("u1"), false, words);
         chat.sortTime = 1;
         pick.targets << chat;
         pick.subject = words;
         pick.max = 1;
         auto* picker = new ForwardPicker(pick, false, window.get());
         picker->resize(480, 720);
         picker->show();
         picker->toggle(0);
         settle();
         EXPECT_TRUE(picker->summaryShown().contains(words)) << picker->summaryShown().toStdString();
         return Shown{picker, [picker] { delete picker; }};
       }},
      {"report dialog", true,
       [&](const QString& words) {
         auto done = start(ReportDialog::ask(window.get(), words));
         settle();
         const QList<ReportDialog*> dialogs = window->findChildren<ReportDialog*>();
         ReportDialog* dialog = dialogs.isEmpty() ? nullptr : dialogs.last();
         return Shown{dialog, dialog ? closer(dialog, done) : std::function<void()>()};
       }},
  };
  const QStringList words = {
      QStringLiteral("<img src=\"/nonexistent/peer-face.png\">"),
      QStringLiteral("<img src=\"/dev/zero\">"),
      QStringLiteral("<b>x</b>"),
      QStringLiteral("&lt;"),
  };

  ResourceWatch watch;
  for (const View& v : views) {
    for (const QString& w : words) {
      SCOPED_TRACE(std::string(v.name) + " fed " + w.toStdString());
      watch.asked.clear();
      const Shown shown = v.open(w);
      ASSERT_TRUE(shown.view);
      bool markup = !watch.asked.isEmpty();
      QList<QLabel*> labels = shown.view->findChildren<QLabel*>();
      if (auto* self = qobject_cast<QLabel*>(shown.view)) labels << self;
      for (QLabel* label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        markup = markup || label->textFormat() != Qt::PlainText;
      }
      EXPECT_TRUE(watch.asked.isEmpty()) << watch.asked.first().toStdString();
      if (v.showsWords) {
        const QStringList painted = paintedTexts(shown.view);
        const bool cut = v.cutsLong && std::any_of(painted.begin(), painted.end(), [&](const QString& p) {
          return p.size() > 1 && p.endsWith(QStringLiteral("…")) && w.startsWith(p.chopped(1));
        });
        EXPECT_TRUE(painted.contains(w) || cut) << painted.join(QStringLiteral(" | ")).toStdString();
      }
      if (shown.close) shown.close();
      test_support::drainEvents();
      // A view that read the missing picture's words as markup would read
      // /dev/zero until memory runs out.
      if (markup) break;
    }
  }
}

}  // namespace
