#pragma once

#include <QString>

// The channel service client.
namespace channel_api {

// A channel's ID: "ch-" and twelve lower-case hex digits.
bool isChannelID(const QString& id);

}  // namespace channel_api
