#pragma once

#include <optional>
#include <vector>

#include <QString>

// The modules of the QR code the cards draw: error correction level H, so
// the icon laid over its centre still leaves it readable.
namespace qr_matrix {

struct QrModules {
  int size = 0;  // modules per side, no quiet zone
  std::vector<bool> dark;

  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
  // Inside one of the three 7 x 7 finder patterns.
  bool finder(int x, int y) const;
};

// None when the text does not fit a QR code.
std::optional<QrModules> encode(const QString& text);

}  // namespace qr_matrix
