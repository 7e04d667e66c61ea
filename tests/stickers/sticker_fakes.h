#pragma once

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>

#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "sticker_files.h"
#include "stickers/sticker_api.h"
#include "stickers/sticker_lottie.h"

// Sticker files served by URL through a fake fetch, each request counted,
// into a picture cache of the test's own.
class StickerFiles {
 public:
  StickerFiles() {
    net_image_io::setFolderForTests(dir_.path());
    net_image_io::setMediaRewrite([](const QString& url) { return url; });
    net_image_io::setFetch([this](QString url, int) -> QCoro::Task<net_image_io::FetchReply> {
      ++asked[url];
      const auto it = files.constFind(url);
      if (it == files.constEnd()) co_return net_image_io::FetchReply{404, {}};
      co_return net_image_io::FetchReply{200, *it};
    });
  }
  ~StickerFiles() {
    net_image_io::setFetch({});
    net_image_io::setMediaRewrite({});
    net_image_io::setFolderForTests(QString());
    net_image::clearMemory();
    sticker_lottie::clearCache();
  }

  static inline const QString kPack = QStringLiteral("sp-000000000001");
  // Where the served files live: the build's service.
  const Endpoints endpoints{Endpoints::Config::built()};

  // A sticker whose files are served: `fmt` "tgs", "webp" (still) or
  // "anim" (animated WebP). A thumbnail (a still WebP) with `thumb`.
  Sticker add(const QString& key, const QString& fmt, bool thumb = false, int seed = 1) {
    Sticker s;
    s.id = key;
    s.pack = kPack;
    s.key = QStringLiteral("openim/sticker/") + kPack + u'/' + key;
    s.emoji = QStringLiteral("😀");
    namespace F = localservice::sticker_files;
    if (fmt == u"tgs") {
      s.fmt = QStringLiteral("tgs");
      s.anim = true;
      files[s.url(endpoints)] = F::lottieTgs(seed);
    } else if (fmt == u"anim") {
      s.anim = true;
      files[s.url(endpoints)] = F::animatedWebp(F::sliding(seed, 6, 128), 80);
    } else {
      files[s.url(endpoints)] = F::stillWebp(F::drawn(seed, 256));
    }
    if (thumb) {
      s.thumb = s.key + QStringLiteral("_t");
      files[s.thumbUrl(endpoints)] = F::stillWebp(F::drawn(seed + 100, 128));
    }
    return s;
  }

  QHash<QString, QByteArray> files;
  QHash<QString, int> asked;

 private:
  QTemporaryDir dir_;
};

// The colour at the centre of a box of a painted picture.
inline QColor centreOf(const QImage& image, const QRectF& box) { return image.pixelColor(box.center().toPoint()); }
