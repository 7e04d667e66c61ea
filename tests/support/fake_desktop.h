#pragma once

#include <QList>
#include <QUrl>

#include "core/ports/link_opener.h"
#include "core/ports/url_opener.h"
#include "core/url_gate.h"

namespace test_support {

// A desktop that keeps the addresses handed to it and answers as told.
class FakeLauncher final : public UrlLauncher {
 public:
  bool launch(const QUrl& url) override {
    launched << url;
    return answer;
  }
  QList<QUrl> launched;
  bool answer = true;
};

// Links of views no test taps: they go nowhere.
struct NoLinks final : LinkOpener {
  void openLink(const QString&) override {}
};

// The context's URL opener over a fake desktop, in place for the callers
// that still reach it through url_gate while the test lives.
struct FakeDesktop {
  FakeLauncher launcher;
  UrlOpener urls{launcher};
  url_gate::Installed installed{urls};

  QStringList launchedTexts() const {
    QStringList texts;
    for (const QUrl& url : launcher.launched) texts << url.toString();
    return texts;
  }
};

}  // namespace test_support
