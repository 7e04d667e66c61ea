#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_client.h"
#include "channels/channel_info_view.h"
#include "channels/channel_people.h"
#include "channels/channel_records.h"
#include "core/alive_guard.h"
#include "core/owner_bound.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"

class FilePicker;
class QAbstractButton;
class QPlainTextEdit;
class QScrollArea;
class ZkTextField;

// Uploads a cropped face: the bytes, their content type and a file name;
// answers the URL, "" when the service gave none. Throws ChatApiException.
using ChannelFaceUpload = std::function<QCoro::Task<QString>(QByteArray bytes, QString type, QString name)>;

// A new face for a channel: a picture picked through `files` (which
// outlives the pick; none picks nothing), cropped square on a page pushed
// over `context`, then uploaded. The URL, or none when the user gave up at
// any step or the page went. An upload failure reaches the caller.
QCoro::Task<std::optional<QString>> pickChannelFace(QWidget* context, FilePicker* files, ChannelFaceUpload upload);

// One channel's information page for its owner, a subscriber or a visitor
// (see channel_info_view). It keeps its own copy of the channel, replaced
// by each answer, and tells its opener of every change at once.
class ChannelInfoPage : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::shared_ptr<ChannelApi> api;
    ChannelInfo channel;
    std::function<void(ChannelInfo)> onChanged;
    // None: the page offers no share row.
    std::function<QCoro::Task<void>(ChannelInfo)> onShare;
    std::function<void(ChannelSubscriber)> onOpenSubscriber;
    ChannelFaceUpload upload;
    // Where a new face is picked; none picks nothing.
    FilePicker* files = nullptr;
    // The link's QR sheet: the kind label, the link and the title.
    std::function<void(QWidget* context, QString kind, QString link, QString title)> showQr;
    // The thread's shared media; the page takes it.
    QWidget* sharedTabs = nullptr;
  };

  explicit ChannelInfoPage(Inputs in, QWidget* parent = nullptr);
  ~ChannelInfoPage() override;

  const ChannelInfo& channel() const { return channel_; }
  bool busy() const { return busy_; }
  channel_info_view::View view() const;

  // The actions of the rows; each does nothing while another runs.
  QCoro::Task<void> join();
  QCoro::Task<void> mute(bool muted);
  void copyLink();
  // The channel's web link on the service the page's client talks to.
  QString link() const;
  QCoro::Task<void> setForward(bool on);
  QCoro::Task<void> setReact(bool on);
  QCoro::Task<void> editProfile();
  QCoro::Task<void> avatarMenu();
  QCoro::Task<void> setKind();
  QCoro::Task<void> resetInvite();
  QCoro::Task<void> openSubscribers();
  QCoro::Task<void> leave();
  QCoro::Task<void> dismiss();
  QCoro::Task<void> share();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  OwnerBound live() const;
  QCoro::Task<void> refresh();
  // Runs one change of the channel: busy meanwhile, the answer taken and
  // handed on, `done` toasted; a refusal is toasted.
  QCoro::Task<void> run(std::function<QCoro::Task<std::optional<ChannelInfo>>()> action, QString done = {});
  void take(const ChannelInfo& channel);
  void finish(ChannelPageResult result);
  void toast(const QString& text);
  void rebuild();
  QWidget* header(const channel_info_view::View& view);

  Inputs in_;
  ChannelInfo channel_;
  bool busy_ = false;
  bool closed_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* sharedTabs_ = nullptr;
  AliveGuard alive_;
};

// The owner's list of a channel's subscribers, paged, each one's menu to
// see their profile or remove them, and the way to those removed.
class ChannelSubscribersPage : public ZkWidget {
  Q_OBJECT

 public:
  ChannelSubscribersPage(std::shared_ptr<ChannelApi> api, ChannelInfo channel,
                         std::function<void(ChannelSubscriber)> onOpen, std::function<void(qint64)> onCount,
                         QWidget* parent = nullptr);
  ~ChannelSubscribersPage() override;

  const ChannelPeople& people() const { return people_; }
  QString title() const;
  QCoro::Task<void> load(bool again = false);
  QCoro::Task<void> remove(ChannelSubscriber person);
  QCoro::Task<void> openRemoved();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  OwnerBound live() const;
  QCoro::Task<void> menu(ChannelSubscriber person, QRectF anchor);
  void rebuild();

  std::shared_ptr<ChannelApi> api_;
  ChannelInfo channel_;
  std::function<void(ChannelSubscriber)> onOpen_;
  std::function<void(qint64)> onCount_;
  ChannelPeople people_;
  QScrollArea* scroll_ = nullptr;
  AliveGuard alive_;
};

// The people removed from a channel, paged, each of whom may be let back.
class ChannelRemovedPage : public ZkWidget {
  Q_OBJECT

 public:
  ChannelRemovedPage(std::shared_ptr<ChannelApi> api, ChannelInfo channel, QWidget* parent = nullptr);
  ~ChannelRemovedPage() override;

  const ChannelPeople& people() const { return people_; }
  bool answered() const { return answered_; }
  QCoro::Task<void> load(bool again = false);
  QCoro::Task<void> letBack(ChannelSubscriber person);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  OwnerBound live() const;
  void rebuild();

  std::shared_ptr<ChannelApi> api_;
  ChannelInfo channel_;
  ChannelPeople people_{-1};
  bool answered_ = false;
  QScrollArea* scroll_ = nullptr;
  AliveGuard alive_;
};

// A channel's name and about text, edited; answers both trimmed, or
// nothing when cancelled. A blank name is refused in place.
struct ChannelProfile {
  QString about;
  QString name;
};
class ChannelProfileDialog : public ZkRoute {
  Q_OBJECT

 public:
  ChannelProfileDialog(QWidget* context, const QString& name, const QString& about);

  ZkTextField* nameField() const { return name_; }
  QPlainTextEdit* aboutField() const { return about_; }
  QAbstractButton* saveButton() const { return save_; }
  QAbstractButton* cancelButton() const { return cancel_; }

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  void save();

  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  ZkTextField* name_ = nullptr;
  QPlainTextEdit* about_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};

namespace channel_info_page {

// The name shown for a person: the trimmed nickname, else the user ID.
QString shownName(const ChannelSubscriber& person);
// "%s 加入" or "%s 移出" with the date and its year; "" for no time.
QString atLine(const QString& pattern, qint64 atMs);

}  // namespace channel_info_page
