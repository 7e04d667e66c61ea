/*
 * Routes row content to painters: ForeignByKind searches its list front to back and the first
 * match wins, with the fallback drawing kinds that no added painter claims.
 */
#include "kit/foreign_bubbles.h"

RowHit ForeignBubbles::hit(const Args& args, const QRectF& rect, QPointF pos) const {
  if (!rect.contains(pos)) return {RowHit::box, {}, -1};
  const int tile = tileAt(args, rect, pos);
  if (args.kind == Kind::album && tile >= 0) return {RowHit::tile, {}, tile};
  return {RowHit::open, {}, -1};
}

// Only the painter's address is kept, so it must outlive this object.
void ForeignByKind::add(ForeignBubbles& painter, QList<Kind> kinds) { painters_.prepend({&painter, std::move(kinds)}); }

ForeignBubbles& ForeignByKind::of(Kind kind) const {
  for (const auto& [painter, kinds] : painters_) {
    if (kinds.contains(kind)) return *painter;
  }
  return fallback_;
}

// The fallback is not asked, so a card that no added painter recognises yields nullopt.
std::optional<ForeignBubbles::Kind> ForeignByKind::cardKind(const TextMessage& message) const {
  for (const auto& entry : painters_) {
    if (const auto kind = entry.first->cardKind(message)) return kind;
  }
  return std::nullopt;
}

bool ForeignByKind::replay(const QString& messageID) {
  for (const auto& entry : painters_) {
    if (entry.first->replay(messageID)) return true;
  }
  return false;
}

// Reaches the fallback and the painters added so far, so add them first.
void ForeignByKind::setChanged(Changed changed) {
  fallback_.setChanged(changed);
  for (const auto& entry : painters_) entry.first->setChanged(changed);
}
