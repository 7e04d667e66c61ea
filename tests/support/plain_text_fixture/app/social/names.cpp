/*
 * Turns a nick into a new label, returned as a plain widget pointer.
 */
#include <QLabel>

// Made without a parent, so the caller must delete it or give it one.
QWidget* name(const QString& nick) { return new QLabel(nick); }
