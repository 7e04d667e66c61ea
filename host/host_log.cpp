/*
 * Defines the host's logging category, with only warnings and worse enabled by default.
 */
#include "host_log.h"

Q_LOGGING_CATEGORY(lcHost, "pavlor.host", QtWarningMsg)
