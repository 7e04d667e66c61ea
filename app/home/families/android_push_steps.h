#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class Endpoints;

// The makers' manual setup steps of the push-health guide. Their texts
// carry their own four languages instead of going through the tables.
namespace android_push_steps {

struct PushLangText {
  QString zh;
  QString zhHant;
  QString en;
  QString ja;
};

struct PushMakerSteps {
  QString key;
  PushLangText name;
  PushLangText system;
  QList<QPair<PushLangText, PushLangText>> steps;  // title, body
};

// The text in the interface language, else the English one, else "".
QString pushText(const PushLangText& text);
// Every maker, in the table's order: "xiaomi", "huawei", "honor", "oppo",
// "vivo", "samsung", "other".
const QList<PushMakerSteps>& table();
// The maker's steps for a lower-case brand; "other" for any brand the
// table does not name.
const PushMakerSteps& pushStepsFor(const QString& brand);
// The note under the steps.
const PushLangText& closingNote();
// The web page on the site of `endpoints` with every maker's guide, at the
// maker's section.
QUrl tutorialUrl(const Endpoints& endpoints, const QString& key);

}  // namespace android_push_steps
