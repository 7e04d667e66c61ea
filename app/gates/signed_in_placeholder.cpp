/*
 * Shows the account's email and user ID above a sign-out button, held in the vertical middle by
 * equal stretches. A click only calls the function it was given; the widget itself stays as it is.
 */
#include "gates/signed_in_placeholder.h"

#include <QBoxLayout>

#include "gates/gate_parts.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"

using l10n::L;

SignedInPlaceholder::SignedInPlaceholder(Session session, std::function<void()> signOut, QWidget* parent)
    : ZkWidget(parent), session_(std::move(session)) {
  setObjectName(QStringLiteral("signedIn"));
  auto* lay = new QVBoxLayout(this);
  lay->addStretch(1);
  const QString who = session_.email + QStringLiteral(" · ") + session_.userID;
  lay->addWidget(new gate_parts::GateLabel([who] { return who; }, 16, 600,
                                           [] { return Zk::ink(*gate_parts::theme()); }, Qt::AlignHCenter));
  auto* out = new gate_parts::GateButton([] { return L(QStringLiteral("退出登录")); }, 44, true, this);
  out->setObjectName(QStringLiteral("signOut"));
  connect(out, &QAbstractButton::clicked, this, [signOut] {
    // An empty function is accepted: the click then does nothing.
    if (signOut) signOut();
  });
  lay->addWidget(out, 0, Qt::AlignHCenter);
  lay->addStretch(1);
}
