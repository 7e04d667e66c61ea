#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "core/seen_api.h"
#include "social/social_api.h"
#include "social/social_pages_base.h"
#include "social/stranger.h"

// Who may find, add, write to and invite this user, and who sees when
// they were last online. Each of the three writes (the profile settings,
// the message permission, the last-seen visibility) runs one at a time by
// itself; a choice shows only once the service confirmed it.
class PrivacyPage : public AccountPage {
  Q_OBJECT

 public:
  struct Inputs {
    SocialApi social;
    // What the message-permission and last-seen calls leave by.
    NetLine line;
    bool findable = true;
    QString addPolicy = QStringLiteral("verify");
    QString groupInvite = QStringLiteral("open");
    // The moments privacy page; its row shows only when given.
    std::function<QWidget*()> momentsPrivacy;
    // Told the visibility now in force, also once the page went.
    std::function<void(SeenPrivacy)> onSeenChanged;
  };
  explicit PrivacyPage(Inputs in, QWidget* parent = nullptr);

  bool findable() const { return findable_; }
  const QString& addPolicy() const { return policy_; }
  const QString& groupInvite() const { return groupInvite_; }
  const std::optional<DmAllow>& dmAllow() const { return dm_; }
  const std::optional<SeenPrivacy>& seen() const { return seen_; }
  bool savingProfile() const { return savingProfile_; }

  // Each setting not given keeps its current value.
  void save(std::optional<bool> findable, std::optional<QString> policy, std::optional<QString> groupInvite);
  void saveDm(DmAllow allow);
  void saveSeen(SeenPrivacy privacy);

 protected:
  void rebuild() override;

 private:
  QCoro::Task<void> loadSeen();
  QCoro::Task<void> loadDm();
  QCoro::Task<void> savingSettings(bool findable, QString policy, QString groupInvite);
  QCoro::Task<void> savingDm(DmAllow allow);
  QCoro::Task<void> savingSeen(SeenPrivacy privacy);

  Inputs in_;
  bool findable_;
  QString policy_;
  QString groupInvite_;
  bool savingProfile_ = false;
  std::optional<DmAllow> dm_;
  bool savingDm_ = false;
  std::optional<SeenPrivacy> seen_;
  bool savingSeen_ = false;
  // Last: requests end before the rest goes.
  OwnerScope scope_;
};
