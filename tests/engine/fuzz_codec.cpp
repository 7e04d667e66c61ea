// libFuzzer target: whatever the bytes, decoding answers a value or an
// error without over-reading, and a decoded value survives a second trip.
// (Input bytes themselves need not come back: padding and size markers
// may be written more loosely than the encoder writes them.)
#include <cstdlib>

#include "engine/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto value = engine::standard_codec::decode(bytes)) {
    auto once = engine::standard_codec::encode(*value);
    if (!once) std::abort();  // whatever was read fits the size bytes
    auto back = engine::standard_codec::decode(*once);
    if (!back || engine::standard_codec::encode(*back) != once) std::abort();
  }
  engine::method_codec::decodeMethodCall(bytes);
  engine::method_codec::decodeEnvelope(bytes);
  return 0;
}
