#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "channels/channel_records.h"
#include "kit/zk_style_views.h"

class QAbstractButton;
class QScrollArea;
class ZkTextField;

// The channels the user owns or follows, searched as typed. It calls no
// service: it shows what it is given and hands the tapped channel back, to
// `onOpen` when given, else as the result it closes with.
class ChannelListPage : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QList<ChannelInfo> channels;
    std::function<void(const ChannelInfo&)> onOpen;
    // Run by the page's back button, which shows only with it.
    std::function<void()> onClose;
    std::function<void()> onCreate;
  };
  explicit ChannelListPage(Inputs in, QWidget* parent = nullptr);

  void setChannels(QList<ChannelInfo> channels);
  void setQuery(const QString& text);
  void pick(const ChannelInfo& channel);

  ZkTextField* searchField() const { return search_; }
  bool searchShown() const;
  QAbstractButton* addButton() const { return add_; }
  // The channels listed, in their order.
  const QList<ChannelInfo>& listed() const { return listed_; }
  // The centred text showing, or "".
  QString centredText() const { return centred_; }
  bool hasBack() const { return bool(in_.onClose); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();

  Inputs in_;
  QList<ChannelInfo> listed_;
  QString centred_;
  QWidget* searchRow_ = nullptr;
  ZkTextField* search_ = nullptr;
  QAbstractButton* add_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};
