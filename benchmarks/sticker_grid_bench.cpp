// Animated stickers on the offscreen platform, their files served by a fake
// fetch: a sticker grid of 500 animated stickers (250 Lottie, 250 animated
// WebP) at 420 x 300 scrolled top to bottom in 16-px steps with the pointer
// over a cell along the way, and a chat of 300 animated sticker bubbles
// scrolled the same way. Prints the UI thread's frame times (the move plus
// the paint of ready frames; decoding and rendering run on workers), the
// resident memory over the idle panel, and for the chat the most
// animations running against the rows on screen. Built with the
// benchmarks, never run by the tests.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include "../tests/stickers/sticker_fakes.h"
#include "conversation/message_list.h"
#include "conversation/sticker_bubbles.h"
#include "core/chat_api.h"
#include "core/local_store.h"
#include "kit/app_theme.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_view.h"

namespace {

using json_read::Json;

class OfflineApi : public StickerApi {
 public:
  using StickerApi::StickerApi;

 protected:
  QCoro::Task<Json> call(QString, Json, std::chrono::milliseconds) override {
    throw ChatApiException(QStringLiteral("offline"));
    co_return Json();
  }
};

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void report(const char* name, const std::vector<double>& frames) {
  const double worst = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  const long over = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; });
  std::printf("%-6s frames %5zu  median %6.2f ms  p99 %6.2f ms  worst %6.2f ms  over 16 ms %ld\n", name, frames.size(),
              percentile(frames, 0.5), percentile(frames, 0.99), worst, over);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] > 16) std::printf("%-6s   frame %zu: %.2f ms\n", name, i, frames[i]);
  }
}

// What the event loop does between two frames: workers' results land.
void between() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 4);
}

template <typename Move>
double frame(QWidget& w, QImage& canvas, Move move) {
  QElapsedTimer t;
  t.start();
  move();
  {
    QPainter p(&canvas);
    w.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app_theme::rebuildThemes();
  QTemporaryDir dir;
  LocalStore::openAt(dir.path());
  StickerFiles files;
  QList<Sticker> stickers;
  for (int i = 0; i < 500; ++i) {
    stickers << files.add(QStringLiteral("s%1").arg(i), i % 2 ? QStringLiteral("tgs") : QStringLiteral("anim"), true,
                          i);
  }
  Json list = Json::array();
  for (const Sticker& s : stickers) list.push_back(s.toJson());
  const Json record{{"ver", 1},
                    {"packs", Json::array({Json{{"id", StickerFiles::kPack.toStdString()}, {"ver", 1}, {"stickers", list}}})}};
  LocalStore::setString(QStringLiteral("pavlor.stickers.b"), json_read::dumpQ(record));
  StickerShelf shelf(Session{QStringLiteral("b"), QStringLiteral("t")}, systemClock(),
                     [](const Session& s, ScopeToken scope) { return std::make_unique<OfflineApi>(s, scope); });
  (void)shelf.load();
  while (!shelf.ready()) between();

  {
    StickerGrid grid(&shelf, std::nullopt, {}, {}, {});
    grid.resize(420, 300);
    grid.show();
    QImage canvas(420, 300, QImage::Format_ARGB32_Premultiplied);
    // The idle panel: its first screen of thumbnails loaded.
    for (int i = 0; i < 200; ++i) {
      between();
      frame(grid, canvas, [] {});
    }
    QThreadPool::globalInstance()->waitForDone();
    const long idleKb = residentKb();
    long peakKb = idleKb;
    std::vector<double> frames;
    const auto m = grid.metrics();
    int step = 0;
    while (grid.scrollOffset() < grid.maxScroll() || step == 0) {
      const double at = std::min(grid.maxScroll(), step * 16.0);
      frames.push_back(frame(grid, canvas, [&] {
        grid.scrollTo(at);
        // The pointer rests over the second cell of the row at mid-height
        // every 10 steps, so a cell plays now and then.
        if (step % 10 == 0) {
          const auto& s = grid.sections().first();
          const int index = std::min<int>(static_cast<int>(s.stickers.size()) - 1,
                                          static_cast<int>((at + 120 - sticker_grid::kHeader) / m.cell) * m.columns + 1);
          grid.hoverCell(StickerGrid::cellKey(s, s.stickers[std::max(0, index)]));
        }
      }));
      between();
      peakKb = std::max(peakKb, residentKb());
      if (at >= grid.maxScroll()) break;
      ++step;
    }
    report("grid", frames);
    std::printf("grid   resident: idle %ld MB, peak %ld MB, growth %ld MB; compositions cached %lld\n", idleKb / 1024,
                peakKb / 1024, (peakKb - idleKb) / 1024, static_cast<long long>(sticker_lottie::cachedUrls().size()));
  }

  {
    StickerBubbles bubbles;
    bubbles.setWindowWidth(460);
    MessageList chat;
    chat.setForeign(&bubbles);
    chat.resize(460, 720);
    chat.show();
    QList<TextMessage> rows;
    for (int i = 0; i < 300; ++i) {
      TextMessage m;
      m.id = QStringLiteral("m%1").arg(i);
      m.sendID = i % 2 ? QStringLiteral("me") : QStringLiteral("ann");
      m.recvID = i % 2 ? QStringLiteral("ann") : QStringLiteral("me");
      m.seq = i + 1;
      m.sendTime = 1'700'000'000'000 + i * 60'000LL;
      m.card = stickers[i].toCard();
      m.text = stickers[i].fallback();
      rows << m;
    }
    ConversationInputs in;
    in.myID = QStringLiteral("me");
    in.messages = rows;
    in.clock = [](qint64 ms) { return QString::number(ms % 86'400'000 / 3'600'000) + QStringLiteral(":00"); };
    QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    frames.push_back(frame(chat, canvas, [&] { chat.setRows(in, rows, {}); }));
    int worstExcess = -100;
    for (int guard = 0; guard < 20'000; ++guard) {
      const QList<MessageList::Box> boxes = chat.placedBoxes();
      if (!boxes.isEmpty() && boxes.first().id == rows.first().id && boxes.first().top >= -0.5) break;
      frames.push_back(frame(chat, canvas, [&] { chat.scrollBy(16); }));
      between();
      int onScreen = 0;
      for (const MessageList::Box& b : chat.placedBoxes()) onScreen += b.top + b.height > 0 && b.top < 720 ? 1 : 0;
      worstExcess = std::max(worstExcess, bubbles.playing() - onScreen);
    }
    report("chat", frames);
    std::printf("chat   running animations over rows on screen, at most: %+d\n", worstExcess);
  }
  return 0;
}
