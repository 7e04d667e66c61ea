/* Keeps a row's title as static text, whose layout Qt can reuse between paints. */
struct Row {
  QStaticText title;
};
