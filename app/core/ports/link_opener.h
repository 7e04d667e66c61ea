#pragma once

#include <QString>

#include "core/ports/url_opener.h"

// What a tap on a link in shown text does with the link's target.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual void openLink(const QString& target) = 0;
};

// Links as web pages in the browser, through the URL opener: a target of
// any other scheme goes nowhere.
class WebLinks final : public LinkOpener {
 public:
  explicit WebLinks(const UrlOpener& urls) : urls_(urls) {}
  void openLink(const QString& target) override { urls_.openWebAddress(target); }

 private:
  const UrlOpener& urls_;
};
