#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "core/chat_api.h"
#include "core/notifier.h"
#include "gates/auth_page.h"
#include "home/views/cover_rail.h"
#include "root/qv_chrome.h"

class AppContext;
class AppLockLayer;
class DesktopInbox;
class HomeDownloads;
struct HomePages;
class PageStack;
class QvThemeRoot;
class TermsLayer;

// The frame between the gates and the pages: keeps the window's side
// insets clear, or a strip for the cover rail in a narrow portrait window
// with a tall cut-out on the right.
class QvSafeFrame : public QWidget {
 public:
  // The window's safe paddings and display features. A desktop window
  // reports none; tests hand in what a phone would.
  struct SafeArea {
    double left = 0, top = 0, right = 0, bottom = 0;
    QList<QvDisplayFeature> features;
  };
  using SafeSource = std::function<SafeArea()>;

  // The rail shown in the strip follows `rail`, which outlives the frame.
  QvSafeFrame(QWidget* child, QvRail& rail, QWidget* parent = nullptr);
  void setSafeSource(SafeSource source);
  // The rail in the strip while it shows, else none.
  CoverRail* rail() const { return railView_; }
  QWidget* child() const { return child_; }
  QvChrome chrome() const { return chrome_; }
  // True exactly while the cover rail stands beside the pages.
  Notifier<bool>& coverRail() { return coverRail_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void place();
  QWidget* child_;
  QvRail& state_;
  QWidget* rail_;
  QPointer<CoverRail> railView_;
  SafeSource source_;
  QvChrome chrome_;
  Notifier<bool> coverRail_{false};
};

// The application root: the same layers around every page (interface
// scale, app lock, terms, frame) and the page stack, which starts on the
// start screen. Theme mode, chat style, interface scale and language apply
// live through the whole window. The context outlives the root.
class PavlorApp : public QWidget {
 public:
  explicit PavlorApp(AppContext& context, QWidget* parent = nullptr);
  ~PavlorApp() override;

  // What the application is made of.
  AppContext& context() const { return context_; }

  // Makes the live settings reach the whole window the root is shown in,
  // with the overlays its pages open over it. Called once the root is in
  // its window.
  void adoptWindow();

  // The page every other page gave way to: the root stack's first page.
  QWidget* currentPage() const;
  // The window's navigator.
  PageStack* pages() const { return pages_; }
  // The cover rail beside the window, which its homes attach to.
  QvRail& rail() const { return *rail_; }
  // Replaces the whole page stack with `page`.
  void replacePages(QWidget* page);
  // The sign-in page in start mode, signing the active saved account in.
  void showSignIn();
  // The signed-in account's home; `freshSignIn` tells a sign-in from a
  // restored or switched account, `openKey` names a thread to open once it
  // has started.
  void openHome(const Session& session, bool freshSignIn = false, const QString& openKey = {});

  AppLockLayer* lockLayer() const { return lock_; }
  TermsLayer* termsLayer() const { return terms_; }
  QvSafeFrame* frame() const { return frame_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  // What the sign-in pages open the home screen with.
  AuthPage::HomeEntry homeEntry();

  AppContext& context_;
  // The window's cover rail, lent to every home shown here.
  std::unique_ptr<QvRail> rail_;
  QWidget* density_;
  AppLockLayer* lock_;
  TermsLayer* terms_;
  QvSafeFrame* frame_;
  PageStack* pages_;
  QPointer<QvThemeRoot> themeRoot_;
  // The context's download centre as every account's home reaches it.
  std::unique_ptr<HomeDownloads> downloads_;
  // The pages every account's home of this window is built with.
  std::unique_ptr<HomePages> homePages_;
  // What this window hears of files dropped on it or pasted.
  std::shared_ptr<DesktopInbox> drops_;
};
