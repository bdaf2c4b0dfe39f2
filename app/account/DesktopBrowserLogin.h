#pragma once

#include "wire/Error.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>

class QTimer;

namespace prane {

// The end of a browser sign-in without a callback: the user cancelled it, or none came in time.
class WebAuthenticationSessionError : public Error {
public:
    enum Code { canceledLogin = 1 };

    explicit WebAuthenticationSessionError(Code code = canceledLogin);
    Code code() const { return m_code; }
    QString description() const override;

private:
    Code m_code;
};

// Shows the browser sign-in in the default browser and waits for its callback, which the browser
// hands to a new process that forwards it to this running instance. The browser gives no sign when
// it is closed, so a waiting attempt ends on cancel() or after the time limit; either ends it as
// the user's cancellation. Each attempt resumes exactly once: a callback that arrives while none
// waits is dropped. Main thread only.
class DesktopBrowserLogin : public QObject {
    Q_OBJECT

public:
    // Opens an address in the browser; false when it could not.
    using Opener = std::function<bool(const QUrl&)>;
    static constexpr std::chrono::milliseconds defaultTimeLimit = std::chrono::minutes(10);

    // The desktop's default browser when `opener` is empty.
    explicit DesktopBrowserLogin(Opener opener = {}, std::chrono::milliseconds timeLimit = defaultTimeLimit,
        QObject* parent = nullptr);
    ~DesktopBrowserLogin() override;

    // Opens `url` and returns the callback address the browser came back with, as it was received.
    // Throws
    // AccountClientError::invalidResponse when the browser cannot be opened or an attempt already
    // waits, and WebAuthenticationSessionError on cancellation or time-out.
    QCoro::Task<QString> authorize(QUrl url);

    bool waiting() const { return m_waiting; }
    // Hands a forwarded callback to the waiting attempt; false, and dropped, when none waits or it is
    // no sign-in callback at all. The caller checks it against the started challenge.
    bool deliver(const QString& callback);
    // Hands the waiting attempt the address that the browser brought to the attempt's own loopback
    // listener, which checked it; false when none waits.
    bool complete(const QString& address);
    // Ends the waiting attempt as cancelled; nothing when none waits.
    void cancel();

Q_SIGNALS:
    void waitingChanged();
    // The waiting attempt has its outcome.
    void ended();

private:
    void finish(QString callback, std::exception_ptr failure);

    Opener m_opener;
    QTimer* m_limit = nullptr;
    bool m_waiting = false;
    QString m_callback;
    std::exception_ptr m_failure;
};

}
