// Sync through the double: the service answers, with the account's faults in front of it, and the
// double gives cursors of its own so that a test can expire them.
#include "testing/CloudDoubleService.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUrl>

namespace prane::testing {

using namespace DoubleWire;

namespace {

    // The body with the string member `key` (its first occurrence), `from`, set to `to`. The service's
    // replies are not parsed and written again, so that the records in them stay as it sent them.
    QByteArray withMember(const QByteArray& body, QByteArrayView key, const QString& from, const QString& to)
    {
        // The search is for the serialized text with no space after the colon: for the key
        // next_cursor and the value x it looks for "next_cursor":"x". A reply spaced or escaped in
        // another way would not be found.
        QByteArray result = body;
        const QByteArray name = '"' + key.toByteArray() + "\":";
        const QByteArray old = name + AccountJSON(from).toJson();
        const qsizetype at = result.indexOf(old);
        if (at < 0)
            refuse(500, "INTERNAL");
        return result.replace(at, old.size(), QByteArray(name + AccountJSON(to).toJson()));
    }

}

// Every call makes a new text, so a page read twice yields two cursors that both work. With three
// cursors stored, the result is "c/3+", a random 64-bit number in base 36, and "=". The count can
// repeat after expireCursors(); the random part keeps the texts apart.
QString CloudDoubleService::issueCursor(const Account& account, const QString& serviceCursor)
{
    // Holds "/", "+" and "=", as the service's do, so that a client that does not encode them shows.
    const QString cursor = QStringLiteral("c/%1+%2=")
                               .arg(m_cursors.size())
                               .arg(QString::number(QRandomGenerator::system()->generate64(), 36));
    // The user id lets expireCursors() pick out one account's cursors; the service's cursor lets
    // changes() translate back.
    m_cursors.insert(cursor, Cursor { account.userId, serviceCursor });
    return cursor;
}

DoubleReply CloudDoubleService::changes(const DoubleRequest& request, Account& account)
{
    DoubleRequest forwarded = request;
    // Only a query that is the cursor alone is rebuilt; one with "&" is forwarded unchanged. A
    // cursor removed by expireCursors() is no longer found here, so its own text reaches the
    // service, which never issued it.
    if (const auto cursor = request.queryItem(u"cursor"); cursor && !request.query.contains('&')) {
        // One the double gave is the service's again; any other goes as it came.
        if (const auto known = m_cursors.constFind(*cursor); known != m_cursors.constEnd())
            forwarded.query = "cursor=" + QUrl::toPercentEncoding(known->serviceCursor);
    }
    // A feed without end: each time it is read, another device acts once more.
    if (account.endlessFeed) {
        // The change goes in before the read is forwarded, so a client that had caught up with the
        // log still finds a new record behind its cursor.
        const QString id = newId();
        m_backend->appendChange(account.userId, QStringLiteral("activity"), id,
            AccountJSON::Object { { QStringLiteral("id"), id }, { QStringLiteral("event_id"), newId() },
                { QStringLiteral("action"), QStringLiteral("edit") } });
    }
    DoubleReply reply = m_backend->forward(forwarded, account.features);
    if (reply.status != 200)
        return reply;
    const QString next
        = AccountJSON::parse(reply.body)[QStringLiteral("next_cursor")].stringValue().value_or(QString());
    reply.body = withMember(reply.body, "next_cursor", next, issueCursor(account, next));
    // Only the flag is changed. The cursor stays a real position in the log, so the client can go
    // on from it once the fault is off.
    if (account.endlessFeed)
        reply.body.replace("\"has_more\":false", "\"has_more\":true");
    return reply;
}

DoubleReply CloudDoubleService::createSnapshot(const DoubleRequest& request, Account& account)
{
    // The id is noted only from a 200 reply, for expireCursors() to add to the expired set later;
    // the reply itself goes out unchanged.
    DoubleReply reply = m_backend->forward(request, account.features);
    if (reply.status == 200) {
        if (const auto id = AccountJSON::parse(reply.body)[QStringLiteral("snapshot_id")].stringValue())
            account.snapshots.insert(*id);
    }
    return reply;
}

DoubleReply CloudDoubleService::snapshotPage(
    const DoubleRequest& request, Account& account, const QString& snapshotId)
{
    // This comes first, so that an expired snapshot gets 410 even while the loop fault is on.
    if (account.expiredSnapshots.contains(snapshotId))
        refuse(410, "SNAPSHOT_EXPIRED");
    const std::optional<QString> pageCursor = request.queryItem(u"page_cursor");
    // A page cursor of the loop stands for the page it was given on, so that once the loop ends the
    // download goes on from there.
    const auto looped
        = pageCursor ? account.loopCursors.constFind(*pageCursor) : account.loopCursors.constEnd();
    // Say the client asks for page p when the loop starts: it gets loop/a, which stands for p.
    // Asking with loop/a yields loop/b, again for p, because the stored value is carried over and
    // not the loop cursor itself. If the loop began on the first page, the stored value is an
    // optional without a value.
    const std::optional<QString> standsFor = looped != account.loopCursors.constEnd() ? *looped : pageCursor;
    if (account.loopingSnapshots && request.method == "GET") {
        // Two page cursors taking turns, each page with an event never seen before.
        const QString next = pageCursor.value_or(QString()) == u"loop/a" ? QStringLiteral("loop/b")
                                                                         : QStringLiteral("loop/a");
        account.loopCursors.insert(next, standsFor);
        const QString at = timestamp(now());
        return json(AccountJSON::Object { { QStringLiteral("data_generation"), account.dataGeneration },
            { QStringLiteral("snapshot_id"), snapshotId },
            { QStringLiteral("items"),
                AccountJSON::Array { AccountJSON::Object { { QStringLiteral("id"), newId() },
                    { QStringLiteral("version"), QStringLiteral("1") },
                    { QStringLiteral("title"), QStringLiteral("迴圈") },
                    { QStringLiteral("status"), QStringLiteral("active") },
                    { QStringLiteral("scheduled_at"), at }, { QStringLiteral("original_at"), at },
                    { QStringLiteral("created_at"), at }, { QStringLiteral("updated_at"), at } } } },
            { QStringLiteral("next_page_cursor"), next } });
    }
    DoubleRequest forwarded = request;
    // With the loop off, loop/b goes out as page_cursor=p, or with no query at all when it stands
    // for the first page. The service never gave out the loop's texts, so it must not be sent
    // them.
    if (looped != account.loopCursors.constEnd()) {
        forwarded.hasQuery = standsFor.has_value();
        forwarded.query = standsFor ? "page_cursor=" + QUrl::toPercentEncoding(*standsFor) : QByteArray();
    }
    DoubleReply reply = m_backend->forward(forwarded, account.features);
    if (reply.status != 200)
        return reply;
    // A page without this member as a string goes out unchanged. Where it is present, changes()
    // can translate it back and expireCursors() can end it, which needs a cursor of the double's
    // own.
    if (const auto cursor = AccountJSON::parse(reply.body)[QStringLiteral("sync_cursor")].stringValue())
        reply.body = withMember(reply.body, "sync_cursor", *cursor, issueCursor(account, *cursor));
    return reply;
}

// Control.

QString CloudServiceDouble::bumpDataGeneration(const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    account.dataGeneration = newId();
    m_service->m_backend->setDataGeneration(account.userId, account.dataGeneration);
    return account.dataGeneration;
}

void CloudServiceDouble::expireCursors(const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    auto& cursors = m_service->m_cursors;
    // erase() hands back the next entry, so the loop steps on by itself only where nothing was
    // removed. Other accounts' cursors stay.
    for (auto cursor = cursors.begin(); cursor != cursors.end();)
        cursor = cursor->userId == account.userId ? cursors.erase(cursor) : std::next(cursor);
    account.expiredSnapshots.unite(account.snapshots);
}

void CloudServiceDouble::changeEvent(
    const QString& subject, const QString& eventId, const AccountJSON& members)
{
    QMutexLocker lock(&m_mutex);
    m_service->m_backend->changeEvent(m_service->accountForSubject(subject).userId, eventId, members);
}

void CloudServiceDouble::setSyncFaults(const QString& subject, bool endlessFeed, bool loopingSnapshots)
{
    QMutexLocker lock(&m_mutex);
    auto& account = m_service->accountForSubject(subject);
    // Both switches are set on each call, so passing false turns a fault off. The loop's cursors
    // are kept, since snapshotPage() needs them to resume a download.
    account.endlessFeed = endlessFeed;
    account.loopingSnapshots = loopingSnapshots;
}

void CloudServiceDouble::deleteEvent(const QString& subject, const QString& eventId)
{
    QMutexLocker lock(&m_mutex);
    m_service->m_backend->deleteEvent(m_service->accountForSubject(subject).userId, eventId);
}

void CloudServiceDouble::appendRawChange(
    const QString& subject, const QString& entityType, const QString& entityId, const AccountJSON& payload)
{
    QMutexLocker lock(&m_mutex);
    m_service->m_backend->appendChange(
        m_service->accountForSubject(subject).userId, entityType, entityId, payload);
}

AccountJSON CloudServiceDouble::event(const QString& subject, const QString& eventId) const
{
    QMutexLocker lock(&m_mutex);
    const auto* account = m_service->findAccount(subject);
    return account ? m_service->m_backend->event(account->userId, eventId) : AccountJSON();
}

QString CloudServiceDouble::acknowledgedCursor(const QString& subject, const QString& installationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_service->m_backend->acknowledgedCursor(deviceId(subject, installationId));
}

void CloudServiceDouble::setFeatures(
    const QString& subject, bool avatarUpload, bool profileServices, bool collaboration)
{
    QMutexLocker lock(&m_mutex);
    // The sync handlers pass these along with each request they forward, so a switch counts from
    // the next request on.
    m_service->accountForSubject(subject).features = { avatarUpload, profileServices, collaboration };
}

QString CloudServiceDouble::befriend(
    const QString& inviter, const QString& invitee, bool inviterShares, bool inviteeShares)
{
    QMutexLocker lock(&m_mutex);
    return m_service->m_backend->befriend(m_service->accountForSubject(inviter).userId,
        m_service->accountForSubject(invitee).userId, inviterShares, inviteeShares);
}
}
