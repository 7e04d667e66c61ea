/*
 * Holds the manual setup steps for phone makers as a table built in code, with its texts in four
 * languages side by side. build() fills the table once, on the first call of table().
 * pushStepsFor() reduces a brand to a maker key and returns that maker's entry, and pushText()
 * picks the language only when a text is asked for, so a change of language needs no new table.
 * The same maker key also selects the section in tutorialUrl().
 */
#include "home/families/android_push_steps.h"

#include <initializer_list>

#include "gates/terms.h"
#include "kit/l10n.h"

namespace android_push_steps {

namespace {

// The arguments follow the field order of PushLangText: zh, zhHant, en, ja. All four have the same
// type, so the compiler does not notice two swapped languages. Long texts are split into adjacent
// literals, which join without a comma; a stray comma would count as a fifth argument and fail to
// compile.
PushLangText t(const char* zh, const char* zhHant, const char* en, const char* ja) {
  // The bytes are read as UTF-8, so the literals must reach the program in that encoding or the
  // Chinese and Japanese texts turn out garbled.
  return {QString::fromUtf8(zh), QString::fromUtf8(zhHant), QString::fromUtf8(en), QString::fromUtf8(ja)};
}

using Step = QPair<PushLangText, PushLangText>;

// Builds the entries in the order the header promises. "other" has to stay last, because
// pushStepsFor() falls back on the last entry. Steps that fit more than one maker are made first
// and copied into the entries; the rest are written in place.
QList<PushMakerSteps> build() {
  // Used by the Xiaomi entry alone. It differs from lockPull in that the card can also be
  // long-pressed and Lock is tapped.
  const Step lockXiaomi{
      t("在最近任务里锁定", "在最近任務裡鎖定", "Lock it in recent apps", "最近のアプリでロックする"),
      t("打开最近任务，长按或下拉 Pavlor 的卡片，点「锁定」。一键清理时就不会清掉它。",
        "打開最近任務，長按或下拉 Pavlor 的卡片，點「鎖定」。一鍵清理時就不會清掉它。",
        "Open recent apps, long-press or pull down the Pavlor card and tap Lock. Clearing all apps then leaves it running.",
        "最近のアプリを開き、Pavlor のカードを長押しするか下に引いて「ロック」をタップします。一括消去しても Pavlor は残ります。")};
  // Shared by the Huawei and Honor entries, so a change of wording here reaches both.
  const Step lockPull{
      t("在最近任务里锁定", "在最近任務裡鎖定", "Lock it in recent apps", "最近のアプリでロックする"),
      t("打开最近任务，下拉 Pavlor 的卡片，出现小锁图标就锁好了。",
        "打開最近任務，下拉 Pavlor 的卡片，出現小鎖圖示就鎖好了。",
        "Open recent apps and pull down the Pavlor card until a lock icon appears.",
        "最近のアプリを開き、鍵のアイコンが出るまで Pavlor のカードを下に引きます。")};
  // Also shared by Huawei and Honor. Their launch steps are kept apart below, because the menu
  // paths differ.
  const Step bannersHuawei{
      t("允许通知和横幅", "允許通知和橫幅", "Allow notifications and banners", "通知とバナーを許可する"),
      t("设置 → 通知和状态栏 → Pavlor：打开「允许通知」，再打开「横幅通知」和「锁屏通知」。",
        "設定 → 通知和狀態列 → Pavlor：打開「允許通知」，再打開「橫幅通知」和「鎖定畫面通知」。",
        "Settings → Notifications & status bar → Pavlor: turn on Allow notifications, then Banners and Lock screen notifications.",
        "設定 → 通知とステータスバー → Pavlor：「通知を許可」をオンにし、続けて「バナー」と「ロック画面の通知」をオンにします。")};

  QList<PushMakerSteps> out;
  // An entry is filled by position: key, maker names, system names, then the title and body pairs.
  // The autostart body says "on the same app info page" and so relies on the battery step before
  // it; moving or removing that step would leave the reader without a path.
  out << PushMakerSteps{
      QStringLiteral("xiaomi"),
      t("小米 / 红米 / POCO", "小米 / 紅米 / POCO", "Xiaomi / Redmi / POCO", "Xiaomi / Redmi / POCO"),
      t("澎湃 OS、MIUI", "澎湃 OS、MIUI", "HyperOS, MIUI", "HyperOS、MIUI"),
      {{t("允许通知和悬浮通知", "允許通知和懸浮通知", "Allow notifications and floating notifications",
          "通知とフローティング通知を許可する"),
        t("设置 → 通知与控制中心 → 应用通知 → Pavlor：打开「允许通知」，再打开「悬浮通知」和「锁屏通知」。",
          "設定 → 通知與控制中心 → 應用程式通知 → Pavlor：打開「允許通知」，再打開「懸浮通知」和「鎖定畫面通知」。",
          "Settings → Notifications & Control center → App notifications → Pavlor: turn on Show notifications, then "
          "Floating notifications and Lock screen notifications.",
          "設定 → 通知とコントロールセンター → アプリの通知 → Pavlor：「通知を表示」をオンにし、続けて「フローティング通知」と"
          "「ロック画面の通知」をオンにします。")},
       {t("省电策略选「无限制」", "省電策略選「無限制」", "Set Battery saver to No restrictions",
          "バッテリーセーバーを「制限なし」にする"),
        t("设置 → 应用设置 → 应用管理 → Pavlor → 省电策略：选「无限制」。",
          "設定 → 應用程式設定 → 應用程式管理 → Pavlor → 省電策略：選「無限制」。",
          "Settings → Apps → Manage apps → Pavlor → Battery saver: choose No restrictions.",
          "設定 → アプリ → アプリを管理 → Pavlor → バッテリーセーバー：「制限なし」を選びます。")},
       {t("打开自启动", "打開自啟動", "Turn on Autostart", "自動起動をオンにする"),
        t("在同一个 Pavlor 应用信息页里，打开「自启动」。", "在同一個 Pavlor 應用程式資訊頁裡，打開「自啟動」。",
          "On the same Pavlor app info page, turn on Autostart.",
          "同じ Pavlor のアプリ情報ページで「自動起動」をオンにします。")},
       lockXiaomi}};
  // The launch step names the newer menu path first and the one of older systems after it. Turning
  // off automatic management comes before the three switches, which appear in the window it opens.
  out << PushMakerSteps{
      QStringLiteral("huawei"),
      t("华为", "華為", "Huawei", "Huawei"),
      t("鸿蒙 HarmonyOS、EMUI", "鴻蒙 HarmonyOS、EMUI", "HarmonyOS, EMUI", "HarmonyOS、EMUI"),
      {bannersHuawei,
       {t("应用启动改成手动管理", "應用程式啟動改成手動管理", "Manage app launch manually", "アプリの起動を手動で管理する"),
        t("设置 → 应用和服务 → 应用启动管理 → Pavlor：关闭「自动管理」，在弹出的窗口里打开「允许自启动」「允许关联启动」「允许后台活动」。"
          "较早的系统在「设置 → 电池 → 应用启动管理」。",
          "設定 → 應用程式和服務 → 應用程式啟動管理 → Pavlor：關閉「自動管理」，在彈出的視窗裡打開「允許自啟動」「允許關聯啟動」"
          "「允許背景活動」。較早的系統在「設定 → 電池 → 應用程式啟動管理」。",
          "Settings → Apps & services → App launch → Pavlor: turn off Manage automatically, then in the window that opens "
          "turn on Auto-launch, Secondary launch and Run in background. On older systems it is under Settings → Battery → "
          "App launch.",
          "設定 → アプリとサービス → アプリ起動 → Pavlor：「自動管理」をオフにし、表示される画面で「自動起動」「関連起動」"
          "「バックグラウンドで実行」をオンにします。古いシステムでは「設定 → 電池 → アプリ起動」にあります。")},
       lockPull}};
  // The launch step has the same title as Huawei's but its own body: here the Battery path comes
  // first and the Apps path is the alternative.
  out << PushMakerSteps{
      QStringLiteral("honor"),
      t("荣耀", "榮耀", "Honor", "Honor"),
      t("MagicOS", "MagicOS", "MagicOS", "MagicOS"),
      {bannersHuawei,
       {t("应用启动改成手动管理", "應用程式啟動改成手動管理", "Manage app launch manually", "アプリの起動を手動で管理する"),
        t("设置 → 电池 → 应用启动管理 → Pavlor：关闭「自动管理」，打开「允许自启动」「允许关联启动」「允许后台活动」。"
          "部分版本在「设置 → 应用 → 应用启动管理」。",
          "設定 → 電池 → 應用程式啟動管理 → Pavlor：關閉「自動管理」，打開「允許自啟動」「允許關聯啟動」「允許背景活動」。"
          "部分版本在「設定 → 應用程式 → 應用程式啟動管理」。",
          "Settings → Battery → App launch → Pavlor: turn off Manage automatically, then turn on Auto-launch, Secondary "
          "launch and Run in background. Some versions have it under Settings → Apps → App launch.",
          "設定 → 電池 → アプリ起動 → Pavlor：「自動管理」をオフにし、「自動起動」「関連起動」「バックグラウンドで実行」を"
          "オンにします。バージョンによっては「設定 → アプリ → アプリ起動」にあります。")},
       lockPull}};
  // One entry serves three brands: pushStepsFor() sends "oppo", "realme" and "oneplus" here.
  // Background activity and auto launch are on one settings page, so a single step covers both,
  // where the Xiaomi and vivo entries need two.
  out << PushMakerSteps{
      QStringLiteral("oppo"),
      t("OPPO / 一加 / 真我", "OPPO / 一加 / realme", "OPPO / OnePlus / realme", "OPPO / OnePlus / realme"),
      t("ColorOS、realme UI", "ColorOS、realme UI", "ColorOS, realme UI", "ColorOS、realme UI"),
      {{t("允许通知和横幅", "允許通知和橫幅", "Allow notifications and banners", "通知とバナーを許可する"),
        t("设置 → 通知与状态栏 → 通知管理 → Pavlor：打开「允许通知」，再打开「横幅通知」（有的版本叫「悬浮通知」）和「锁屏通知」。",
          "設定 → 通知與狀態列 → 通知管理 → Pavlor：打開「允許通知」，再打開「橫幅通知」（有的版本叫「懸浮通知」）和「鎖定畫面通知」。",
          "Settings → Notifications & status bar → Manage notifications → Pavlor: turn on Allow notifications, then "
          "Banners (Floating notifications on some versions) and Lock screen.",
          "設定 → 通知とステータスバー → 通知の管理 → Pavlor：「通知を許可」をオンにし、続けて「バナー」（バージョンによっては"
          "「フローティング通知」）と「ロック画面」をオンにします。")},
       {t("允许后台运行和自动启动", "允許背景執行和自動啟動", "Allow background activity and auto launch",
          "バックグラウンド動作と自動起動を許可する"),
        t("设置 → 应用 → 应用管理 → Pavlor → 耗电管理（有的版本叫「电池用量」）：打开「允许完全后台行为」（或「允许后台运行」）和"
          "「允许自动启动」。",
          "設定 → 應用程式 → 應用程式管理 → Pavlor → 耗電管理（有的版本叫「電池用量」）：打開「允許完全背景行為」（或「允許背景執行」）和"
          "「允許自動啟動」。",
          "Settings → Apps → App management → Pavlor → Battery usage: turn on Allow background activity (Allow full "
          "background activity on some versions) and Allow auto launch.",
          "設定 → アプリ → アプリ管理 → Pavlor → バッテリー使用量：「バックグラウンド動作を許可」（バージョンによっては"
          "「バックグラウンドでの完全な動作を許可」）と「自動起動を許可」をオンにします。")},
       {t("在最近任务里锁定", "在最近任務裡鎖定", "Lock it in recent apps", "最近のアプリでロックする"),
        t("打开最近任务，点 Pavlor 卡片右上角的「⋮」或长按卡片，选「锁定」。",
          "打開最近任務，點 Pavlor 卡片右上角的「⋮」或長按卡片，選「鎖定」。",
          "Open recent apps, tap ⋮ at the top right of the Pavlor card or long-press it, and choose Lock.",
          "最近のアプリを開き、Pavlor のカード右上の ⋮ をタップするかカードを長押しして「ロック」を選びます。")}}};
  // Also covers "iqoo". The battery and autostart steps start from different menus, so neither
  // depends on the other, and autostart names a second route through the maker's own manager app.
  out << PushMakerSteps{
      QStringLiteral("vivo"),
      t("vivo / iQOO", "vivo / iQOO", "vivo / iQOO", "vivo / iQOO"),
      t("OriginOS、Funtouch OS", "OriginOS、Funtouch OS", "OriginOS, Funtouch OS", "OriginOS、Funtouch OS"),
      {{t("允许通知和横幅", "允許通知和橫幅", "Allow notifications and banners", "通知とバナーを許可する"),
        t("设置 → 通知与状态栏 → 应用通知管理 → Pavlor：打开「允许通知」，再打开「横幅通知」（或「悬浮通知」）和「锁屏通知」。",
          "設定 → 通知與狀態列 → 應用程式通知管理 → Pavlor：打開「允許通知」，再打開「橫幅通知」（或「懸浮通知」）和「鎖定畫面通知」。",
          "Settings → Notifications & status bar → Manage notifications → Pavlor: turn on Allow notifications, then "
          "Banners (or Floating notifications) and Lock screen notifications.",
          "設定 → 通知とステータスバー → 通知の管理 → Pavlor：「通知を許可」をオンにし、続けて「バナー」（または"
          "「フローティング通知」）と「ロック画面の通知」をオンにします。")},
       {t("允许后台高耗电", "允許背景高耗電", "Allow high background power use", "バックグラウンドでの高い電力消費を許可する"),
        t("设置 → 电池 → 后台耗电管理 → Pavlor：选「允许后台高耗电」。",
          "設定 → 電池 → 背景耗電管理 → Pavlor：選「允許背景高耗電」。",
          "Settings → Battery → Background power consumption management → Pavlor: choose Allow high background power "
          "consumption.",
          "設定 → 電池 → バックグラウンドの電力消費管理 → Pavlor：「バックグラウンドでの高い電力消費を許可」を選びます。")},
       {t("打开自启动", "打開自啟動", "Turn on Autostart", "自動起動をオンにする"),
        t("设置 → 应用与权限 → 权限管理 → 自启动：打开 Pavlor。也可以在「i管家 → 应用管理 → 自启动管理」里打开。",
          "設定 → 應用程式與權限 → 權限管理 → 自啟動：打開 Pavlor。也可以在「i管家 → 應用程式管理 → 自啟動管理」裡打開。",
          "Settings → Apps & permissions → Permission management → Autostart: turn on Pavlor. You can also do it in "
          "i Manager → App manager → Autostart manager.",
          "設定 → アプリと権限 → 権限の管理 → 自動起動：Pavlor をオンにします。「i Manager → アプリ管理 → 自動起動の管理」"
          "からも設定できます。")},
       {t("在最近任务里锁定", "在最近任務裡鎖定", "Lock it in recent apps", "最近のアプリでロックする"),
        t("打开最近任务，下拉 Pavlor 的卡片锁定。", "打開最近任務，下拉 Pavlor 的卡片鎖定。",
          "Open recent apps and pull down the Pavlor card to lock it.",
          "最近のアプリを開き、Pavlor のカードを下に引いてロックします。")}}};
  // strictMaker() does not list this brand, so the guide shows no autostart row for it, yet the
  // manual steps are its own. The first step names the application's message category in each
  // language; if that category is renamed, these texts must follow.
  out << PushMakerSteps{
      QStringLiteral("samsung"),
      t("三星 Galaxy", "三星 Galaxy", "Samsung Galaxy", "Samsung Galaxy"),
      t("One UI", "One UI", "One UI", "One UI"),
      {{t("允许通知", "允許通知", "Allow notifications", "通知を許可する"),
        t("设置 → 通知 → 应用通知：打开 Pavlor。再进入 Pavlor 的通知设置，把「消息」类别设成「提醒」，不要设成「静音」。",
          "設定 → 通知 → 應用程式通知：打開 Pavlor。再進入 Pavlor 的通知設定，把「訊息」類別設成「提醒」，不要設成「靜音」。",
          "Settings → Notifications → App notifications: turn on Pavlor. Then in Pavlor’s notification settings, set the "
          "Messages category to Alert, not Silent.",
          "設定 → 通知 → アプリの通知：Pavlor をオンにします。次に Pavlor の通知設定で「メッセージ」カテゴリを「サイレント」"
          "ではなく「アラート」にします。")},
       {t("电池选「不受限制」", "電池選「不受限制」", "Set battery to Unrestricted", "バッテリーを「制限なし」にする"),
        t("设置 → 应用程序 → Pavlor → 电池：选「不受限制」。", "設定 → 應用程式 → Pavlor → 電池：選「不受限制」。",
          "Settings → Apps → Pavlor → Battery: choose Unrestricted.",
          "設定 → アプリ → Pavlor → バッテリー：「制限なし」を選びます。")},
       {t("不要让 Pavlor 休眠", "不要讓 Pavlor 休眠", "Keep Pavlor from sleeping", "Pavlor をスリープさせない"),
        t("设置 → 电池 → 后台使用限制：确认 Pavlor 不在「休眠应用程序」和「深度休眠应用程序」里，并把它加进「从不休眠的应用程序」。",
          "設定 → 電池 → 背景使用限制：確認 Pavlor 不在「休眠應用程式」和「深度休眠應用程式」裡，並把它加進「永不休眠的應用程式」。",
          "Settings → Battery → Background usage limits: make sure Pavlor is not in Sleeping apps or Deep sleeping apps, "
          "and add it to Never sleeping apps.",
          "設定 → バッテリー → バックグラウンドでの使用制限：Pavlor が「スリープ中のアプリ」と「ディープスリープ中のアプリ」に"
          "入っていないことを確かめ、「スリープさせないアプリ」に追加します。")}}};
  // The entry for brands without one of their own. For example, "meizu" counts as a strict maker
  // in the push health but has no key here, so it gets these steps. That is why the last step
  // speaks of autostart and similar switches in general terms. The message category is named here
  // as well.
  out << PushMakerSteps{
      QStringLiteral("other"),
      t("谷歌 Pixel 和其他手机", "Google Pixel 和其他手機", "Google Pixel and other phones", "Google Pixel・その他の機種"),
      t("Android", "Android", "Android", "Android"),
      {{t("允许通知", "允許通知", "Allow notifications", "通知を許可する"),
        t("设置 → 应用 → Pavlor → 通知：打开「允许通知」，「消息」类别选会提醒的方式，不要选静音。",
          "設定 → 應用程式 → Pavlor → 通知：打開「允許通知」，「訊息」類別選會提醒的方式，不要選靜音。",
          "Settings → Apps → Pavlor → Notifications: turn notifications on, and set the Messages category to alert, not "
          "silent.",
          "設定 → アプリ → Pavlor → 通知：通知をオンにし、「メッセージ」カテゴリはサイレントではなく通知される設定にします。")},
       {t("电池选「不受限制」", "電池選「不受限制」", "Set battery to Unrestricted", "バッテリーを「制限なし」にする"),
        t("设置 → 应用 → Pavlor → 应用电池用量：选「不受限制」。较早的系统在「电池优化」里把 Pavlor 设成「不优化」。",
          "設定 → 應用程式 → Pavlor → 應用程式電池用量：選「不受限制」。較早的系統在「電池最佳化」裡把 Pavlor 設成「不最佳化」。",
          "Settings → Apps → Pavlor → App battery usage: choose Unrestricted. On older systems, set Pavlor to Not "
          "optimized under Battery optimization.",
          "設定 → アプリ → Pavlor → アプリのバッテリー使用量：「制限なし」を選びます。古いシステムでは「電池の最適化」で"
          "Pavlor を「最適化しない」にします。")},
       {t("其他省电开关", "其他省電開關", "Other battery savers", "そのほかの省電力設定"),
        t("如果手机有「自启动」「后台运行」「休眠应用」之类的设置，也给 Pavlor 打开或排除。",
          "如果手機有「自啟動」「背景執行」「休眠應用程式」之類的設定，也給 Pavlor 打開或排除。",
          "If the phone has settings like Autostart, Background activity or Sleeping apps, allow or exclude Pavlor there "
          "too.",
          "「自動起動」「バックグラウンド動作」「スリープ中のアプリ」などの設定がある機種では、そこでも Pavlor を許可するか"
          "対象外にします。")}}};
  return out;
}

}  // namespace

QString pushText(const PushLangText& text) {
  // Points into the caller's text, so only the string finally returned is copied. It stays null if
  // the language matches none of the cases.
  const QString* chosen = nullptr;
  switch (l10n::qvLang()) {
    case l10n::QvLang::zh: chosen = &text.zh; break;
    case l10n::QvLang::zhHant: chosen = &text.zhHant; break;
    case l10n::QvLang::en: chosen = &text.en; break;
    case l10n::QvLang::ja: chosen = &text.ja; break;
  }
  // An empty translation counts as missing. With zhHant selected and zhHant empty, the result is
  // the English text, not the simplified Chinese one.
  if (chosen && !chosen->isEmpty()) return *chosen;
  return text.en;
}

const QList<PushMakerSteps>& table() {
  // Initialised on the first call, which the language makes safe against concurrent callers. The
  // list is const and lives until the program ends, so references to its entries may be kept.
  static const QList<PushMakerSteps> steps = build();
  return steps;
}

// Expects the brand in lower case, as AndroidPushHealth stores it: the comparison is
// case-sensitive, and "Xiaomi" would end up at "other". The result refers into the static table,
// so it does not dangle after the call.
const PushMakerSteps& pushStepsFor(const QString& brand) {
  // True if the brand contains at least one of the words, so a longer brand string with the
  // maker's name inside still matches. An empty brand contains none of them.
  auto any = [&](std::initializer_list<const char*> words) {
    for (const char* w : words) {
      if (brand.contains(QLatin1String(w))) return true;
    }
    return false;
  };
  // Stays in place when no branch matches, which includes the empty brand.
  QString key = QStringLiteral("other");
  // The first matching branch wins, so a brand containing both "huawei" and "honor" would get the
  // Huawei steps. Sub-brands are mapped to the key of their group: "redmi" becomes "xiaomi", and
  // "oneplus" becomes "oppo". The words here are separate from the list in strictMaker(), so a new
  // maker has to be considered in both places.
  if (any({"xiaomi", "redmi", "poco"})) {
    key = QStringLiteral("xiaomi");
  } else if (any({"huawei"})) {
    key = QStringLiteral("huawei");
  } else if (any({"honor"})) {
    key = QStringLiteral("honor");
  } else if (any({"oppo", "realme", "oneplus"})) {
    key = QStringLiteral("oppo");
  } else if (any({"vivo", "iqoo"})) {
    key = QStringLiteral("vivo");
  } else if (any({"samsung"})) {
    key = QStringLiteral("samsung");
  }
  // The keys set above must be spelled as in build(). A key without an entry does not fail; it
  // falls through to the last one.
  for (const PushMakerSteps& m : table()) {
    if (m.key == key) return m;
  }
  // Needs a table that is not empty, with "other" at its end.
  return table().last();
}

const PushLangText& closingNote() {
  // Built once like the table and returned by reference; the caller picks the language through
  // pushText(). The search words in it are the terms the steps use, so they should change
  // together.
  static const PushLangText note =
      t("不同系统版本的菜单名称可能略有不同。找不到时，在系统「设置」顶部的搜索框里搜「自启动」「后台」「悬浮通知」等关键词。",
        "不同系統版本的選單名稱可能略有不同。找不到時，在系統「設定」頂部的搜尋框裡搜「自啟動」「背景」「懸浮通知」等關鍵字。",
        "Menu names differ a little between system versions. If you can’t find one, search the Settings app for words "
        "like Autostart, Background or Floating notifications.",
        "メニューの名前はシステムのバージョンによって少し異なります。見つからないときは、「設定」上部の検索欄で"
        "「自動起動」「バックグラウンド」「フローティング通知」などと検索してください。");
  return note;
}

// The key becomes the fragment of the page address, so it should be a key of the table and not a
// raw brand: for "redmi", pass the key of pushStepsFor(), which gives "#xiaomi".
QUrl tutorialUrl(const Endpoints& endpoints, const QString& key) {
  // The key is appended as it is, without escaping, which suits the plain lower-case keys of the
  // table.
  return QUrl(terms::legalPageUrl(QStringLiteral("android-notify"), endpoints).toString() +
              QLatin1Char('#') + key);
}

}  // namespace android_push_steps
