#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace prane {

// The browser's way back from a sign-in, as desktop apps take it: a listener on a loopback port of
// its own for one sign-in. It answers the first GET of `path` whose address the acceptor takes with a
// page saying the sign-in is done, tells `received` once and stops listening; every other request
// gets 400 and changes nothing. Main thread only.
class LoopbackReturn : public QObject {
    Q_OBJECT

public:
    static constexpr auto path = "/callback";
    // Takes the whole address the browser asked for ("http://127.0.0.1:PORT/callback?...").
    using Acceptor = std::function<bool(const QString& address)>;

    explicit LoopbackReturn(QObject* parent = nullptr);
    ~LoopbackReturn() override;

    // Listens on 127.0.0.1, else ::1, on a port the system picks; false when neither can be had.
    bool listen();
    // "http://127.0.0.1:PORT/callback" until the one request is taken or the listener closes, else empty.
    QString address() const;
    // Until one is set, every request is refused.
    void setAcceptor(Acceptor acceptor) { m_acceptor = std::move(acceptor); }
    // Stops listening and drops the connections still open.
    void close();

Q_SIGNALS:
    void received(const QString& address);

private:
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, bool accepted);

    QTcpServer* m_server = nullptr;
    QString m_address;
    Acceptor m_acceptor;
    bool m_done = false;
    int m_open = 0;
};

}
