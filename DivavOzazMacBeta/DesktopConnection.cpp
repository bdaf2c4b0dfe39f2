/*
 * Keeps the connection's message and announces its changes; configuring runs once and replaces the
 * initial text when the bundle does not enable the cloud.
 */
#include "DivavOzazMacBeta/DesktopConnection.h"

#include "platform/Bundle.h"
#include "DivavOzazMacBeta/DeskStore.h"

namespace prane {

DesktopConnection::DesktopConnection(DeskStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_message(QStringLiteral("登入後可與手機共用行程。"))
{
}

QCoro::Task<> DesktopConnection::configure()
{
    if (m_configured)
        co_return;
    m_configured = true;
    if (Bundle::main().boolValue(QStringLiteral("DivavOzazCloudEnabled")) != true)
        setMessage(QStringLiteral("此建置僅提供本機功能；Apple 登入需要同步版。"));
    co_return;
}

QCoro::Task<> DesktopConnection::synchronize() { co_return; }

void DesktopConnection::setMessage(const QString& message)
{
    // Equal text is dropped here, so listeners are signalled only for a real change.
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

}
