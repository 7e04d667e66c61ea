#include "social/qr_matrix.h"

#include <exception>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace qr_matrix {

bool QrModules::finder(int x, int y) const {
  const bool left = x < 7, top = y < 7;
  const bool right = x >= size - 7, bottom = y >= size - 7;
  return (left && top) || (right && top) || (left && bottom);
}

std::optional<QrModules> encode(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  try {
    // Level 8 of the writer's 0-8 scale is H. No margin: the painter keeps
    // its own quiet zone, and size 0 asks for one pixel per module.
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                        .setEccLevel(8)
                                        .setMargin(0)
                                        .setEncoding(ZXing::CharacterSet::UTF8)
                                        .encode(text.toStdWString(), 0, 0);
    if (matrix.width() <= 0 || matrix.width() != matrix.height()) return std::nullopt;
    QrModules m;
    m.size = matrix.width();
    m.dark.resize(static_cast<size_t>(m.size) * m.size);
    for (int y = 0; y < m.size; ++y) {
      for (int x = 0; x < m.size; ++x) m.dark[static_cast<size_t>(y) * m.size + x] = matrix.get(x, y);
    }
    return m;
  } catch (const std::exception&) {
    // Too long for the largest version.
    return std::nullopt;
  }
}

}  // namespace qr_matrix
