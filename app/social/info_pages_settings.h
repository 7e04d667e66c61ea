#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_settings.h"
#include "social/group_pages_rules.h"

class ZkGroup;

// A group's policies as its staff choose them. The page stores nothing:
// each choice shows at once and starts its own call of the caller's saver,
// which reports a failure itself; a second choice never waits for the
// first one's save.
class PermissionSettings : public SettingsPageBase {
  Q_OBJECT

 public:
  using TextSaver = std::function<QCoro::Task<void>(QString)>;
  using FlagSaver = std::function<QCoro::Task<void>(bool)>;
  using NumberSaver = std::function<QCoro::Task<void>(qint64)>;
  struct Inputs {
    QString invitePolicy = QStringLiteral("admin");
    QString memberPrivacy = QStringLiteral("open");
    // None hides the switch.
    std::optional<bool> history;
    // May ask first; answers the value in force, none when not known.
    std::function<QCoro::Task<std::optional<bool>>(bool)> onHistory;
    bool allowReactions = true;
    bool allowEdits = true;
    bool isOwner = false;
    QString kickPolicy = QStringLiteral("owner");
    QString mutePolicy = QStringLiteral("admin");
    QString clearPolicy = QStringLiteral("owner");
    TextSaver onInvitePolicy, onPrivacy, onKick, onMute, onClear;
    FlagSaver onReactions, onEdits;
    qint64 seenTop = 10;
    qint64 seenCap = 100;
    NumberSaver onSeenTop, onSeenCap;
  };
  explicit PermissionSettings(Inputs in, QWidget* parent = nullptr);

  // The choice shown for each setting, as the page holds it.
  QString invite() const { return invite_; }
  QString privacy() const { return privacy_; }
  std::optional<bool> history() const { return history_; }
  bool historyBusy() const { return historyBusy_; }
  bool reactions() const { return reactions_; }
  bool edits() const { return edits_; }
  // The titles of the cards shown, in order ("" for the switches' card).
  QStringList groupTitles() const;

 protected:
  void rebuild() override;

 private:
  // One card of choices with `shown` selected; a row hands its value to
  // `pick`.
  ZkGroup* choices(const QString& title, const QList<info_pages::SettingChoice>& rows, const QString& shown,
                   std::function<void(QString)> pick);
  void choose(QString& field, const QString& value, const TextSaver& save);
  void chooseNumber(QString& field, const QString& value, const NumberSaver& save);
  static QCoro::Task<void> setHistory(QPointer<PermissionSettings> self, bool value);

  Inputs in_;
  QString invite_, privacy_, kick_, mute_, clear_;
  bool reactions_, edits_;
  std::optional<bool> history_;
  QString seenTop_, seenCap_;
  bool historyBusy_ = false;
  QStringList titles_;
};

// How long a chat's messages stay before this client clears them. The
// opener decides who may change it and saves the choice; the page shows a
// new choice at once and catches nothing of the save.
class AutoDeletePage : public SettingsPageBase {
  Q_OBJECT

 public:
  struct Inputs {
    int days = 0;
    bool canEdit = false;
    std::function<QCoro::Task<void>(int)> onPick;
    // None hides the row that clears the whole history.
    std::function<QCoro::Task<void>()> onClear;
    std::optional<QString> note;
  };
  explicit AutoDeletePage(Inputs in, QWidget* parent = nullptr);

  int days() const { return days_; }
  // The periods listed, in order.
  QList<int> listed() const;
  QString noteShown() const;
  void pick(int days);
  // Clears the whole history after the two questions.
  void clear();

 protected:
  void rebuild() override;

 private:
  static QCoro::Task<void> runClear(QPointer<AutoDeletePage> self);
  Inputs in_;
  int days_;
};
