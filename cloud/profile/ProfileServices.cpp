/*
 * Keeps the client's copy of the profile service's state: one configuration document, a map of
 * avatar bytes by user, a message and a busy flag. Reads replace that state and signal only real
 * changes. Writes go through guardedWrite, which admits one at a time, sends the request and
 * reloads the configuration before releasing the flag, so the next write starts from fresh version
 * numbers. A null configuration means the service is unavailable and blocks writes. Coroutines
 * hold a QPointer to this object and check it after a suspension before touching members again.
 */
#include "cloud/profile/ProfileServices.h"

#include "account/AccountClient.h"
#include "account/AccountClientError.h"
#include "account/WorkerThread.h"
#include "planner-core/InternetDateTime.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/timeline/TimelineEvent.h"
#include "wire/ObjectLifetime.h"
#include "wire/UuidText.h"

#include <QTimeZone>
#include <QUrl>

#include <cmath>

namespace prane {

namespace {

    const QString unavailableText = QStringLiteral("這個服務尚未啟用照片與行程分享，原資料保留。");
    const QString unconfirmedText = QStringLiteral("修改未確認，請重新讀取後再試；原資料已保留。");
    const QString uploadOffText = QStringLiteral("照片儲存服務尚未設定。");
    const QString visibilityMissingText = QStringLiteral("請先同步這件安排，再設定可見範圍。");

    // Throws instead of returning null, so a vanished client takes the same route as a failed
    // request: caught in load, loadAvatar and guardedWrite, passed to the caller by schedule and
    // weather.
    AccountClient& liveClient(const QPointer<AccountClient>& client)
    {
        if (!client)
            throw AccountClientError(AccountClientError::loginRequired);
        return *client;
    }

    // Standard base64 with nothing ignored: padding required, no line breaks or stray characters.
    std::optional<QByteArray> strictBase64(const QString& text)
    {
        for (QChar c : text) {
            if (c.unicode() > 0x7F)
                return std::nullopt;
        }
        const QByteArray ascii = text.toLatin1();
        const auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
        // Encoding the result again catches what a decoder may let through: "QQ" without padding
        // and "QR==" with stray low bits both stand for "A", whose only accepted form is "QQ==".
        if (!result || result.decoded.toBase64() != ascii)
            return std::nullopt;
        return result.decoded;
    }

    QString weatherLabel(const QString& symbol)
    {
        struct Label {
            const char* fragment;
            const char* label;
        };
        // The first fragment found wins, so the order matters: "rainandthunder" contains both
        // "thunder" and "rain" and is labelled as thunder. A symbol with none of them gets the
        // clear-sky label.
        static const Label labels[] = {
            { "thunder", "雷雨" },
            { "snow", "降雪" },
            { "sleet", "雨夾雪" },
            { "rain", "有雨" },
            { "fog", "有霧" },
            { "cloud", "多雲" },
        };
        for (const Label& row : labels) {
            if (symbol.contains(QLatin1String(row.fragment)))
                return QString::fromUtf8(row.label);
        }
        return QStringLiteral("晴朗");
    }

}

ProfileServices::ProfileServices(AccountClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
}

void ProfileServices::setConfiguration(const AccountJSON& configuration)
{
    if (m_configuration == configuration)
        return;
    m_configuration = configuration;
    Q_EMIT configurationChanged();
}

void ProfileServices::setMessage(const QString& message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void ProfileServices::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// Without bytes the entry is removed. The signal is sent only when the map really changed; avatar
// views ask again and again, and each signal repaints all of them.
void ProfileServices::storeImage(const QString& userID, std::optional<QByteArray> bytes)
{
    if (bytes) {
        const auto found = m_images.constFind(userID);
        if (found != m_images.constEnd() && *found == *bytes)
            return;
        m_images.insert(userID, *bytes);
    } else if (!m_images.remove(userID)) {
        return;
    }
    Q_EMIT imagesChanged();
}

std::optional<QString> ProfileServices::pathSegment(const QString& identifier)
{
    // Percent-encoding leaves dots alone, so these two would act as path steps instead of a name.
    // A slash needs no such check: "a/b" becomes "a%2Fb" and remains one segment.
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

QString ProfileServices::timeZoneQuery(const QByteArray& zoneID)
{
    // The slash is exempt from encoding, so "Asia/Taipei" goes out as it is.
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(zoneID), "/");
    return encoded.isEmpty() ? QStringLiteral("UTC") : QString::fromLatin1(encoded);
}

QCoro::Task<> ProfileServices::load()
{
    QPointer<ProfileServices> self(this);
    std::optional<AccountJSON> document;
    // Every failure ends the same way, with no document. The outcome is handled after the try
    // block, once it is known that this object still exists.
    try {
        document = co_await liveClient(m_client).authorizedSend(
            QStringLiteral("GET"), QStringLiteral("profile-services"));
    } catch (...) {
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    if (document) {
        setConfiguration(*document);
        setMessage(QString());
    } else {
        // The null configuration makes guardedWrite refuse until a later load succeeds. Stored
        // pictures go as well, so views fall back to their letters.
        setConfiguration(AccountJSON());
        if (!m_images.isEmpty()) {
            m_images.clear();
            Q_EMIT imagesChanged();
        }
        setMessage(unavailableText);
    }
}

// Takes the identifier by value because the coroutine still needs it after suspending, when a
// caller's string may be gone. Any failure, from the request to the base64 check, leaves the bytes
// empty and so removes the stored picture.
QCoro::Task<> ProfileServices::loadAvatar(QString userID)
{
    // The identifier is put into the path without encoding, so nothing but a valid UUID may pass.
    if (!UuidText::isValid(userID))
        co_return;
    QPointer<ProfileServices> self(this);
    std::optional<QByteArray> bytes;
    try {
        const AccountJSON answer = co_await liveClient(m_client).authorizedSend(
            QStringLiteral("GET"), QStringLiteral("profiles/") + userID + QStringLiteral("/avatar"));
        // A photo's text runs to megabytes: it is checked and decoded on a worker thread.
        if (const auto image = answer[QStringLiteral("image")].stringValue()) {
            if (image->size() < AccountClient::largeReplyBytes) {
                bytes = strictBase64(*image);
            } else {
                // The worker gets its own copy of the text, independent of the answer and of this
                // object.
                auto decoding = onWorkerThread([image = *image] { return strictBase64(image); });
                bytes = co_await std::move(decoding);
            }
        }
    } catch (...) {
    }
    if (self)
        storeImage(userID, bytes);
}

QString ProfileServices::unconfirmedMessage() { return unconfirmedText; }

QCoro::Task<bool> ProfileServices::write(QString method, QString path, std::optional<AccountJSON> body)
{
    return guardedWrite(std::move(method), std::move(path), std::move(body));
}

// The result tells whether the request was accepted, not whether the reload worked: it is true
// even when load then fails and clears the configuration. A refusal because of a running write or
// a null configuration sets no message, while a failed request does.
QCoro::Task<bool> ProfileServices::guardedWrite(
    QString method, std::optional<QString> path, std::optional<AccountJSON> body)
{
    if (m_busy || m_configuration.isNull())
        co_return false;
    QPointer<ProfileServices> self(this);
    // Set before the first suspension, so a second write started meanwhile is turned away by the
    // check above.
    setBusy(true);
    bool sent = false;
    try {
        // A path that cannot be built is refused like a failed request.
        if (!path)
            throw AccountClientError(AccountClientError::invalidEndpoint);
        co_await liveClient(m_client).authorizedSend(method, *path, body);
        sent = true;
    } catch (...) {
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self, false);
    if (!sent) {
        setMessage(unconfirmedText);
        setBusy(false);
        co_return false;
    }
    // Still busy here: releasing the flag earlier would let another write send a base version that
    // this one has just made outdated.
    co_await load();
    PRANE_CO_RETURN_UNLESS_ALIVE(self, false);
    setBusy(false);
    co_return true;
}

QCoro::Task<bool> ProfileServices::uploadAvatar(QByteArray image, QUuid uploadID)
{
    // A missing field counts as off, and so does a null configuration.
    if (m_configuration[QStringLiteral("avatar_upload")].boolValue() != true) {
        setMessage(uploadOffText);
        co_return false;
    }
    QPointer<ProfileServices> self(this);
    // The caller supplies the upload identifier, so repeating the same upload can carry the same
    // one. The base version is the avatar version last loaded.
    const AccountJSON body = AccountJSON::Object {
        { QStringLiteral("image"), QString::fromLatin1(image.toBase64()) },
        { QStringLiteral("upload_id"), UuidText::upper(uploadID) },
        { QStringLiteral("base_version"),
            m_configuration[QStringLiteral("avatar")][QStringLiteral("version")] },
    };
    const bool written = co_await guardedWrite(QStringLiteral("PUT"), QStringLiteral("profile/avatar"), body);
    if (!self || !written)
        co_return written;
    // The picture is read back from the service, not taken from the uploaded bytes, so the map
    // holds what the service returns. The session is looked up only now, as it may have ended
    // during the write.
    if (m_client) {
        if (const auto session = m_client->session())
            co_await loadAvatar(session->user.id);
    }
    co_return true;
}

QCoro::Task<bool> ProfileServices::removeAvatar()
{
    QPointer<ProfileServices> self(this);
    // Without a known version "0" is sent, as setSharing does for a share that has no record yet.
    const QString version
        = m_configuration[QStringLiteral("avatar")][QStringLiteral("version")].stringValue().value_or(
            QStringLiteral("0"));
    // The version is a query value: encoded, so that "&" or "#" cannot add to the query.
    const bool written = co_await guardedWrite(QStringLiteral("DELETE"),
        QStringLiteral("profile/avatar?base_version=")
            + QString::fromLatin1(QUrl::toPercentEncoding(version)),
        std::nullopt);
    if (!self || !written)
        co_return written;
    if (m_client) {
        // No request is needed: the removal was accepted, so the entry is simply dropped and the
        // views show the letter.
        if (const auto session = m_client->session())
            storeImage(session->user.id, std::nullopt);
    }
    co_return true;
}

// Both identifiers must match, since one friendship can have records of different owners. A
// missing or malformed list counts as empty.
std::optional<AccountJSON> ProfileServices::share(const QString& friendshipID, const QString& ownerID) const
{
    for (const AccountJSON& record :
        m_configuration[QStringLiteral("shares")].arrayValue().value_or(AccountJSON::Array())) {
        if (record[QStringLiteral("friendship_id")].stringValue() == friendshipID
            && record[QStringLiteral("owner_id")].stringValue() == ownerID)
            return record;
    }
    return std::nullopt;
}

QCoro::Task<bool> ProfileServices::setSharing(QString friendshipID, QString ownerID, bool enabled)
{
    const std::optional<AccountJSON> record = share(friendshipID, ownerID);
    const AccountJSON body = AccountJSON::Object {
        { QStringLiteral("enabled"), enabled },
        { QStringLiteral("base_version"),
            record ? (*record)[QStringLiteral("version")] : AccountJSON(QStringLiteral("0")) },
    };
    // An unusable identifier is passed on as a missing path instead of returning here, so that
    // guardedWrite reports it like any failed request.
    const auto segment = pathSegment(friendshipID);
    co_return co_await guardedWrite(QStringLiteral("PUT"),
        segment ? std::optional(QStringLiteral("friends/") + *segment + QStringLiteral("/sharing"))
                : std::nullopt,
        body);
}

// A plain read outside the write guard: it works during a write, leaves message and busy flag
// alone, and lets its errors reach the caller.
QCoro::Task<AccountJSON> ProfileServices::schedule(QString friendshipID)
{
    const auto segment = pathSegment(friendshipID);
    if (!segment)
        throw AccountClientError(AccountClientError::invalidEndpoint);
    co_return co_await liveClient(m_client).authorizedSend(QStringLiteral("GET"),
        QStringLiteral("friends/") + *segment + QStringLiteral("/schedule?timezone=")
            + timeZoneQuery(QTimeZone::systemTimeZoneId()));
}

std::optional<AccountJSON> ProfileServices::visibility(const QString& eventID) const
{
    for (const AccountJSON& record :
        m_configuration[QStringLiteral("visibility")].arrayValue().value_or(AccountJSON::Array())) {
        if (record[QStringLiteral("event_id")].stringValue() == eventID)
            return record;
    }
    return std::nullopt;
}

QCoro::Task<bool> ProfileServices::setVisibility(QString eventID, bool isPrivate)
{
    const std::optional<AccountJSON> record = visibility(eventID);
    // Unlike a share, an event without a record has no version to start from, so nothing is sent
    // and the message asks for a sync first.
    if (!record) {
        setMessage(visibilityMissingText);
        co_return false;
    }
    const AccountJSON body = AccountJSON::Object {
        { QStringLiteral("is_private"), isPrivate },
        { QStringLiteral("base_version"), (*record)[QStringLiteral("privacy_version")] },
    };
    const auto segment = pathSegment(eventID);
    co_return co_await guardedWrite(QStringLiteral("PUT"),
        segment ? std::optional(QStringLiteral("events/") + *segment + QStringLiteral("/visibility"))
                : std::nullopt,
        body);
}

QCoro::Task<bool> ProfileServices::respond(TimelineEvent event, bool completed)
{
    QPointer<ProfileServices> self(this);
    // If this load fails, the configuration is null, guardedWrite returns false and the load's
    // message stays in place. The base version below comes from the event passed in, not from the
    // reloaded document.
    co_await load();
    PRANE_CO_RETURN_UNLESS_ALIVE(self, false);
    const AccountJSON body = AccountJSON::Object {
        { QStringLiteral("status"), completed ? QStringLiteral("completed") : QStringLiteral("skipped") },
        { QStringLiteral("base_version"), event.version },
    };
    const auto segment = pathSegment(event.rawID);
    co_return co_await guardedWrite(QStringLiteral("PUT"),
        segment ? std::optional(QStringLiteral("shared-events/") + *segment + QStringLiteral("/my-response"))
                : std::nullopt,
        body);
}

QCoro::Task<QString> ProfileServices::weather(double latitude, double longitude)
{
    const AccountJSON body = AccountJSON::Object { { QStringLiteral("latitude"), latitude },
        { QStringLiteral("longitude"), longitude } };
    const QString method = QStringLiteral("POST");
    const QString path = QStringLiteral("weather");
    const AccountJSON answer = co_await liveClient(m_client).authorizedSend(method, path, body);
    co_return weatherSummary(answer, QTimeZone::systemTimeZone());
}

// Kept apart from the request, so it depends only on its arguments. Rain at 21.5 degrees gives "有雨
// · 22°C", then the forecast time in the given zone on a second line. A missing or unreadable
// field throws; no partial text is returned.
QString ProfileServices::weatherSummary(const AccountJSON& answer, const QTimeZone& zone)
{
    const auto temperature = answer[QStringLiteral("temperature")].numberValue();
    const auto symbol = answer[QStringLiteral("symbol")].stringValue();
    const auto forecastText = answer[QStringLiteral("forecast")].stringValue();
    if (!temperature || !symbol || !forecastText)
        throw AccountClientError(AccountClientError::invalidResponse);
    // The time may come with or without fractional seconds, and each read accepts just one form,
    // so both are tried.
    std::optional<Date> forecast
        = InternetDateTime::read(*forecastText, InternetDateTime::Fraction::required);
    if (!forecast)
        forecast = InternetDateTime::read(*forecastText, InternetDateTime::Fraction::forbidden);
    if (!forecast)
        throw AccountClientError(AccountClientError::invalidResponse);
    // Halves away from zero; a value beyond 64 bits has no integer form.
    const double rounded = std::round(*temperature);
    // Checked before the cast below, which is undefined for a double outside the range. The upper
    // bound is exclusive because 2^63 itself does not fit, while -2^63 does. The integer form also
    // turns -0.4 into "0", not "-0".
    if (!std::isfinite(rounded) || rounded >= 0x1p63 || rounded < -0x1p63)
        throw AccountClientError(AccountClientError::invalidResponse);
    return weatherLabel(*symbol) + QStringLiteral(" · ") + QString::number(static_cast<qint64>(rounded))
        + QStringLiteral("°C\n預報 ") + TimelineClock::timeText(*forecast, zone);
}

}
