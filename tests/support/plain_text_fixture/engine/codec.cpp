// Gives Qt's rich text format as a plain number, the enum value cast to int.
int format() { return int(Qt::RichText); }
