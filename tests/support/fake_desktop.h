#pragma once

#include <QList>
#include <QUrl>

#include "core/ports/link_opener.h"
#include "core/ports/url_opener.h"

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

// The context's URL opener and link opener over a fake desktop, handed to
// what opens addresses.
struct FakeDesktop {
  FakeLauncher launcher;
  UrlOpener urls{launcher};
  WebLinks links{urls};

  QStringList launchedTexts() const {
    QStringList texts;
    for (const QUrl& url : launcher.launched) texts << url.toString();
    return texts;
  }
};

}  // namespace test_support
