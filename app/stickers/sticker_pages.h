#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"
#include "social/text_entry_dialog.h"
#include "stickers/sticker_api.h"

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;
class SocialApi;
class StickerApi;
class StickerShelf;
class UrlOpener;

// The sticker pages of an account: the store, the sheet of one pack and
// the report of a pack. They work on the account's shelf and never keep a
// copy of it; each holds the shelf while it lives.
namespace sticker_pages {

using Send = std::function<void(const Sticker&)>;

// A failure as the user reads it: the service's own words, else the
// network's.
QString errorText(const std::exception_ptr& error);
// "12 个表情", then the first tag that applies: official, from Telegram, mine.
QString packLine(const StickerPack& pack);
// A store row's second line: the artist when the pack credits one.
QString storeSubtitle(const StickerPack& pack);
// How many preview stickers a store row of `rowWidth` px shows.
int previewCount(double rowWidth);
// The pack sheet's grid columns at `width` px.
int sheetColumns(double width);
// The pack's credit address is opened only when it is a web address: the
// desktop's opener would also run local files and launcher entries.
bool opensCreditUrl(const QString& url);

// The pack sheet's action button.
enum class PackAction { none, edit, remove, add };
// On the shelf, else as the service marked it; false without a pack.
bool installed(const StickerShelf& shelf, const std::optional<StickerPack>& pack);
PackAction actionFor(const std::optional<StickerPack>& pack, bool installed);

}  // namespace sticker_pages

// The store: the service's official and featured packs, each added to or
// removed from the panel in its row, and the ways to own packs.
class StickerStorePage : public ZkWidget {
  Q_OBJECT

 public:
  StickerStorePage(std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                   std::optional<sticker_pages::Send> onSend = std::nullopt, QWidget* parent = nullptr);
  ~StickerStorePage() override;

  const std::optional<QList<StickerPack>>& official() const { return official_; }
  const QList<StickerPack>& featured() const { return featured_; }
  const QString& error() const { return error_; }
  bool inFlight(const QString& packID) const { return inFlight_.contains(packID); }
  bool reloading() const { return reloading_; }

  // The store's lists again; what a pull-down and "重试" run.
  QCoro::Task<void> reload();
  QCoro::Task<void> toggle(StickerPack pack);

  // For tests: the trailing button of a pack's row, the retry button, the
  // shown rows' pack IDs in order.
  QAbstractButton* pill(const QString& packID) const;
  QAbstractButton* retryButton() const;
  QStringList rowIDs() const;

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  void rebuild();
  void restate();
  QWidget* rowOf(const StickerPack& pack);

  std::shared_ptr<StickerShelf> shelf_;
  SocialApi& social_;
  std::optional<sticker_pages::Send> onSend_;
  std::optional<QList<StickerPack>> official_;
  QList<StickerPack> featured_;
  QString error_;
  QSet<QString> inFlight_;
  bool started_ = false;
  bool reloading_ = false;
  double pull_ = 0;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QPointer<QAbstractButton> retry_;
  QList<QPointer<QWidget>> rows_;
};

// What identifies the pack a sheet shows, and whether it may send.
struct StickerPackOpen {
  QString packID;
  QString name;
  std::optional<StickerPack> known;
  std::optional<sticker_pages::Send> onSend;
};

// The sheet of one pack: its stickers, its credit, add or remove, and its
// menu.
class StickerPackSheet : public ZkRoute {
  Q_OBJECT

 public:
  StickerPackSheet(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social, StickerPackOpen open);

  const std::optional<StickerPack>& pack() const { return pack_; }
  const QString& error() const { return error_; }
  bool busy() const { return busy_; }
  // What the header and body show now.
  QString title() const;
  bool showsRing() const;
  bool showsSadFace() const;
  sticker_pages::PackAction action() const;
  QAbstractButton* actionButton() const;
  QAbstractButton* menuButton() const;
  // The grid's sticker cells in order.
  QList<QAbstractButton*> cells() const;

  QCoro::Task<void> toggle();
  QCoro::Task<void> menu();
  QCoro::Task<void> preview(Sticker sticker);
  // Closes the sheet, then pushes the pack's edit page and waits for it.
  QCoro::Task<void> editPack();

 protected:
  void showEvent(QShowEvent*) override;
  void place() override;

 private:
  QCoro::Task<void> load();
  void rebuild();

  QPointer<QWidget> context_;
  std::shared_ptr<StickerShelf> shelf_;
  SocialApi& social_;
  StickerPackOpen open_;
  std::optional<StickerPack> pack_;
  QString error_;
  bool busy_ = false;
  bool started_ = false;
  QWidget* box_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QPointer<QAbstractButton> action_;
  QPointer<QAbstractButton> menu_;
  QList<QPointer<QAbstractButton>> cells_;
};

// Shows the sheet of one pack over `context`; ends when it closes.
QCoro::Task<void> showStickerPack(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                                  StickerPackOpen open);

// Asks for a reason and files the report; toasts the outcome. Never fails.
QCoro::Task<void> reportStickerPack(QWidget* context, StickerApi& api, StickerPack pack);

// The user's own stickers: the packs they made, the packs on their panel
// in their order (dragged by the handles, removed after a question), and
// the ways to the store.
class MyStickersPage : public ZkWidget {
  Q_OBJECT

 public:
  MyStickersPage(std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                 std::optional<sticker_pages::Send> onSend = std::nullopt, QWidget* parent = nullptr);

  const QList<StickerPack>& owned() const { return owned_; }
  // The installed packs' IDs as the list draws them.
  QStringList drawnIDs() const;
  bool showsNoPacks() const;

  // The own packs again: those on the shelf as they are, the others
  // fetched.
  QCoro::Task<void> loadOwned();
  // A drop of the installed pack at `from` at the final position `to`.
  QCoro::Task<void> reorder(int from, int to);
  QCoro::Task<void> remove(StickerPack pack);
  QCoro::Task<void> edit(StickerPack pack);
  QCoro::Task<void> create();

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  QCoro::Task<void> syncThenLoad();
  void rebuild();

  std::shared_ptr<StickerShelf> shelf_;
  SocialApi& social_;
  std::optional<sticker_pages::Send> onSend_;
  QList<StickerPack> owned_;
  bool started_ = false;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> installed_;
};

// Where the owner changes one pack: adds stickers, reorders, re-tags and
// deletes them, renames the pack, copies its link, puts it on the panel or
// deletes it. Every change shows the pack the service returns.
class StickerPackEditPage : public ZkWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxStickers = 120;

  StickerPackEditPage(std::shared_ptr<StickerShelf> shelf, SocialApi& social, StickerPack pack, bool startAdding,
                      QWidget* parent = nullptr);

  const StickerPack& pack() const { return pack_; }
  // The grid's cells: the add tile first, then one per sticker.
  QList<QAbstractButton*> cells() const;

  QCoro::Task<void> add();
  QCoro::Task<void> stickerMenu(Sticker sticker, int index);
  QCoro::Task<void> menu();

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  QCoro::Task<void> reloadPack();
  QCoro::Task<void> rename();
  QCoro::Task<void> deletePack();
  // Runs one service change of the pack and takes its answer; a failure
  // toasts.
  QCoro::Task<void> change(std::function<QCoro::Task<StickerPack>(StickerApi&)> call);
  void took(const StickerPack& pack);
  void rebuild();

  std::shared_ptr<StickerShelf> shelf_;
  SocialApi& social_;
  StickerPack pack_;
  bool startAdding_;
  bool started_ = false;
  bool addAfterFrame_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* bar_ = nullptr;
  QList<QPointer<QAbstractButton>> cells_;
  int builtFor_ = -1;
};

// Asks for a name, makes the pack and opens it for adding; ends when its
// page closes, at once when nothing was made. Never fails.
QCoro::Task<void> createStickerPack(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social);

namespace sticker_pages {
// The one-line name question of a pack: "创建" closes with the trimmed
// text, and Enter too when `enterCloses`. None when cancelled.
QCoro::Task<std::optional<QString>> askPackName(QWidget* context, QString title, QString action, QString text,
                                                bool enterCloses);
}  // namespace sticker_pages

class ZkLabel;
class TimerSource;

// The import of a Telegram sticker set: the service converts it as a job
// the dialog watches every 2 s; it closes with the new pack. A tap beside
// it does not close it; "后台继续" leaves the job to the service.
class StickerImportDialog : public TextEntryDialog {
  Q_OBJECT

 public:
  StickerImportDialog(QWidget* context, std::shared_ptr<StickerShelf> shelf, TimerSource& timers,
                      QString link = QString());
  ~StickerImportDialog() override;

  bool busy() const { return busy_; }
  int seconds() const { return seconds_; }
  const QString& error() const { return error_; }
  // The progress row's text; "" while idle.
  QString progressText() const;
  QAbstractButton* startButton() const { return saveButton(); }
  QAbstractButton* leaveButton() const { return cancelButton(); }

  QCoro::Task<void> start();
  // The field's Enter and "导入" start the import instead of answering.
  void save() override;

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void restate();

  std::shared_ptr<StickerShelf> shelf_;
  TimerSource& timers_;
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
  bool busy_ = false;
  bool started_ = false;
  QString error_;
  int seconds_ = 0;
  qint64 done_ = 0;
  qint64 total_ = 0;
  QWidget* progress_ = nullptr;
  ZkLabel* progressText_ = nullptr;
};

// Shows the import dialog, then the imported pack's sheet without sending;
// ends when both closed. Never fails.
QCoro::Task<void> importTelegramPack(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                                     TimerSource* timers = nullptr);

// Who drew the official packs' artwork, under which licences, and who
// answers for the users' packs.
class StickerCreditsPage : public ZkWidget {
  Q_OBJECT

 public:
  static inline const QString kFluentUrl = QStringLiteral("https://github.com/microsoft/fluentui-emoji");
  static inline const QString kNotoUrl = QStringLiteral("https://googlefonts.github.io/noto-emoji-animation/");

  // The artwork's addresses leave through `urls`, which outlives the page
  // as `endpoints` do; with none they lead nowhere.
  StickerCreditsPage(const Endpoints& endpoints, const UrlOpener* urls, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};
