#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include "core/notifier.h"
#include "core/saved_accounts.h"
#include "kit/zk_style_views.h"

class Header;
class QScrollArea;
class QVBoxLayout;
class ZkIdPill;

namespace settings_tab {

// The privacy row's subtitle: who may find me, and how friend requests
// are taken.
QString privacyLine(const QString& addPolicy, bool searchable);
// An unread count as a badge shows it.
QString badgeText(int unread);
// A language in its own words.
QString langOwnName(int lang);

}  // namespace settings_tab

// One remembered account in the switch list: its avatar, title, address
// and unread badge. The whole row is the target.
class SettingsAccountRow : public ZkWidget {
  Q_OBJECT

 public:
  SettingsAccountRow(SavedAccount account, int unread, std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  int unread() const { return unread_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  SavedAccount account_;
  int unread_;
  std::function<void()> onTap_;
  ZkWidget* avatar_;
};

// A plain row of the settings list: an optional icon and a text, centred
// or after the icon; the whole row is the target.
class SettingsPlainRow : public ZkWidget {
  Q_OBJECT

 public:
  enum class Kind { addAccount, logout };
  SettingsPlainRow(Kind kind, std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QString text() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  Kind kind_;
  std::function<void()> onTap_;
};

// The settings tab: the profile card, the accounts to switch to, the
// rows that open the settings sections, and log-out. It keeps nothing of
// its own: every build hands it the account's values and one callback
// per action, and a row whose callback is empty is left out.
class SettingsTab : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QString name;
    QString signature;
    QString userID;
    QString customID;
    QString email;
    bool searchable = true;
    QString addPolicy;
    int blacklistCount = 0;
    QString face;
    QString devicesLine;
    QString downloadsLine;
    QList<SavedAccount> accounts;
    // The section shown beside the list; none in one pane.
    std::optional<QString> section;
    // By section name ("profile", "notifications", …, "stickers");
    // absent or empty: that entry is not offered.
    std::function<std::function<void()>(const QString& section)> opener;
    std::function<void(const SavedAccount&)> onSwitchAccount;
    std::function<void()> onAddAccount;
    std::function<void()> onLogout;
    // The own QR card, from the ID pill; absent: the pill offers none.
    std::function<void()> onQr;
  };
  // `otherUnread` is the other accounts' live counts by e-mail, which
  // win over the saved ones; it must outlive the tab.
  explicit SettingsTab(Notifier<QMap<QString, int>>& otherUnread, QWidget* parent = nullptr);
  void setInputs(Inputs in);
  const Inputs& inputs() const { return in_; }

  // What the last rebuild shows, for tests.
  QList<ZkRow*> rows() const;
  ZkRow* row(const QString& section) const;
  QList<SettingsAccountRow*> accountRows() const;
  SettingsPlainRow* addAccountRow() const;
  SettingsPlainRow* logoutRow() const;
  ZkIdPill* idPill() const;
  ZkHeroCard* profileCard() const;
  // Copies the public ID and says so.
  void copyId();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuildLater();
  void rebuild();
  QString shownKey() const;

  Notifier<QMap<QString, int>>& otherUnread_;
  Inputs in_;
  QString builtKey_;
  bool rebuildPending_ = false;
  Header* header_;
  QScrollArea* scroll_;
  QPointer<QWidget> content_;
};
