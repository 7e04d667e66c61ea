#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// How a signed-in device is named to its user.
namespace device_label {

// This device as the registry describes it.
struct DeviceSnapshot {
  QString name;
  QString os;
  QString code;

  bool operator==(const DeviceSnapshot&) const = default;
};

// Four letters or digits from the device ID: the last four of its ASCII
// letters and digits in upper case, padded on the left with "0".
QString deviceCodeOf(const QString& id);

// The host name (else the fallback name), the system's pretty name and the
// code of `deviceID`. Read on a worker; never fails.
QCoro::Task<DeviceSnapshot> describeThisDevice(QString deviceID);

// A name that says nothing about the device: blank, a bare platform name,
// or a generic word in Simplified Chinese or the interface language.
bool isGenericDeviceName(const QString& name);

// The name of this device when nothing better is known.
QString fallbackDeviceName();

// The shown name of an English country name, translated; a name not in the
// table comes back trimmed, a blank one as "".
QString countryLabel(const QString& country);

}  // namespace device_label
