#pragma once

#include <QLoggingCategory>

// The host's own diagnostics; quiet unless "pavlor.host.debug=true" is set
// in QT_LOGGING_RULES.
Q_DECLARE_LOGGING_CATEGORY(lcHost)
