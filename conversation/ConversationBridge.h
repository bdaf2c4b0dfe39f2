#pragma once

#include "wire/Error.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

#include <sys/types.h>

class QObject;

namespace prane {

class OpenedFolder;

// Why the bridge could not start: the "DivavOzaz" domain with code 1 for a path too long, code 2 when
// no folder is safe for the socket, or the POSIX domain with EIO when the socket could not be set up.
// `description()` is what the window shows; `cause()` says what really stood in the way, for the log.
class ConversationBridgeError : public Error {
public:
    ConversationBridgeError(QString domain, int code, QString description, QString path, QString cause);
    QString description() const override { return m_description; }

    static ConversationBridgeError pathTooLong(const QString& path);
    static ConversationBridgeError noSafeFolder(const QString& path, const QString& refusal);
    static ConversationBridgeError inputOutput(const QString& path, const QString& cause);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    // The socket path that could not be served.
    const QString& path() const { return m_path; }
    const QString& cause() const { return m_cause; }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QString m_path;
    QString m_cause;
};

// The Unix-domain socket through which the outside agent talks to the running app, where
// ConversationSocket places it: one connection at a time, one request line in, one reply line out,
// same user only.
class ConversationBridge {
public:
    // Request bytes (the line without its newline) in, reply bytes out; always runs on the thread
    // that created the bridge.
    using Handler = std::function<QByteArray(const QByteArray&)>;
    // A line for the log about trouble the bridge outlives; called on the accept thread.
    using Report = std::function<void(const QString&)>;

    static constexpr int maximumPathBytes = 104; // path bytes including the terminating zero
    static constexpr qsizetype requestLimit = 131072;
    static constexpr int chunkSize = 4096;
    static constexpr int requestSeconds = 5;
    static constexpr int socketTimeoutSeconds = 3;
    // Bounds of the pause before accepting again after the system ran short of descriptors or memory.
    static constexpr int firstAcceptPauseMilliseconds = 10;
    static constexpr int longestAcceptPauseMilliseconds = 1000;

    // Listens at ConversationSocket::locate(dataFilePath) with its accept thread running; throws
    // ConversationBridgeError. Must be created and destroyed on the thread with the event loop that
    // runs the handler.
    ConversationBridge(const QString& dataFilePath, Handler handler, Report report = {});
    // Wakes and joins the accept thread, then closes the socket and removes its file, unless another
    // file has taken its place meanwhile.
    ~ConversationBridge();
    ConversationBridge(const ConversationBridge&) = delete;
    ConversationBridge& operator=(const ConversationBridge&) = delete;

    int descriptor() const { return m_descriptor; }
    const QString& path() const { return m_path; }
    // Why the socket is not beside the data file, naming the folder; empty when it is.
    const QString& unsafeFolder() const { return m_unsafeFolder; }

    struct Shared;

    // Runs between the folder's judgement and the bind; tests swap the folder's names there.
    static inline std::function<void()> beforeBind;

private:
    int m_descriptor = -1;
    QString m_path;
    QString m_unsafeFolder;
    // The folder the socket was made in, its name there, and the socket file as bound, so that only
    // that file is removed.
    std::shared_ptr<const OpenedFolder> m_folder;
    QByteArray m_name;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::unique_ptr<QObject> m_context;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}
