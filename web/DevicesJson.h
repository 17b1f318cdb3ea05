#pragma once

// The JSON of GET /api/devices (every device, in the list's order) and /api/devices/{id}.
// What depends on a status (mode, channels, rails, operating time) is null while the
// device's current status is not known; moments are ISO 8601 in UTC.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <cstdint>
#include <optional>

#include "web/SiteSnapshot.h"

QJsonObject DeviceJson(const DeviceSnapshot& device);
// The end of a mute as "mutedUntil" shows it: the moment, or null when not muted or muted until
// unmuted.
QJsonValue MutedUntilJson(std::int64_t mutedUntil);
QByteArray DevicesJson(const SiteSnapshot& site);
// None when no device has that id.
std::optional<QByteArray> DeviceJsonById(const SiteSnapshot& site, std::uint16_t id);
