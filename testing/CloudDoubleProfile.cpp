// Preferences and profile services of the double: the document, avatars, sharing, schedules,
// visibility, responses to shared events and the weather.
#include "testing/CloudDoubleService.h"

#include "wire/UuidText.h"

#include <QMutexLocker>
#include <QTimeZone>

namespace prane::testing {

using namespace DoubleWire;

namespace {

    // Versions travel as decimal strings, and a client's base_version is compared as text: "07"
    // does not match version 7.
    QString text(std::int64_t number) { return QString::number(number); }

    // Each friendship has two share records, one per member. The owner is the member whose
    // schedule the record opens to the other.
    QString shareKey(const QString& friendshipId, const QString& owner)
    {
        return friendshipId + u'\n' + owner;
    }

    // A path segment between `prefix` and `suffix`, percent-decoded; empty when the path has
    // another form.
    std::optional<QString> segment(const QByteArray& path, QByteArrayView prefix, QByteArrayView suffix)
    {
        // The size test refuses an empty segment and also an overlap: "profiles/avatar" has the
        // prefix and the suffix, but they share a slash. It is 15 characters long, the two
        // together 16, so it does not match.
        if (!path.startsWith(prefix) || !path.endsWith(suffix)
            || path.size() <= prefix.size() + suffix.size())
            return std::nullopt;
        const QByteArray raw = path.mid(prefix.size(), path.size() - prefix.size() - suffix.size());
        // Tested before decoding, so a further path level is refused while an encoded slash can
        // still be part of the identifier.
        if (raw.contains('/'))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
    }

    // A JPEG in strict standard base64, at most 1 MiB decoded.
    bool isAvatarImage(const QString& base64)
    {
        const auto result
            = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QByteArray& decoded = result.decoded;
        // Besides the JPEG start bytes and the size of the decoded data, encoding the result again
        // must give the same text. An image sent without its "=" padding therefore fails, even if
        // its bytes are right.
        return result && !decoded.isEmpty() && decoded.size() <= 1048576 && decoded.startsWith("\xFF\xD8\xFF")
            && decoded.toBase64() == base64.toLatin1();
    }

}

// An empty result means that the path is not handled here, so the caller can go on looking. A path
// with an identifier that fits is always answered, with 405 for the wrong method; profile/avatar
// is claimed for DELETE only.
std::optional<DoubleReply> CloudDoubleService::routeProfile(const DoubleRequest& request)
{
    const QByteArray& method = request.method;
    const QByteArray& path = request.path;
    if (path == "profile/avatar" && method == "DELETE")
        return removeAvatar(request);
    if (const auto user = segment(path, "profiles/", "/avatar"))
        return method == "GET" ? avatar(request, *user) : error(405, QStringLiteral("METHOD_NOT_ALLOWED"));
    if (const auto friendship = segment(path, "friends/", "/sharing"))
        return method == "PUT" ? setSharing(request, *friendship)
                               : error(405, QStringLiteral("METHOD_NOT_ALLOWED"));
    if (const auto friendship = segment(path, "friends/", "/schedule"))
        return method == "GET" ? schedule(request, *friendship)
                               : error(405, QStringLiteral("METHOD_NOT_ALLOWED"));
    if (const auto event = segment(path, "events/", "/visibility"))
        return method == "PUT" ? setVisibility(request, *event)
                               : error(405, QStringLiteral("METHOD_NOT_ALLOWED"));
    if (const auto event = segment(path, "shared-events/", "/my-response"))
        return method == "PUT" ? respond(request, *event) : error(405, QStringLiteral("METHOD_NOT_ALLOWED"));
    return std::nullopt;
}

// Gate for all the profile handlers below: it authorises first, then requires the account's
// feature flag. The returned Caller points at the stored account, so changes made through it are
// kept.
CloudDoubleService::Caller CloudDoubleService::profileCaller(const DoubleRequest& request)
{
    const Caller caller = authorise(request);
    if (!caller.account->profileServices)
        refuse(404, "NOT_ENABLED");
    return caller;
}

// An unknown friendship and one between other people get the same 404, so the reply does not
// reveal which it was. The result refers to the stored entry, not to a copy.
CloudDoubleService::Friendship& CloudDoubleService::memberFriendship(
    const Account& account, const QString& friendshipId)
{
    const auto friendship = m_friendships.find(friendshipId);
    if (friendship == m_friendships.end() || !friendship->has(account.userId))
        refuse(404, "FRIENDSHIP_NOT_FOUND");
    return *friendship;
}

// E17
DoubleReply CloudDoubleService::profileServices(const DoubleRequest& request)
{
    noBody(request);
    const Caller caller = profileCaller(request);
    const Account& account = *caller.account;
    AccountJSON::Array shares;
    for (const Friendship& friendship : std::as_const(m_friendships)) {
        if (!friendship.has(account.userId))
            continue;
        for (const QString& owner : { friendship.firstUser, friendship.secondUser }) {
            // value() adds nothing to m_shares. A side never set is reported with the defaults of
            // a Share, and its version there is the one a first setSharing call has to quote.
            const Share share = m_shares.value(shareKey(friendship.id, owner));
            shares.append(AccountJSON::Object { { QStringLiteral("friendship_id"), friendship.id },
                { QStringLiteral("owner_id"), owner }, { QStringLiteral("version"), text(share.version) },
                { QStringLiteral("enabled"), share.enabled } });
        }
    }
    AccountJSON::Array visibility;
    // Goes by the account's events, not by the visibility records, so a record whose event is gone
    // is not listed.
    for (const Event& event : account.events) {
        const Visibility record = account.visibility.value(event.id);
        visibility.append(AccountJSON::Object { { QStringLiteral("event_id"), event.id },
            { QStringLiteral("privacy_version"), text(record.version) },
            { QStringLiteral("is_private"), record.isPrivate } });
    }
    return json(AccountJSON::Object {
        { QStringLiteral("avatar_upload"), account.avatarUpload },
        { QStringLiteral("avatar"),
            AccountJSON::Object { { QStringLiteral("version"), text(account.avatarVersion) },
                { QStringLiteral("has_avatar"), !account.avatarImage.isEmpty() } } },
        { QStringLiteral("shares"), shares },
        { QStringLiteral("visibility"), visibility },
    });
}

// E18
DoubleReply CloudDoubleService::avatar(const DoubleRequest& request, const QString& userId)
{
    noBody(request);
    const Caller caller = profileCaller(request);
    // The caller may see their own avatar and that of anyone they have a friendship with; sharing
    // settings play no part.
    bool allowed = userId == caller.account->userId;
    for (const Friendship& friendship : std::as_const(m_friendships))
        allowed = allowed || (friendship.has(caller.account->userId) && friendship.has(userId));
    const auto owner = m_accounts.constFind(userId);
    // A stranger and a missing account are refused alike. The test must also come before owner is
    // dereferenced below.
    if (!allowed || owner == m_accounts.constEnd())
        refuse(404, "NOT_FOUND");
    AccountJSON::Object reply { { QStringLiteral("version"), text(owner->avatarVersion) } };
    // Without an image the reply still has the version, which distinguishes a removed avatar from
    // an error.
    if (!owner->avatarImage.isEmpty())
        reply.insert(QStringLiteral("image"), QString::fromLatin1(owner->avatarImage));
    return json(reply);
}

// E19
DoubleReply CloudDoubleService::uploadAvatar(const DoubleRequest& request)
{
    const Caller caller = profileCaller(request);
    const AccountJSON::Object body = objectBody(request);
    Account& account = *caller.account;
    const QString uploadId = string(body, QStringLiteral("upload_id"));
    const QString image = string(body, QStringLiteral("image"));
    // Checked outside once(), so on repeated uploads too. A missing base_version is a 422 here;
    // one that is present but out of date is a 409 further down.
    if (!UuidText::isValid(uploadId) || !isAvatarImage(image)
        || !body.contains(QStringLiteral("base_version")))
        refuse(422, "INVALID_INPUT");
    // The key joins user and upload id, so equal upload ids of two users do not collide. The
    // version test has to sit inside the callback: an upload based on "3" raises the version to 4,
    // and a repeat of it still says "3", which would be a conflict if tested outside.
    return once(m_uploads, account.userId + u'\n' + uploadId, [&] {
        if (!account.avatarUpload)
            refuse(403, "AVATAR_UPLOAD_DISABLED");
        if (body.value(QStringLiteral("base_version")).stringValue() != text(account.avatarVersion))
            refuse(409, "VERSION_CONFLICT");
        account.avatarImage = image.toLatin1();
        account.avatarVersion += 1;
        return json(AccountJSON::Object { { QStringLiteral("version"), text(account.avatarVersion) },
            { QStringLiteral("has_avatar"), true } });
    });
}

// E20
DoubleReply CloudDoubleService::removeAvatar(const DoubleRequest& request)
{
    noBody(request);
    const Caller caller = profileCaller(request);
    Account& account = *caller.account;
    const auto baseVersion = request.queryItem(u"base_version");
    // Exactly one query item is allowed: base_version=3&x=1 is refused although base_version can
    // be read.
    if (!baseVersion || request.query.count('&') > 0)
        refuse(422, "INVALID_INPUT");
    if (*baseVersion != text(account.avatarVersion))
        refuse(409, "VERSION_CONFLICT");
    account.avatarImage.clear();
    // Removal raises the version as well, so an upload prepared against the earlier state meets a
    // conflict instead of bringing an image back unnoticed.
    account.avatarVersion += 1;
    return json(AccountJSON::Object { { QStringLiteral("version"), text(account.avatarVersion) },
        { QStringLiteral("has_avatar"), false } });
}

// E21
DoubleReply CloudDoubleService::setSharing(const DoubleRequest& request, const QString& friendshipId)
{
    const Caller caller = profileCaller(request);
    const AccountJSON::Object body = objectBody(request);
    const bool enabled = boolean(body, QStringLiteral("enabled"));
    const Friendship& friendship = memberFriendship(*caller.account, friendshipId);
    // The key uses the caller's own id, so a member can change only their own side. operator[]
    // creates a default record on first use, matching what profileServices reports for it.
    Share& share = m_shares[shareKey(friendship.id, caller.account->userId)];
    if (body.value(QStringLiteral("base_version")).stringValue() != text(share.version))
        refuse(409, "VERSION_CONFLICT");
    share.enabled = enabled;
    share.version += 1;
    return json(AccountJSON::Object {
        { QStringLiteral("version"), text(share.version) }, { QStringLiteral("enabled"), share.enabled } });
}

// E22
DoubleReply CloudDoubleService::schedule(const DoubleRequest& request, const QString& friendshipId)
{
    noBody(request);
    const Caller caller = profileCaller(request);
    const auto zoneName = request.queryItem(u"timezone");
    // A missing timezone gives an empty name and so an invalid zone; the test below refuses both
    // cases.
    const QTimeZone zone(zoneName.value_or(QString()).toUtf8());
    if (!zoneName || !zone.isValid() || request.query.count('&') > 0)
        refuse(422, "INVALID_INPUT");
    const Friendship& friendship = memberFriendship(*caller.account, friendshipId);
    const QString friendId = friendship.other(caller.account->userId);
    const Account& peer = m_accounts[friendId];

    // Today and tomorrow in the caller's zone.
    const QDate today = now().toDateTime().toTimeZone(zone).date();
    // The window includes its start and excludes its end. In a zone at UTC+2, 23:30Z on 10 May is
    // already 11 May, so it runs from 10 May 22:00Z to 12 May 22:00Z. Taking midnight from the
    // zone for both ends keeps it right when clocks change and two days are not 48 hours.
    const Date start = Date::fromDateTime(today.startOfDay(zone));
    const Date end = Date::fromDateTime(today.addDays(2).startOfDay(zone));
    const auto inWindow = [&](const QString& at) {
        const QDateTime moment = QDateTime::fromString(at, Qt::ISODateWithMs);
        // A time that does not parse is outside the window, so such an event is left out without
        // failing the request.
        return moment.isValid() && Date::fromDateTime(moment) >= start && Date::fromDateTime(moment) < end;
    };

    // Looks at the friend's side of the friendship. Whether the caller shares their own schedule
    // makes no difference.
    const bool shared = m_shares.value(shareKey(friendship.id, friendId)).enabled;
    AccountJSON::Array items;
    if (shared) {
        for (const Event& event : peer.events) {
            // Private events are dropped silently; the reply gives no count or hint of them.
            if (!peer.visibility.value(event.id).isPrivate && inWindow(event.scheduledAt)) {
                items.append(AccountJSON::Object { { QStringLiteral("title"), event.title },
                    { QStringLiteral("scheduled_at"), event.scheduledAt },
                    { QStringLiteral("status"), event.status } });
            }
        }
    }
    AccountJSON::Array common;
    // Events the two have in common are listed even when the friend shares nothing, and only while
    // pending or scheduled.
    for (const SharedEvent& event : std::as_const(m_sharedEvents)) {
        if (event.friendshipId == friendship.id && inWindow(event.scheduledAt)
            && (event.status == QStringLiteral("pending_acceptance")
                || event.status == QStringLiteral("scheduled"))) {
            common.append(AccountJSON::Object { { QStringLiteral("title"), event.title },
                { QStringLiteral("scheduled_at"), event.scheduledAt },
                { QStringLiteral("status"), event.status } });
        }
    }
    return json(AccountJSON::Object { { QStringLiteral("shared"), shared },
        { QStringLiteral("items"), items }, { QStringLiteral("common"), common } });
}

// E23
DoubleReply CloudDoubleService::setVisibility(const DoubleRequest& request, const QString& eventId)
{
    const Caller caller = profileCaller(request);
    const AccountJSON::Object body = objectBody(request);
    const bool isPrivate = boolean(body, QStringLiteral("is_private"));
    Account& account = *caller.account;
    // Tested with contains() because operator[] below would create a record for any id. The search
    // covers the caller's own account, so another user's event is a 404.
    if (!account.visibility.contains(eventId))
        refuse(404, "EVENT_NOT_FOUND");
    Visibility& record = account.visibility[eventId];
    if (body.value(QStringLiteral("base_version")).stringValue() != text(record.version))
        refuse(409, "VERSION_CONFLICT");
    record.isPrivate = isPrivate;
    record.version += 1;
    return json(AccountJSON::Object { { QStringLiteral("privacy_version"), text(record.version) },
        { QStringLiteral("is_private"), record.isPrivate } });
}

// E24
DoubleReply CloudDoubleService::respond(const DoubleRequest& request, const QString& sharedEventId)
{
    const Caller caller = profileCaller(request);
    const AccountJSON::Object body = objectBody(request);
    const QString status = string(body, QStringLiteral("status"));
    const QString baseVersion = string(body, QStringLiteral("base_version"));
    if (status != QStringLiteral("completed") && status != QStringLiteral("skipped"))
        refuse(422, "INVALID_INPUT");
    const auto event = m_sharedEvents.find(sharedEventId);
    // The end of m_friendships stands for a missing event as well as a missing friendship, so the
    // single test below covers both and the event is not dereferenced when absent.
    const auto friendship
        = event == m_sharedEvents.end() ? m_friendships.end() : m_friendships.find(event->friendshipId);
    if (friendship == m_friendships.end() || !friendship->has(caller.account->userId))
        refuse(404, "EVENT_NOT_FOUND");
    // Precedes the status test, so a client with an outdated version is told of the conflict first
    // and can reload.
    if (baseVersion != text(event->version))
        refuse(409, "VERSION_CONFLICT");
    if (event->status != QStringLiteral("scheduled"))
        refuse(409, "RESPONSE_NOT_ALLOWED");
    // Kept per user, with the event's own status and version untouched. Both members can therefore
    // answer with the same base_version, and a second answer by one of them replaces the first.
    event->personalStatus.insert(caller.account->userId, status);
    return json(AccountJSON::Object { { QStringLiteral("personal_status"), status } });
}

// E25: the service's relay, where the account has profile services.
DoubleReply CloudDoubleService::weather(const DoubleRequest& request)
{
    // Called for its refusals alone; the Caller it returns is not needed.
    profileCaller(request);
    return handOver(request);
}

void CloudServiceDouble::setFeatures(
    const QString& subject, bool avatarUpload, bool profileServices, bool collaboration)
{
    // Held until the function returns, so the three flags change together for any other code that
    // takes m_mutex.
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    account.avatarUpload = avatarUpload;
    account.profileServices = profileServices;
    account.collaboration = collaboration;
}

}
