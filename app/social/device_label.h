#pragma once

#include <QString>

// How a signed-in device is named to its user.
namespace device_label {

// Four letters or digits from the device ID: the last four of its ASCII
// letters and digits in upper case, padded on the left with "0".
QString deviceCodeOf(const QString& id);

}  // namespace device_label
