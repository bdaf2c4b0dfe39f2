#pragma once

#include "wire/AccountJSON.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class QTimeZone;

namespace prane {

class AccountClient;
struct TimelineEvent;

// The signed-in account's profile services: the profile services document, avatars, per-friend
// sharing, a friend's schedule, event privacy, responses to shared events and the weather summary.
//
// Every changing request goes through write(), which admits one at a time and only once the
// document has been read. Identifiers from the service go into a path as one percent-encoded
// segment. Lives on the main thread; its coroutines check that it still exists after every wait.
class ProfileServices : public QObject {
    Q_OBJECT

public:
    explicit ProfileServices(AccountClient* client, QObject* parent = nullptr);

    // The document as last read; null when it was never read or the last read failed.
    const AccountJSON& configuration() const { return m_configuration; }
    QString message() const { return m_message; }
    // Avatar bytes by user identifier, exactly as the identifier was given.
    const QHash<QString, QByteArray>& images() const { return m_images; }
    bool isBusy() const { return m_busy; }
    bool isAvailable() const { return !m_configuration.isNull(); }

    // Reads the document. Never throws.
    QCoro::Task<> load();
    // Refreshes one user's cached picture; does nothing for an identifier that is not UUID text.
    QCoro::Task<> loadAvatar(QString userID);
    QCoro::Task<bool> uploadAvatar(QByteArray image, QUuid uploadID);
    QCoro::Task<bool> removeAvatar();
    // The first sharing record of the document for the friendship and owner.
    std::optional<AccountJSON> share(const QString& friendshipID, const QString& ownerID) const;
    QCoro::Task<bool> setSharing(QString friendshipID, QString ownerID, bool enabled);
    // The friend's schedule for the system time zone; the request's failure is thrown unchanged.
    QCoro::Task<AccountJSON> schedule(QString friendshipID);
    // The first privacy record of the document for the event (exact text).
    std::optional<AccountJSON> visibility(const QString& eventID) const;
    QCoro::Task<bool> setVisibility(QString eventID, bool isPrivate);
    // Reloads the document, then answers the shared event as completed or skipped.
    QCoro::Task<bool> respond(TimelineEvent event, bool completed);
    // "多雲 · 23°C\n預報 14:00". Throws the request's failure or AccountClientError::invalidResponse.
    QCoro::Task<QString> weather(double latitude, double longitude);
    // The guarded write: refused (false, nothing sent) while another runs or before the document
    // was read; after success the document is read again.
    QCoro::Task<bool> write(QString method, QString path, std::optional<AccountJSON> body = std::nullopt);

    // The text a write leaves when the service did not confirm it.
    static QString unconfirmedMessage();
    // The weather answer as its summary in `zone`. Throws AccountClientError::invalidResponse.
    static QString weatherSummary(const AccountJSON& answer, const QTimeZone& zone);
    // An identifier as one path segment: letters, digits and "-._~" bare, everything else
    // percent-encoded; none for an empty or dot-segment identifier.
    static std::optional<QString> pathSegment(const QString& identifier);
    // A time-zone identifier as a query value: "/" kept, "+" sent as "%2B"; "UTC" when empty.
    static QString timeZoneQuery(const QByteArray& zoneID);

Q_SIGNALS:
    void configurationChanged();
    void messageChanged();
    void imagesChanged();
    void busyChanged();

private:
    QCoro::Task<bool> guardedWrite(
        QString method, std::optional<QString> path, std::optional<AccountJSON> body);
    void setConfiguration(const AccountJSON& configuration);
    void setMessage(const QString& message);
    void setBusy(bool busy);
    void storeImage(const QString& userID, std::optional<QByteArray> bytes);

    QPointer<AccountClient> m_client;
    AccountJSON m_configuration;
    QString m_message;
    QHash<QString, QByteArray> m_images;
    bool m_busy = false;
};

}
