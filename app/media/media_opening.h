#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "core/text_message.h"

// What opening a message's media hands the viewer or the file page.
struct MediaOpening {
  bool file = false;  // the file page, else the viewer
  QList<TextMessage> items;
  int start = 0;
  bool forwardForbidden = false;
  bool channel = false;
  QString url, name, sender, when, text;
  qint64 size = 0;
  // The viewer's: senders' names and time labels, and the actions on the
  // item shown (absent: the button is off). The window closes the viewer
  // before it runs an action.
  std::function<QString(const QString& userID)> nameOf;
  std::function<QString(qint64 ms)> timeOf;
  std::function<void(const TextMessage&)> forward;
  std::function<void(const TextMessage&)> reply;
};
