#pragma once

#include "wire/Error.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace prane {

// Why the bridge could not start: the "DivavOzaz" domain with code 1 for a path too long, or the POSIX
// domain with EIO when the socket could not be set up.
class ConversationBridgeError : public Error {
public:
    ConversationBridgeError(QString domain, int code, QString description);
    QString description() const override { return m_description; }

    static ConversationBridgeError pathTooLong();
    static ConversationBridgeError inputOutput();

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }

private:
    QString m_domain;
    int m_code;
    QString m_description;
};

// The Unix-domain socket beside the data file through which the outside agent talks to the running
// app: one connection at a time, one request line in, one reply line out, same user only.
class ConversationBridge {
public:
    // Request bytes (the line without its newline) in, reply bytes out; always runs on the thread
    // that created the bridge.
    using Handler = std::function<QByteArray(const QByteArray&)>;

    static constexpr int maximumPathBytes = 104; // path bytes including the terminating zero
    static constexpr qsizetype requestLimit = 131072;
    static constexpr int chunkSize = 4096;
    static constexpr int requestSeconds = 5;
    static constexpr int socketTimeoutSeconds = 3;

    // Listens at dataFilePath + ".mcp.sock" with its accept thread running; throws
    // ConversationBridgeError. Must be created and destroyed on the thread with the event loop that
    // runs the handler.
    ConversationBridge(const QString& dataFilePath, Handler handler);
    // Wakes and joins the accept thread, then closes the socket and removes its file.
    ~ConversationBridge();
    ConversationBridge(const ConversationBridge&) = delete;
    ConversationBridge& operator=(const ConversationBridge&) = delete;

    static QString socketPath(const QString& dataFilePath);

    int descriptor() const { return m_descriptor; }
    const QString& path() const { return m_path; }

    struct Shared;

private:
    int m_descriptor = -1;
    QString m_path;
    std::unique_ptr<QObject> m_context;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}
