/*
 * Converts events between the service's JSON and the planner's types and sorts them into day
 * sections. Reading is all or nothing: one unusable required member drops the whole event. Writing
 * sends only what differs from the earlier content, with times compared through sameTime, so a
 * difference smaller than the text form can carry does not count as a change.
 */
#include "planner-core/CloudEvent.h"

#include "planner-core/InternetDateTime.h"

#include <algorithm>
#include <cmath>

namespace prane {

std::optional<CloudEvent> CloudEvent::fromJSON(const AccountJSON& json)
{
    const auto id = json.value(QStringLiteral("id")).stringValue();
    const auto title = json.value(QStringLiteral("title")).stringValue();
    const auto scheduledAt = json.value(QStringLiteral("scheduled_at")).stringValue();
    if (!id || !title || !scheduledAt)
        return std::nullopt;
    const auto date = parseTimestamp(*scheduledAt);
    if (!date)
        return std::nullopt;
    const auto status = json.value(QStringLiteral("status")).stringValue();
    const auto version = json.value(QStringLiteral("version")).stringValue();
    if (!status || !version)
        return std::nullopt;
    return CloudEvent { *id, *title, json.value(QStringLiteral("note")).stringValue().value_or(QString()),
        *date, *status, *version };
}

std::optional<Date> CloudEvent::parseTimestamp(QStringView text)
{
    // Each call accepts one form only, so text with a fraction is tried first and text without one
    // second; failing both leaves the time absent.
    if (const auto date = InternetDateTime::read(text, InternetDateTime::Fraction::required))
        return date;
    return InternetDateTime::read(text, InternetDateTime::Fraction::forbidden);
}

QString CloudEvent::formatTimestamp(Date date)
{
    // Far outside any calendar the service uses; keeps the conversion defined for any double.
    constexpr double limit = 1e12;
    // NaN and infinity are written as the reference date, because clamping cannot repair NaN and
    // converting it to an integer is undefined.
    const double seconds
        = date.isFinite() ? std::clamp(date.secondsSinceReferenceDate(), -limit, limit) : 0.0;
    // Floor rather than truncation keeps the fraction from going negative before the reference
    // date: -0.25 splits into -1 second and 750 milliseconds.
    double whole = std::floor(seconds);
    // A millisecond read from text is held a few hundred nanoseconds below its value; anything within
    // a microsecond of the next millisecond is that millisecond, the rest is truncated.
    auto millisecond = std::int64_t(std::floor((seconds - whole) * 1000.0 + 0.001));
    // The added 0.001 can carry into the next second: a fraction of 0.9999995 gives 1000.0005,
    // hence 1000, which becomes one more second and 0 milliseconds.
    if (millisecond >= 1000) {
        whole += 1;
        millisecond -= 1000;
    }
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(
        (std::int64_t(whole) + std::int64_t(Date::referenceOffset)) * 1000 + millisecond, QTimeZone::utc());
    return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

bool CloudEvent::sameTime(Date a, Date b) { return std::abs(a.secondsSince(b)) < timeTolerance; }

AccountJSON::Object CloudEvent::writePayload(
    const std::optional<CloudEventContent>& before, const CloudEventContent& after, bool allowPast)
{
    AccountJSON::Object payload;
    if (!before || before->title != after.title)
        payload.insert(QStringLiteral("title"), after.title);
    if (!before || before->note != after.note)
        payload.insert(QStringLiteral("note"), after.note);
    // "allow_past" goes out only beside a time, whatever the caller passed; when nothing changed
    // the payload is empty.
    if (!before || !sameTime(before->date, after.date)) {
        payload.insert(QStringLiteral("scheduled_at"), formatTimestamp(after.date));
        payload.insert(QStringLiteral("allow_past"), allowPast);
    }
    return payload;
}

bool CloudEvent::belongs(CloudEventSection section, Date now, const Calendar& calendar) const
{
    const bool active = status == u"active";
    if (section == CloudEventSection::ended)
        return !active;
    if (!active)
        return false;
    const Date startOfTomorrow = calendar.addingDays(calendar.startOfDay(now), 1);
    if (section == CloudEventSection::today)
        return date < startOfTomorrow;
    // The end is exclusive, and an active event from the day after tomorrow onwards belongs to no
    // section.
    return date >= startOfTomorrow && date < calendar.addingDays(startOfTomorrow, 1);
}

}
