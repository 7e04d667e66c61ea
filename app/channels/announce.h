#pragma once

#include <QString>

// The official announcement account.
namespace announce {

bool isAnnounceID(const QString& id);

}  // namespace announce
