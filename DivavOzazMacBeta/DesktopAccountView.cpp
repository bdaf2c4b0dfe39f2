/*
 * Builds the account sheet as one fixed-width column and ties it to the connection. Text flows one
 * way: the connection changes its message, its signal fires, and the label reads the new text. The
 * sign-in button starts a task on the connection, and the constructor ends by configuring it,
 * which may change the message at once. The label must therefore be connected before that last
 * step.
 */
#include "DivavOzazMacBeta/DesktopAccountView.h"

#include "cloud/CloudEnvironment.h"
#include "DivavOzazMacBeta/DeskStore.h"
#include "DivavOzazMacBeta/DesktopConnection.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"
#include "ui-kit/style/DisclosureSection.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace prane {

DesktopAccountView::DesktopAccountView(DeskStore* store, DesktopConnection* account, QWidget* parent)
    : QWidget(parent)
{
    Q_UNUSED(store);
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(new PraneText(QStringLiteral("帳號與設定"), PraneFont::size22(), PraneStyle::ink));
    auto* message = new PraneText(account->message(), PraneFont::size16(), PraneStyle::ink);
    // The label is the context object, so the link ends with the label when the sheet is closed,
    // even though the connection lives on.
    connect(account, &DesktopConnection::messageChanged, message,
        [message, account] { message->setText(account->message()); });
    layout->addWidget(message);

    layout->addWidget(new PraneText(
        QStringLiteral("使用 Apple 繼續，第一次會建立帳號；再次登入可找回已同步的行程，不必另外設定密碼。"),
        PraneFont::size12(), PraneStyle::secondaryInk));
    auto* signIn = new QPushButton(QStringLiteral("使用 Apple 繼續"));
    signIn->setMinimumHeight(44);
    signIn->setFont(PraneFont::iansui(15));
    signIn->setStyleSheet(
        QStringLiteral("QPushButton { background: black; color: white; border-radius: 8px; }"));
    // The connection is the context object here, and the QPointer is tested before the task is
    // started. The empty callback means that the sheet does nothing itself when sign-in ends.
    connect(signIn, &QPushButton::clicked, account, [connection = QPointer<DesktopConnection>(account)] {
        if (connection)
            QCoro::connect(connection->startSignIn(), connection.data(), [] {});
    });
    layout->addWidget(signIn);

    layout->addWidget(new PraneText(environmentNote(), PraneFont::size12(), PraneStyle::secondaryInk));
    auto* hint = new DisclosureSection(QStringLiteral("如何開始使用"));
    hint->setTitleFont(PraneFont::iansui(13));
    hint->contentLayout()->addWidget(new PraneText(
        QStringLiteral("登入並啟用同步後，先安排今天或明天的一件事。手機使用相同 Apple 帳號即可接著使用；"
                       "每台裝置各自設定提醒。個人行程預設私有，這個版本尚未提供邀請與共用事件。"),
        PraneFont::size12(), PraneStyle::ink));
    layout->addWidget(hint);

    auto* done = new QPushButton(QStringLiteral("完成"));
    connect(done, &QPushButton::clicked, this, [this] { PraneDismiss(this)(); });
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(done);
    layout->addLayout(row);
    layout->addStretch();

    // The sheet configures the connection when it is shown.
    QCoro::connect(account->configure(), account, [] {});
}

// The first sentence depends on the current cloud environment, the second is fixed: notifications
// are handled on each device whatever the service.
QString DesktopAccountView::environmentNote()
{
    return CloudEnvironment::current().serviceNote() + QStringLiteral("系統通知由各裝置獨立處理。");
}

}
