#pragma once

#include "testing/HttpTestClient.h"
#include "wire/AccountJSON.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

namespace prane::testing {

// A throwaway PostgreSQL server for the tests: initdb and pg_ctl from Debian's package in a fresh
// folder, run as an unprivileged user when the tests run as root, listening on a free loopback port
// only, with a password of its own. Stopped when the object goes.
class PostgresServer {
public:
    // The server the test binary shares, started on first use; null, with the reason in
    // `unavailable`, where no PostgreSQL is installed or it cannot start.
    static PostgresServer* shared(QString* unavailable = nullptr);

    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool start(QString* failure);
    void stop();
    // Stops the server the way a crash does and keeps its data; resume() starts it again on the same
    // port, recovering from its log.
    void interrupt();
    bool resume(QString* failure = nullptr);
    // "postgresql://…@127.0.0.1:<port>/<name>" of a new, empty database.
    QString createDatabase();
    quint16 port() const { return m_port; }

private:
    bool launch(std::string* output);

    QString m_binaries;
    QString m_folder;
    QString m_password;
    quint16 m_port = 0;
    int m_databases = 0;
    bool m_running = false;
    QString m_spare;
};

// divavozaz-server as a separate process on loopback, on SQLite in a folder of its own or on a new
// database of the shared PostgreSQL server. Its standard error (the request log) is kept.
class HostedService {
public:
    enum class Engine { sqlite, postgresql };

    struct Options {
        Engine engine = Engine::sqlite;
        // The base address clients see; empty: the listening address.
        QString publicUrl;
        QStringList arguments;
    };

    explicit HostedService(Options options);
    // On a PostgreSQL database of the test's own ("postgresql://…") instead of a new one on the
    // shared server.
    HostedService(Options options, const QString& database);
    // A second process on the same database as `other` (its own log and address).
    HostedService(Options options, const HostedService& other);
    ~HostedService();
    HostedService(const HostedService&) = delete;
    HostedService& operator=(const HostedService&) = delete;

    static QString program();
    static const char* engineName(Engine engine)
    {
        return engine == Engine::sqlite ? "SQLite" : "PostgreSQL";
    }

    // Whether the engine is installed here; the reason when not. One that is installed but does not
    // start fails start(), with the reason in the log.
    static bool available(Engine engine, QString* reason);

    // Starts the process and waits for the address line; false (with the log) when it fails.
    bool start(const QStringList& extraArguments = {});
    // SIGTERM, then the exit status (-1 when it did not end in time).
    int stop();
    // SIGKILL, waiting for the end.
    void kill();
    bool isRunning() const;
    qint64 processId() const;

    // "http://127.0.0.1:<port>/v1/", where it listens.
    QString baseAddress() const { return m_base; }
    QUrl baseUrl() const { return QUrl(m_base); }
    quint16 port() const { return quint16(QUrl(m_base).port()); }
    // The public base ("https://staging…/v1/") or the listening one.
    QString publicBase() const { return m_options.publicUrl.isEmpty() ? m_base : m_options.publicUrl; }

    // The arguments naming the database and the state folder, for commands run beside it.
    QStringList storageArguments() const;
    // Runs `divavozaz-server <arguments> <storage>`; the exit status, its output in `output`.
    int command(
        const QStringList& arguments, QByteArray* output = nullptr, const QByteArray& input = {}) const;
    // Adds an account; its user id.
    QString addUser(const QString& name, const QString& password) const;
    // The id of an account, from "user list".
    QString userId(const QString& name) const;

    // Everything it wrote to standard error so far, over every start.
    QByteArray log();
    // "METHOD /route" of each request logged since the last clear.
    QStringList requests();
    void clearRequests();

    // A public address of the service turned into the one it listens on.
    QUrl reachable(const QUrl& url) const;

    // The authorize page's form read and posted as a browser does; the post's answer.
    HttpTestResponse postSignInForm(const QUrl& authorizeUrl, const QString& name, const QString& password,
        const QByteArray& forwardedFor = {}, QString* pages = nullptr) const;
    // The browser's part of the sign-in: opens the authorize address, fills the form and follows the
    // redirects to the app's callback; that address, or empty (with the pages in `trail`).
    // With `forwardedFor`, each request says it came through a proxy from that address.
    QString signInAsBrowser(const QUrl& authorizeUrl, const QString& name, const QString& password,
        QString* trail = nullptr, const QByteArray& forwardedFor = {}) const;

    // A loopback return address as an app's listener gives it, for sign-ins whose browser step stops
    // at the redirect: nothing listens there.
    static inline const QString loopbackReturn = QStringLiteral("http://127.0.0.1:9/callback");
    // The one-time code of a redirect to `returnAddress` for `challenge`; empty for any other address.
    static QString returnCode(
        const QString& callback, const QString& returnAddress, const QString& challenge);

    // The whole browser sign-in up to the body that opens the session: starts a challenge and redeems
    // it through `post` (the client's own request, a path below the base and a body), with the
    // browser's step between. Null when a step fails.
    using Post = std::function<AccountJSON(const QString& path, const AccountJSON& body)>;
    AccountJSON webSignIn(
        const Post& post, const QString& name, const QString& password, const QString& installation) const;

private:
    Options m_options;
    QTemporaryDir m_folder;
    QString m_database;
    std::unique_ptr<QProcess> m_process;
    QString m_base;
    QByteArray m_log;
    qsizetype m_requestsFrom = 0;
    QString m_passwordFile;
    QStringList m_sharedStorage;
};

}
