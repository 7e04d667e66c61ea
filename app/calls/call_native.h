#pragma once

#include <QString>

// The application's side of the host's call audio on "pavlor/call".
namespace call_native {

// Remembers `name` (as one of the ringtones) as the ringtone and hands it
// to the host's call audio; the host's answer, or its failure, is not
// waited for.
void setRingtone(const QString& name);
// The ringtone remembered last; "" until one is set in this run.
QString ringtone();

}  // namespace call_native
