// Longer names that hold the refused ones are someone else's.
void good(ZkLabel* label, QTextEdit* edit, QWidget* w) {
  edit->setAcceptRichText(false);
  ZkStaticText text;
  zk_tip::set(w, QStringLiteral("QLabels_are_fine"));
  label->setRichText(ZkRichText().text(QStringLiteral("x")));
}
