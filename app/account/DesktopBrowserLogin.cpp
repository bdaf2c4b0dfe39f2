/*
 * Runs one browser sign-in at a time as a task that can be awaited. authorize opens the address
 * and suspends; deliver, complete or cancel ends the wait through finish, which stores either an
 * address or an error for authorize to return or throw. m_waiting decides whether an ending is
 * accepted, so the first one counts and later ones are ignored.
 */
#include "app/account/DesktopBrowserLogin.h"

#include "account/AccountClientError.h"
#include "cloud/environment/AccountWords.h"
#include "cloud/environment/BrowserLogin.h"

#include <QDesktopServices>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace prane {

WebAuthenticationSessionError::WebAuthenticationSessionError(Code code)
    : m_code(code)
{
}

QString WebAuthenticationSessionError::description() const
{
    return AccountWords::ownService() ? QStringLiteral("已取消登入；本機資料與待傳內容保留。")
                                      : QStringLiteral("已取消 Apple 登入；本機資料與待傳內容保留。");
}

DesktopBrowserLogin::DesktopBrowserLogin(Opener opener, std::chrono::milliseconds timeLimit, QObject* parent)
    : QObject(parent)
    , m_opener(std::move(opener))
    , m_limit(new QTimer(this))
{
    m_limit->setSingleShot(true);
    m_limit->setInterval(timeLimit);
    // Running out of time counts as a cancellation, so the awaiting caller gets the same error.
    connect(m_limit, &QTimer::timeout, this, &DesktopBrowserLogin::cancel);
}

DesktopBrowserLogin::~DesktopBrowserLogin() = default;

QCoro::Task<QString> DesktopBrowserLogin::authorize(QUrl url)
{
    if (m_waiting)
        throw AccountClientError(AccountClientError::invalidResponse);
    // A given opener replaces the desktop's browser. If opening fails, no wait begins and no
    // signal is sent.
    const bool opened = m_opener ? m_opener(url) : QDesktopServices::openUrl(url);
    if (!opened)
        throw AccountClientError(AccountClientError::invalidResponse);

    m_callback.clear();
    m_failure = nullptr;
    m_waiting = true;
    m_limit->start();
    Q_EMIT waitingChanged();
    // Ended already when a handler of the change cancelled at once.
    if (m_waiting)
        co_await qCoro(this, &DesktopBrowserLogin::ended);

    // Taken out while being read, so no outcome is left for the next attempt.
    if (std::exception_ptr failure = std::exchange(m_failure, nullptr))
        std::rethrow_exception(failure);
    co_return std::exchange(m_callback, QString());
}

bool DesktopBrowserLogin::deliver(const QString& callback)
{
    // An address that is not a callback leaves the attempt waiting; complete takes its address
    // without this test.
    if (!m_waiting || !BrowserLogin::isCallback(callback))
        return false;
    finish(callback, nullptr);
    return true;
}

bool DesktopBrowserLogin::complete(const QString& address)
{
    if (!m_waiting)
        return false;
    finish(address, nullptr);
    return true;
}

void DesktopBrowserLogin::cancel()
{
    if (m_waiting)
        finish({}, std::make_exception_ptr(WebAuthenticationSessionError()));
}

void DesktopBrowserLogin::finish(QString callback, std::exception_ptr failure)
{
    m_waiting = false;
    m_limit->stop();
    m_callback = std::move(callback);
    m_failure = std::move(failure);
    // A handler of waitingChanged may delete this object, so ended is sent only if it still
    // exists.
    QPointer<DesktopBrowserLogin> self(this);
    Q_EMIT waitingChanged();
    if (self)
        Q_EMIT ended();
}

}
