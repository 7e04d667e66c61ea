// Sets the peer text as the widget's tooltip, then shows it at once without waiting for a hover;
// empty text hides a showing tip.
void tips(QWidget* w, const QString& peer) {
  w->setToolTip(peer);
  QToolTip::showText({}, peer, w);
}
