#pragma once

#include "wire/AccountJSON.h"
#include "wire/Calendar.h"

#include <QString>

#include <optional>

namespace prane {

// The day sections of the account's events.
enum class CloudEventSection { today, tomorrow, ended };

// An event of the signed-in account as the service sends it.
struct CloudEvent {
    QString id;
    QString title;
    QString note;
    Date date;
    QString status; // "active" while the event is still on
    QString version;

    // The record of a service event object; absent when "id", "title", "scheduled_at", "status" or
    // "version" is not a string or the time cannot be read. A note that is not a string is empty.
    static std::optional<CloudEvent> fromJSON(const AccountJSON& json);

    // A service timestamp: internet date-time with a fraction, else without; a zone is required.
    static std::optional<Date> parseTimestamp(QStringView text);
    // ISO 8601 in UTC with three fraction digits (truncated) and "Z", e.g. 2026-09-13T11:30:00.000Z.
    static QString formatTimestamp(Date date);

    // Ended: not active. Today: active and before the start of tomorrow, earlier days included.
    // Tomorrow: active and within tomorrow.
    bool belongs(CloudEventSection section, Date now, const Calendar& calendar) const;
};

}
