// The kit owns Qt's text widgets: nothing here is reported.
#include <QLabel>
#include <QToolTip>

void label(QLabel* l) { l->setTextFormat(Qt::RichText); }
void tip(QWidget* w) { w->setToolTip(QString()); }
