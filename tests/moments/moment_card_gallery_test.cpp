// The post cards and the pending cards on the offscreen platform, light and
// dark, with pictures served from memory: each shot is checked by its
// colours where the card must show something and saved under the build
// folder as moment_card_*.png for a person to look at.
#include <memory>

#include <QBuffer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/zk_style.h"
#include "moments/moment_card.h"
#include "moments/moment_media.h"
#include "moments/moment_pending_card.h"
#include "moments/moments_hub.h"
#include "picture_probes.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;
using picture_probes::countNear;

namespace {

// The accent the probes look for in both themes; a theme whose accent moved further from it than a
// probe's tolerance fails the name and chip checks.
const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);
// Fill of the pictures the tests serve. Counting it inside a media rectangle tells a drawn picture
// from a placeholder.
const QColor kTile = QColor(0x43, 0xA0, 0x47);

// Encodes a one-colour image as PNG in memory. The buffer has to be open for writing before
// save(), and it writes straight into the returned array.
QByteArray png(const QColor& colour, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

MomentPerson person(const char* id, const char* name) { return {id, name, {}, false}; }

// Gives n pictures with distinct addresses, so pictures(4) runs from 0.png to 3.png. The stated
// 1200 by 900 matches the size of the PNG the stub fetch in SetUp() returns.
QList<MomentImage> pictures(int n) {
  QList<MomentImage> out;
  for (int i = 0; i < n; ++i) out.append({QStringLiteral("http://pics.test/%1.png").arg(i), 1200, 900});
  return out;
}

// Members are built in declaration order: http, endpoints and session have to stand before the net
// and social that are constructed from them. The hub comes last because SetUp() makes it from all
// of these.
class MomentCardGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare against Chinese labels such as 全文, so the language is fixed here and
    // handed back in TearDown().
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_TRUE(cache.isValid());
    net_image_io::setFolderForTests(cache.path());
    // Answers whatever address is asked with status 200 and the same tile-coloured PNG, so no
    // network is needed. With the fresh cache folder set above, a picture stored by an earlier run
    // cannot stand in for it.
    net_image_io::setFetch([](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
      co_return net_image_io::FetchReply{200, png(kTile, 1200, 900)};
    });
    // The members started from an empty configuration; the address is filled in before the hub is
    // made.
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    MomentsCallbacks home;
    home.me = [] { return std::make_pair(QString(), QStringLiteral("我自己")); };
    hub = std::make_unique<MomentsHub>(home, session, social, net.line);
  }
  void TearDown() override {
    // The hub goes first and the work it left is settled while the stub fetch and the folder are
    // still in place. After that the shared state is put back: fetch, folder, pictures in memory,
    // theme and language, so that the next test does not inherit it.
    hub.reset();
    social_test::settle();
    net_image_io::setFetch({});
    net_image_io::setFolderForTests(QString());
    net_image::clearMemory();
    setDark(false);
    l10n::qvApplyLang(std::nullopt);
  }
  void setDark(bool dark) {
    // The mode is set, the events it causes are run, and then the themes are rebuilt. Callers
    // switch before reading currentTheme() for an expected colour, or they would compare with the
    // old theme.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  // The card on the page's card surface, 400 wide, once its pictures show.
  QImage shoot(QWidget* card, const QString& name) {
    QWidget surface;
    surface.setAutoFillBackground(true);
    QPalette pal = surface.palette();
    // Read from the current theme for each shot, so the surface behind the card follows setDark().
    pal.setColor(QPalette::Window, Zk::card(*app_theme::currentTheme()));
    surface.setPalette(pal);
    // Parented before surface.show(), which then shows the card along with the surface. The card's
    // height follows from the fixed width of 400, and the surface is cut to that height.
    card->setParent(&surface);
    card->setGeometry(0, 0, 400, card->heightForWidth(400));
    surface.resize(400, card->height());
    surface.show();
    test_support::drainEvents();
    // A card without pictures or video has no media widget and skips the wait. Leaving the
    // placeholder state does not prove that a picture was painted; the callers' colour counts do
    // that.
    if (auto* media = card->findChild<MomentMedia*>()) {
      EXPECT_TRUE(test_support::spinUntil(
          [media] {
            for (auto* t : media->tiles())
              if (t->shown() == MomentPicture::Shown::placeholder) return false;
            return true;
          },
          20000));
    }
    const QImage shot = surface.grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/moment_card_%1.png").arg(name)));
    // The surface is a local and would delete its children on return, but the callers own the card
    // through a unique_ptr or on the stack. Without this line the card would be destroyed twice.
    card->setParent(nullptr);
    return shot;
  }
  Moment post() const {
    Moment m;
    m.id = QStringLiteral("p1");
    m.author = person("a", "安娜");
    // Five minutes, 300000 ms, before the real present, so the post's age stays the same whatever
    // day the test runs.
    m.at = QDateTime::currentMSecsSinceEpoch() - 5 * 60 * 1000;
    m.canInteract = true;
    return m;
  }

  QTemporaryDir cache;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
};

TEST_F(MomentCardGallery, PostCards) {
  // Eight lines, two over the six a folded card shows. The first also holds a link ended by a
  // full-width comma.
  const QString longText = QStringLiteral("第一行 https://example.com/page，然后是一段很长的文字。\n") +
                           QStringLiteral("第二行\n第三行\n第四行\n第五行\n第六行\n第七行\n第八行");
  struct Case {
    const char* name;
    std::function<Moment(Moment)> make;
    bool expand;
    bool tiles;  // the media tile's colour shows
  };
  // Nine cases in two themes give eighteen pictures. Each make() fills in the bare post from
  // post(), and the flags say whether to open the text first and whether the tile colour must
  // appear.
  const Case cases[] = {
      {"text_folded", [&](Moment m) { m.text = longText; return m; }, false, false},
      {"text_open", [&](Moment m) { m.text = longText; return m; }, true, false},
      {"pictures_1", [](Moment m) { m.text = QStringLiteral("一张"); m.images = pictures(1); return m; }, false, true},
      {"pictures_4", [](Moment m) { m.images = pictures(4); return m; }, false, true},
      {"pictures_9", [](Moment m) { m.text = QStringLiteral("九宫格"); m.images = pictures(9); return m; }, false, true},
      {"video",
       [](Moment m) {
         // The .png address is answered by the stub fetch, which is why a video is also expected
         // to show the tile colour.
         m.video = MomentVideo{QStringLiteral("http://v.test/a.mp4"), QStringLiteral("http://pics.test/c.png"), 75, 720, 1280};
         return m;
       },
       false, true},
      {"link",
       [](Moment m) {
         m.text = QStringLiteral("看看这个");
         m.link = MomentLink{QStringLiteral("https://example.com/a"), QStringLiteral("一篇文章的标题"), QString(),
                             QStringLiteral("example.com")};
         return m;
       },
       false, false},
      {"likes_comments",
       [](Moment m) {
         m.text = QStringLiteral("周末去爬山");
         m.likes = {person("b", "博文"), person("c", "晨曦"), person("g", "该账号已注销")};
         MomentComment c1{QStringLiteral("c1"), person("b", "博文"), std::nullopt, QStringLiteral("好羡慕！"), 0, false, false};
         // The second comment answers 博文, which the layout has to spell out between the two names;
         // the first one answers nobody.
         MomentComment c2{QStringLiteral("c2"), person("a", "安娜"), person("b", "博文"), QStringLiteral("下次一起"), 0, false, false};
         m.comments = {c1, c2};
         return m;
       },
       false, false},
      {"own_audience_mentions",
       [](Moment m) {
         m.author = person("me", "我自己");
         // The flag is set as well as the author, since the delete control is expected for a post
         // marked as one's own.
         m.mine = true;
         m.text = QStringLiteral("只给几个人看");
         m.visibility = QStringLiteral("include");
         m.mentions = {person("b", "博文"), person("c", "晨曦")};
         return m;
       },
       false, false},
  };
  for (const bool dark : {false, true}) {
    setDark(dark);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto card = std::make_unique<MomentCard>(hub.get(), c.make(post()));
      // Opened before the shot, so that both the picture and the layout read below show the whole
      // text.
      if (c.expand && card->textView()) card->textView()->toggle();
      const QString name = QString::fromUtf8(c.name) + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"));
      const QImage shot = shoot(card.get(), name);
      // Read after shoot(), which sets the width the layout is made for. The card sits at the
      // surface's origin, so layout rectangles can be used on the shot as they are.
      const moment_card::Layout& l = card->cardLayout();
      // The author's name in the accent.
      EXPECT_GT(countNear(shot, QRectF(l.nameAt, QSizeF(80, 20)).toAlignedRect(), kAccent, 50), 10);
      // The three-dot chip in the accent on the field colour.
      EXPECT_GT(countNear(shot, l.more.toAlignedRect(), kAccent, 50), 5);
      // Flat fills are matched within 6, while thin glyphs and icons get 50 because smoothing
      // blends their edges with the background.
      EXPECT_GT(countNear(shot, l.more.toAlignedRect(), Zk::field(*app_theme::currentTheme()), 6), 100);
      if (c.tiles) EXPECT_GT(countNear(shot, l.media.toAlignedRect(), kTile, 12), 500);
      if (QLatin1String(c.name) == QLatin1String("text_folded")) {
        ASSERT_TRUE(l.text);
        EXPECT_EQ(l.text->toggle, QStringLiteral("全文"));
        // The toggle's rectangle is relative to the text, so it is moved by the text's corner: a
        // toggle at (0, 130) in a text starting at (60, 40) is probed at (60, 170).
        EXPECT_GT(countNear(shot, l.text->toggleRect.translated(l.textRect.topLeft()).toAlignedRect(), kAccent, 50), 5);
        EXPECT_EQ(l.text->text.lineCount(), 6);
      }
      if (QLatin1String(c.name) == QLatin1String("text_open")) EXPECT_EQ(l.text->toggle, QStringLiteral("收起"));
      if (QLatin1String(c.name) == QLatin1String("likes_comments")) {
        EXPECT_GT(countNear(shot, l.box.toAlignedRect(), Zk::field(*app_theme::currentTheme()), 6), 2000);
        EXPECT_GT(countNear(shot, l.heart.toAlignedRect(), kAccent, 50), 5);
        // The hairline (translucent in the dark) parts the likes from the comments.
        const QRect divider = l.divider.toAlignedRect();
        // On a divider 300 wide, fewer than 75 pixels may match the field, so a line is really
        // drawn. The tolerance is just 1 because the dark theme's line differs little from what
        // lies under it.
        EXPECT_LT(countNear(shot, divider, Zk::field(*app_theme::currentTheme()), 1), divider.width() / 4);
        // Three pixels lower more than half the width is plain field again, which shows a thin
        // line and not a gap between two boxes.
        EXPECT_GT(countNear(shot, divider.translated(0, 3), Zk::field(*app_theme::currentTheme()), 1), divider.width() / 2);
        EXPECT_EQ(l.comments[1].shown(), QStringLiteral("安娜 回复 博文：下次一起"));
      }
      if (QLatin1String(c.name) == QLatin1String("own_audience_mentions")) {
        EXPECT_FALSE(l.audience.isNull());
        EXPECT_FALSE(l.remove.isNull());
        EXPECT_GT(countNear(shot, l.remove.toAlignedRect(), kAccent, 50), 5);
        EXPECT_EQ(l.mentions.shown(), QStringLiteral("提醒了：博文、晨曦"));
      }
    }
  }
}

TEST_F(MomentCardGallery, PendingCards) {
  for (const bool dark : {false, true}) {
    setDark(dark);
    for (const bool failed : {false, true}) {
      auto entry = std::make_shared<MomentDraft>(systemClock());
      // The four runs cover sending and failed in both themes. The pictures travel as bytes inside
      // the draft and have no address to fetch.
      entry->text = QStringLiteral("刚拍的照片");
      for (int i = 0; i < 3; ++i) {
        PickedFile f;
        f.name = QStringLiteral("p%1.png").arg(i);
        f.bytes = png(kTile, 600, 600);
        entry->pictures << f;
      }
      entry->failed = failed;
      entry->error = failed ? QStringLiteral("上传失败") : QString();
      // Lives on the stack, which works because shoot() takes it off its surface before returning.
      MomentPendingCard card(hub.get(), entry);
      const QString name = QStringLiteral("pending_") + (failed ? QStringLiteral("failed") : QStringLiteral("sending")) +
                           (dark ? QStringLiteral("_dark") : QStringLiteral("_light"));
      const QImage shot = shoot(&card, name);
      const moment_card::Layout& l = card.cardLayout();
      EXPECT_GT(countNear(shot, l.media.toAlignedRect(), kTile, 12), 500) << "the local pictures";
      EXPECT_GT(countNear(shot, QRectF(l.nameAt, QSizeF(60, 20)).toAlignedRect(), kAccent, 50), 10);
      if (failed) {
        EXPECT_GT(countNear(shot, l.status.toAlignedRect(), Zk::danger(), 60), 10) << "the error in red";
        EXPECT_GT(countNear(shot, l.retry.toAlignedRect(), kAccent, 50), 5);
        // A failed post shows the error and a retry control in place of the progress ring; the
        // other branch checks the reverse, with no danger colour in the status.
        EXPECT_TRUE(l.ring.isNull());
      } else {
        EXPECT_EQ(l.statusText, QStringLiteral("发送中…"));
        EXPECT_GT(countNear(shot, l.ring.toAlignedRect(), Zk::sub(*app_theme::currentTheme()), 50), 5);
        EXPECT_EQ(countNear(shot, l.status.toAlignedRect(), Zk::danger(), 40), 0);
      }
    }
  }
}

}  // namespace

// A card copies what it drew last while nothing it shows changes: a new
// post (a like, a comment, a comment reworded to the same size) and a new
// theme draw it again, on screen all along.
TEST_F(MomentCardGallery, ADrawnCardFollowsItsPostAndTheTheme) {
  QWidget surface;
  // The same widget serves all the shots, so a drawing kept from an earlier one would show up. The
  // surface is its parent and deletes it.
  auto* card = new MomentCard(hub.get(), post(), false, {}, QString(), {}, &surface);
  surface.setAutoFillBackground(true);
  auto shot = [&](const Moment& m, const QString& name) {
    QPalette pal = surface.palette();
    pal.setColor(QPalette::Window, Zk::card(*app_theme::currentTheme()));
    surface.setPalette(pal);
    // The post is set before the height is asked for, since likes and comments make the card
    // taller.
    card->setPost(m);
    card->setGeometry(0, 0, 400, card->heightForWidth(400));
    surface.resize(400, card->height());
    surface.show();
    test_support::drainEvents();
    const QImage out = surface.grab().toImage();
    EXPECT_TRUE(out.save(QCoreApplication::applicationDirPath() + QStringLiteral("/moment_card_%1.png").arg(name)));
    return out;
  };
  Moment m = post();
  m.text = QStringLiteral("一段文字 words");
  const QImage before = shot(m, QStringLiteral("redrawn_before"));
  ASSERT_TRUE(card->cardLayout().box.isNull());
  // Kept for the dark shot too: the likes and comments box opens below the text and leaves this
  // rectangle where it was.
  const QRect text = card->cardLayout().textRect.toAlignedRect();
  EXPECT_GT(countNear(before, text, Zk::ink(*app_theme::currentTheme()), 40), 20);

  Moment liked = m;
  liked.liked = true;
  liked.likes << person("b", "Bo");
  liked.comments << MomentComment{QStringLiteral("c1"), person("d", "Di"), std::nullopt, QStringLiteral("很好"), 0, false, false};
  const QImage after = shot(liked, QStringLiteral("redrawn_liked"));
  const QRect box = card->cardLayout().box.toAlignedRect();
  ASSERT_FALSE(box.isEmpty());
  EXPECT_GT(countNear(after, box, Zk::field(*app_theme::currentTheme()), 6), box.width() * box.height() / 3)
      << "the likes and comments box is drawn";

  Moment reworded = liked;
  // Two characters replace two, so the card keeps its size, as asserted below. A redraw triggered
  // by a changed size alone would miss this edit.
  reworded.comments[0].text = QStringLiteral("一般");
  const QImage again = shot(reworded, QStringLiteral("redrawn_reworded"));
  ASSERT_EQ(again.size(), after.size());
  const QRect row = card->cardLayout().commentRows.value(0).toAlignedRect();
  EXPECT_NE(again.copy(row), after.copy(row)) << "the new comment is drawn";

  setDark(true);
  // The post is the same as in the last shot, so the theme is the one thing that can cause new
  // drawing.
  const QImage dark = shot(reworded, QStringLiteral("redrawn_dark"));
  EXPECT_GT(countNear(dark, text, Zk::ink(*app_theme::currentTheme()), 40), 20) << "the text in the dark theme's ink";
  EXPECT_GT(countNear(dark, box, Zk::field(*app_theme::currentTheme()), 6), box.width() * box.height() / 3);
}
