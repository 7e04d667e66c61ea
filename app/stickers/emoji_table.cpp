/*
 * Supplies the built-in emoji lists and keeps the order of recent picks. The lists are
 * function-local statics, built on first use and handed out by const reference, so all callers
 * read the same copy. Recents holds one list, newest first: set() replaces it whole, and
 * remember() moves one emoji to the front and returns the result, ready to be saved. The defaults
 * enter that list only through remember(), when something is picked while it is still empty.
 */
#include "stickers/emoji_table.h"

using namespace Qt::Literals::StringLiterals;

namespace emoji_table {

// The order here is the order of the tabs, because the panel shows category i on page i + 1. Each
// string is one cell and must stay whole: U+2764 is followed by U+FE0F, which asks for the colour
// form, and one face is two emoji joined by U+200D. The name is the text looked up through L, so
// changing it also changes the lookup.
const QList<Category>& categories() {
  static const QList<Category> table = {
    {u"笑脸"_s,
    {
     u"\U0001F600"_s, u"\U0001F603"_s, u"\U0001F604"_s, u"\U0001F601"_s, u"\U0001F606"_s, u"\U0001F605"_s, u"\U0001F923"_s, u"\U0001F602"_s,
     u"\U0001F642"_s, u"\U0001F609"_s, u"\U0001F60A"_s, u"\U0001F607"_s, u"\U0001F970"_s, u"\U0001F60D"_s, u"\U0001F929"_s, u"\U0001F618"_s,
     u"\U0001F617"_s, u"\U0001F61A"_s, u"\U0001F619"_s, u"\U0001F972"_s, u"\U0001F60B"_s, u"\U0001F61B"_s, u"\U0001F61C"_s, u"\U0001F92A"_s,
     u"\U0001F61D"_s, u"\U0001F911"_s, u"\U0001F917"_s, u"\U0001F92D"_s, u"\U0001FAE2"_s, u"\U0001FAE3"_s, u"\U0001F92B"_s, u"\U0001F914"_s,
     u"\U0001FAE1"_s, u"\U0001F910"_s, u"\U0001F928"_s, u"\U0001F610"_s, u"\U0001F611"_s, u"\U0001F636"_s, u"\U0001FAE5"_s, u"\U0001F60F"_s,
     u"\U0001F612"_s, u"\U0001F644"_s, u"\U0001F62C"_s, u"\U0001F62E\u200D\U0001F4A8"_s, u"\U0001F925"_s, u"\U0001F60C"_s, u"\U0001F614"_s, u"\U0001F62A"_s,
     u"\U0001F924"_s, u"\U0001F634"_s, u"\U0001F637"_s, u"\U0001F912"_s, u"\U0001F915"_s, u"\U0001F922"_s, u"\U0001F92E"_s, u"\U0001F975"_s,
     u"\U0001F976"_s, u"\U0001F974"_s, u"\U0001F635"_s, u"\U0001F92F"_s, u"\U0001F920"_s, u"\U0001F973"_s, u"\U0001F978"_s, u"\U0001F60E"_s,
     u"\U0001F913"_s, u"\U0001F9D0"_s, u"\U0001F615"_s, u"\U0001FAE4"_s, u"\U0001F61F"_s, u"\U0001F641"_s, u"\U0001F62E"_s, u"\U0001F62F"_s,
     u"\U0001F632"_s, u"\U0001F633"_s, u"\U0001F97A"_s, u"\U0001F979"_s, u"\U0001F626"_s, u"\U0001F627"_s, u"\U0001F628"_s, u"\U0001F630"_s,
     u"\U0001F625"_s, u"\U0001F622"_s, u"\U0001F62D"_s, u"\U0001F631"_s, u"\U0001F616"_s, u"\U0001F623"_s, u"\U0001F61E"_s, u"\U0001F613"_s,
     u"\U0001F629"_s, u"\U0001F62B"_s, u"\U0001F971"_s, u"\U0001F624"_s, u"\U0001F621"_s, u"\U0001F620"_s, u"\U0001F92C"_s, u"\U0001F608"_s,
     u"\U0001F47F"_s, u"\U0001F480"_s, u"\u2620\uFE0F"_s, u"\U0001F4A9"_s}},
    {u"手势"_s,
    {
     u"\U0001F44D"_s, u"\U0001F44E"_s, u"\U0001F44C"_s, u"\u270C\uFE0F"_s, u"\U0001F91E"_s, u"\U0001FAF0"_s, u"\U0001F91F"_s, u"\U0001F918"_s,
     u"\U0001F919"_s, u"\U0001F448"_s, u"\U0001F449"_s, u"\U0001F446"_s, u"\U0001F447"_s, u"\u261D\uFE0F"_s, u"\u270B"_s, u"\U0001F91A"_s,
     u"\U0001F590\uFE0F"_s, u"\U0001F596"_s, u"\U0001F44B"_s, u"\U0001F91D"_s, u"\U0001F44F"_s, u"\U0001F64C"_s, u"\U0001FAF6"_s, u"\U0001F64F"_s,
     u"\U0001F4AA"_s, u"\u270D\uFE0F"_s}},
    {u"心"_s,
    {
     u"\u2764\uFE0F"_s, u"\U0001F9E1"_s, u"\U0001F49B"_s, u"\U0001F49A"_s, u"\U0001F499"_s, u"\U0001F49C"_s, u"\U0001F5A4"_s, u"\U0001F90D"_s,
     u"\U0001F90E"_s, u"\U0001F494"_s, u"\u2763\uFE0F"_s, u"\U0001F495"_s, u"\U0001F49E"_s, u"\U0001F493"_s, u"\U0001F497"_s, u"\U0001F496"_s,
     u"\U0001F498"_s, u"\U0001F49D"_s, u"\U0001F49F"_s}},
    {u"动物"_s,
    {
     u"\U0001F436"_s, u"\U0001F431"_s, u"\U0001F42D"_s, u"\U0001F439"_s, u"\U0001F430"_s, u"\U0001F98A"_s, u"\U0001F43B"_s, u"\U0001F43C"_s,
     u"\U0001F428"_s, u"\U0001F42F"_s, u"\U0001F981"_s, u"\U0001F42E"_s, u"\U0001F437"_s, u"\U0001F438"_s, u"\U0001F435"_s, u"\U0001F414"_s,
     u"\U0001F427"_s, u"\U0001F426"_s, u"\U0001F984"_s, u"\U0001F41D"_s, u"\U0001F98B"_s}},
    {u"食物"_s,
    {
     u"\U0001F34E"_s, u"\U0001F34A"_s, u"\U0001F34B"_s, u"\U0001F34C"_s, u"\U0001F349"_s, u"\U0001F347"_s, u"\U0001F353"_s, u"\U0001F352"_s,
     u"\U0001F351"_s, u"\U0001F95D"_s, u"\U0001F345"_s, u"\U0001F951"_s, u"\U0001F33D"_s, u"\U0001F354"_s, u"\U0001F35F"_s, u"\U0001F355"_s,
     u"\U0001F35C"_s, u"\U0001F363"_s, u"\U0001F370"_s, u"\u2615"_s, u"\U0001F37A"_s}},
    {u"活动"_s,
    {
     u"\u26BD"_s, u"\U0001F3C0"_s, u"\U0001F3C8"_s, u"\u26BE"_s, u"\U0001F3BE"_s, u"\U0001F3D0"_s, u"\U0001F3B1"_s, u"\U0001F3D3"_s,
     u"\U0001F3F8"_s, u"\U0001F94A"_s, u"\U0001F3AF"_s, u"\U0001F3AE"_s, u"\U0001F3B2"_s, u"\U0001F3B5"_s, u"\U0001F3A4"_s, u"\U0001F3A7"_s,
     u"\U0001F381"_s, u"\U0001F389"_s, u"\U0001F38A"_s, u"\U0001F3C6"_s}},
    {u"旅行"_s,
    {
     u"\U0001F697"_s, u"\U0001F695"_s, u"\U0001F68C"_s, u"\U0001F68E"_s, u"\U0001F3CE\uFE0F"_s, u"\U0001F693"_s, u"\U0001F691"_s, u"\U0001F692"_s,
     u"\u2708\uFE0F"_s, u"\U0001F680"_s, u"\u26F5"_s, u"\U0001F3E0"_s, u"\U0001F3E2"_s, u"\u26F0\uFE0F"_s, u"\U0001F30B"_s, u"\U0001F3D6\uFE0F"_s,
     u"\U0001F303"_s, u"\U0001F305"_s, u"\U0001F308"_s, u"\u2B50"_s}},
    {u"物品"_s,
    {
     u"\u231A"_s, u"\U0001F4F1"_s, u"\U0001F4BB"_s, u"\u2328\uFE0F"_s, u"\U0001F4F7"_s, u"\U0001F3A5"_s, u"\U0001F4DE"_s, u"\U0001F4A1"_s,
     u"\U0001F4CE"_s, u"\U0001F4C1"_s, u"\U0001F4C5"_s, u"\U0001F4CC"_s, u"\u270F\uFE0F"_s, u"\U0001F4DD"_s, u"\U0001F4DA"_s, u"\U0001F511"_s,
     u"\U0001F512"_s, u"\U0001F4B0"_s, u"\U0001F4B3"_s, u"\u2709\uFE0F"_s}},
    {u"符号"_s,
    {
     u"\u2705"_s, u"\u274C"_s, u"\u26A0\uFE0F"_s, u"\u2753"_s, u"\u2757"_s, u"\U0001F4AF"_s, u"\U0001F525"_s, u"\u2728"_s,
     u"\U0001F4A4"_s, u"\U0001F4AC"_s, u"\U0001F441\uFE0F"_s, u"\u267B\uFE0F"_s, u"\U0001F534"_s, u"\U0001F7E0"_s, u"\U0001F7E1"_s, u"\U0001F7E2"_s,
     u"\U0001F535"_s, u"\U0001F7E3"_s, u"\u26AB"_s, u"\u26AA"_s}},
  };
  return table;
}

// Each of these also appears in categories() with exactly the same code points. Keep it so:
// remember() compares whole strings, and a heart without its U+FE0F would count as a different
// emoji and be listed twice. Eight entries fill one row of the panel.
const QStringList& defaultRecent() {
  static const QStringList list = {u"\U0001F602"_s, u"\u2764\uFE0F"_s, u"\U0001F44D"_s, u"\U0001F60A"_s,
                                   u"\U0001F62D"_s, u"\U0001F64F"_s, u"\U0001F525"_s, u"\U0001F389"_s};
  return list;
}

// Created on the first call and alive until the program ends, so a panel may keep the reference.
// Only the creation is guarded against concurrent calls; changes to the list are not locked, so
// use it from one thread.
Recents& runRecents() {
  static Recents recent;
  return recent;
}

// Keeps the front of the list, which is the newest part: of 40 entries the first 32 stay. Order
// and duplicates are taken over as given, and an empty list brings the defaults back for the next
// remember().
void Recents::set(QStringList list) {
  if (list.size() > kRecentMax) list = list.mid(0, kRecentMax);
  list_ = std::move(list);
}

// With an empty list, picking U+1F525 gives that emoji followed by the other seven defaults, eight
// in all. Picking one that is not a default gives nine. With 32 entries, a new emoji makes 33 and
// the last one falls off, while an emoji already listed just moves to the front.
QStringList Recents::remember(const QString& emoji) {
  const QStringList start = list_.isEmpty() ? defaultRecent() : list_;
  QStringList next{emoji};
  for (const QString& e : start) {
    // Skips every copy of the picked emoji, so it ends up in the list exactly once.
    if (e != emoji) next << e;
  }
  // Cut after the new emoji went in front, so the entry lost is the oldest, never the one just
  // picked.
  if (next.size() > kRecentMax) next = next.mid(0, kRecentMax);
  list_ = next;
  return next;
}

}  // namespace emoji_table
