// The message list over a 10,000-message chat of mixed kinds (texts short
// and long, quotes, photos, albums, voice notes, files, service lines,
// reactions) at 460 x 720 on the offscreen platform: the cost of a bubble's
// first layout, every frame of a scroll from the newest message to the
// oldest by wheel and by dragging the scroll bar (layout plus paint), and
// the resident memory before and after. Prints medians, the 99th
// percentile and the worst; built with the benchmarks, never run by tests.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "conversation/message_list.h"
#include "kit/app_theme.h"

namespace {

constexpr int kRows = 10'000;

QList<TextMessage> makeRows() {
  const QStringList texts{
      QString::fromUtf8("你好！明天下午三点开会，记得带上电脑 💻"),
      QStringLiteral("Look at https://pavlor.example/docs/start?x=1 before the call, it has the new plan."),
      QString::fromUtf8("ok 👍"),
      QString::fromUtf8("今天的会议纪要已经发到群里了，大家有空看一下，有问题随时提出来。第二点是关于下周的出差安排，"
                        "请各位在周五之前把行程发给我，酒店已经订好了，机票还需要确认。"),
      QStringLiteral("short"),
  };
  QList<TextMessage> out;
  for (int i = 0; i < kRows; ++i) {
    TextMessage m;
    m.id = QStringLiteral("m%1").arg(i);
    m.sendID = i % 3 == 0 ? QStringLiteral("me") : (i % 3 == 1 ? QStringLiteral("ann") : QStringLiteral("bob"));
    m.groupID = QStringLiteral("g");
    m.seq = i + 1;
    // A few hours apart now and then, so date chips appear.
    m.sendTime = 1'700'000'000'000 + i * 90'000LL + (i / 200) * 86'400'000LL;
    m.text = texts[i % texts.size()];
    switch (i % 17) {
      case 3:
        m.mediaKind = QStringLiteral("voice");
        m.mediaURL = QStringLiteral("http://127.0.0.1:1/v.m4a");
        m.mediaSeconds = 12;
        m.text.clear();
        break;
      case 5:
      case 6:
      case 7:
        m.mediaKind = QStringLiteral("image");
        m.mediaURL = QStringLiteral("http://127.0.0.1:1/p%1.jpg").arg(i);
        m.mediaWidth = 1200;
        m.mediaHeight = 900;
        m.text.clear();
        if (i % 34 < 17) {  // every other run of three is an album
          m.mediaAlbumID = QStringLiteral("al%1").arg(i / 17);
          m.mediaAlbumIndex = i % 17 - 5;
          m.mediaAlbumCount = 3;
        }
        break;
      case 9:
        m.mediaKind = QStringLiteral("file");
        m.mediaURL = QStringLiteral("http://127.0.0.1:1/f.pdf");
        m.mediaName = QStringLiteral("quarterly-report-%1.pdf").arg(i);
        m.mediaSize = 123'456;
        m.text.clear();
        break;
      case 11:
        m.serviceKind = QStringLiteral("notice");
        m.text = QString::fromUtf8("Ann 修改了群名称");
        break;
      case 13:
        m.quoteMsgID = QStringLiteral("m%1").arg(i - 1);
        m.quoteName = QStringLiteral("Ann");
        m.quoteText = texts[(i + 1) % texts.size()];
        break;
      case 15: {
        // A reaction on the message before.
        m.serviceKind = QStringLiteral("react");
        m.text = QStringLiteral(R"({"target":"m%1","emoji":"👍"})").arg(i - 1);
        break;
      }
      default:
        break;
    }
    out << m;
  }
  return out;
}

ConversationInputs inputs(const QList<TextMessage>& rows) {
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.isGroup = true;
  in.messages = rows;
  in.faces = {{QStringLiteral("ann"), Face{QStringLiteral("Ann"), {}}}, {QStringLiteral("bob"), Face{QStringLiteral("Bob"), {}}}};
  in.senderLabel = [](const QString& id) { return id == QLatin1String("me") ? QStringLiteral("我") : id; };
  in.clock = [](qint64 ms) { return QString::number(ms % 86'400'000 / 3'600'000) + QStringLiteral(":00"); };
  return in;
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Figures {
  std::vector<double> frames;    // ms, layout plus paint
  std::vector<double> perBubble;  // ms per first layout, frames that laid rows out
  std::vector<int> layouts;       // rows laid out in each frame
  int laidOut = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

void report(const char* name, const Figures& f) {
  const double worst = f.frames.empty() ? 0 : *std::max_element(f.frames.begin(), f.frames.end());
  const long over = std::count_if(f.frames.begin(), f.frames.end(), [](double ms) { return ms > 16; });
  std::printf("%-6s frames %6zu  median %6.2f ms  p99 %6.2f ms  worst %6.2f ms  over 16 ms %ld\n", name,
              f.frames.size(), percentile(f.frames, 0.5), percentile(f.frames, 0.99), worst, over);
  for (size_t i = 1; i < f.frames.size(); ++i) {
    if (f.frames[i] > 16) std::printf("%-6s   frame %zu: %.2f ms, %d rows laid out\n", name, i, f.frames[i], f.layouts[i]);
  }
  std::printf("%-6s first layout (with its paint) per bubble over %d bubbles: median %.3f ms  p99 %.3f ms\n", name,
              f.laidOut, percentile(f.perBubble, 0.5), percentile(f.perBubble, 0.99));
}

// One frame: the move, then the paint the move calls for, as the event
// loop would run them.
template <typename Move>
void frame(MessageList& list, QImage& canvas, Figures& f, Move move) {
  list.resetLayoutCount();
  QElapsedTimer t;
  t.start();
  move();
  {
    QPainter p(&canvas);
    list.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  f.frames.push_back(ms);
  f.layouts.push_back(list.layoutCount());
  if (list.layoutCount() > 0) {
    f.perBubble.push_back(ms / list.layoutCount());
    f.laidOut += list.layoutCount();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app_theme::rebuildThemes();
  const QList<TextMessage> rows = makeRows();
  QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);

  for (const char* how : {"wheel", "drag"}) {
    MessageList list;
    list.resize(460, 720);
    list.show();
    const bool wheel = std::string(how) == "wheel";
    Figures f;
    frame(list, canvas, f, [&] { list.setRows(inputs(rows), rows, {}); });
    std::printf("%-6s first frame of the chat %.2f ms, %d rows laid out\n", how, f.frames.front(), f.laidOut);
    const long startKb = residentKb();
    long peakKb = startKb;
    // Until the oldest row's top stands at the view's top.
    const auto atOldest = [&list] {
      const QList<MessageList::Box> boxes = list.placedBoxes();
      return !boxes.isEmpty() && boxes.first().id == list.rows().first().id && boxes.first().top >= -0.5;
    };
    int guard = 0;
    while (!atOldest() && ++guard < 100'000) {
      frame(list, canvas, f, [&] {
        if (wheel) {
          // A trackpad's steady stroke: 120 logical pixels a frame.
          QWheelEvent e(QPointF(200, 300), QPointF(200, 300), QPoint(0, 120), QPoint(0, 0), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
          QApplication::sendEvent(list.viewport(), &e);
        } else {
          // The scroll bar's thumb dragged up by half a viewport a frame.
          QScrollBar* bar = list.verticalScrollBar();
          bar->setValue(std::max(0, bar->value() - list.viewport()->height() / 2));
        }
      });
      if (guard % 500 == 0) peakKb = std::max(peakKb, residentKb());
    }
    const long endKb = residentKb();
    report(how, f);
    std::printf("%-6s reached the oldest row: %s; resident memory %ld KB at the start, peak %ld KB, %ld KB at the "
                "end (+%ld KB)\n\n",
                how, atOldest() ? "yes" : "no",
                startKb, std::max(peakKb, endKb), endKb, endKb - startKb);
  }
  return 0;
}
