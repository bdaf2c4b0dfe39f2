#pragma once

#include "wire/AccountJSON.h"
#include "wire/Calendar.h"

#include <QString>

#include <optional>

namespace prane {

// The day sections of the account's events.
enum class CloudEventSection { today, tomorrow, ended };

// What a write of an event sets: its title, note and time.
struct CloudEventContent {
    QString title;
    QString note;
    Date date;
};

// An event of the signed-in account as the service sends it.
struct CloudEvent {
    // The service keeps milliseconds: times closer than this are the same time.
    static constexpr double timeTolerance = 0.001;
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

    static bool sameTime(Date a, Date b);
    // The members of an event write: all of them without `before`, else those that changed. A changed
    // time carries "allow_past".
    static AccountJSON::Object writePayload(
        const std::optional<CloudEventContent>& before, const CloudEventContent& after, bool allowPast);

    // Ended: not active. Today: active and before the start of tomorrow, earlier days included.
    // Tomorrow: active and within tomorrow.
    bool belongs(CloudEventSection section, Date now, const Calendar& calendar) const;
};

}
