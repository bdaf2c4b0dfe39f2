/*
 * Builds the account sheet once and then keeps it current in place. The constructor creates the
 * three alternative blocks (sign-in, import, sync), connects the signals of the store and the
 * connection to refresh, and at the end starts the connection's configuration. A click starts an
 * operation of the connection and returns; the result arrives as a published change, and refresh
 * reads the values again, picks the block and fills its list. Discarding a batch and signing out
 * first ask in a message box, whose finished handler starts the operation.
 */
#include "app/account/DesktopAccountView.h"

#include "app/DeskStore.h"
#include "app/account/DesktopAccountModel.h"
#include "app/account/DesktopConnection.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/environment/AccountWords.h"
#include "cloud/environment/AppleAccountButton.h"
#include "cloud/environment/CloudEnvironment.h"
#include "ui-kit/lists/KeyedRows.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

#include <qcoro/qcorotask.h>

namespace prane {

namespace {

    // These are pixels. The usable column is 420 - 2 * 24 = 372 wide, the width fitHeight measures
    // the rows at.
    constexpr int columnWidth = 420;
    constexpr int margin = 24;
    constexpr int listHeightLimit = 100;

    // Entries without a font of their own: the desktop's usual body text size in the app's face.
    QFont bodyFont() { return PraneFont::iansui(14); }

    // Starts one operation of the connection and leaves it running; the outcome comes back through
    // the connection's and the store's published values.
    void start(DesktopConnection* account, QCoro::Task<> operation)
    {
        // The connection is the context of an empty continuation: nothing is done here when the
        // task ends.
        QCoro::connect(std::move(operation), account, [] {});
    }

    // Takes the address given, then signs in with it; nothing is sent for an address refused.
    QCoro::Task<> signInAt(QPointer<DesktopConnection> account, QString address)
    {
        // The operation may outlive the connection, so the pointer is checked before the first use
        // and again after the wait. The address is taken by value, which keeps the text in the
        // coroutine while it is suspended.
        if (!account)
            co_return;
        const bool taken = co_await account->useServiceAddress(address);
        if (!taken || !account)
            co_return;
        co_await account->startSignIn();
    }

    QCoro::Task<> useAddress(DesktopConnection* account, QString address)
    {
        // Drops the answer and so gives start the plain task it takes. A refusal reaches the user
        // through the connection's address problem, which refresh shows.
        co_await account->useServiceAddress(address);
    }

    QCoro::Task<> trustCertificate(DesktopConnection* account)
    {
        // Wrapped like useAddress, so that whatever the call returns does not matter to start.
        co_await account->trustUntrustedCertificate();
    }

    PraneText* text(
        const QString& content, const QFont& font, PraneText::ColorProvider color = PraneStyle::ink)
    {
        return new PraneText(content, font, std::move(color));
    }

    // A block of the column: its entries stacked with the column's spacing.
    QWidget* stack(QVBoxLayout*& layout)
    {
        // Has no parent yet; the caller's addWidget hands it to the sheet. The layout comes back
        // through the reference, ready for entries.
        auto* widget = new QWidget;
        layout = new QVBoxLayout(widget);
        // The sheet's own layout has the outer margin already; a margin here would indent the
        // block against its neighbours.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        return widget;
    }

    // A list at most 100 pixels high that scrolls beyond; its rows go into `rows`, above a stretch.
    QScrollArea* list(QVBoxLayout*& rows)
    {
        auto* scroll = new QScrollArea;
        PageScroll::setUp(scroll);
        // Its height is set from its rows; it takes no share of the sheet's spare height.
        scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* content = new QWidget;
        rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->addStretch();
        rows->setSpacing(8);
        scroll->setWidget(content);
        return scroll;
    }

    // The list's height follows its rows up to the limit.
    void fitHeight(QScrollArea* scroll)
    {
        QWidget* content = scroll->widget();
        // Measured at the fixed column width instead of the scroll area's current one, which may
        // not be laid out yet. Wrapped titles get taller as the width shrinks, hence the height
        // for that width where the content supports it.
        const int width = columnWidth - 2 * margin;
        const int natural
            = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        // Rows needing 60 pixels give a list of 60; rows needing 240 give 100 and scroll.
        scroll->setFixedHeight(qBound(0, natural, listHeightLimit));
    }

    // Builds the box without showing it; the caller connects finished and then opens it. The box
    // deletes itself on closing, so the members that refer to it are QPointers. `destructive`
    // returns the button that the handler compares with the clicked one.
    QMessageBox* question(
        QWidget* parent, const QString& title, const QString& action, QPushButton*& destructive)
    {
        auto* box = new QMessageBox(parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIcon(QMessageBox::NoIcon);
        box->setTextFormat(Qt::PlainText);
        box->setText(title);
        destructive = box->addButton(action, QMessageBox::DestructiveRole);
        QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        // Return and Escape both lead to cancelling, so the destructive action needs a deliberate
        // choice.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        return box;
    }

}

// Returns the field without a parent and without connections; the caller places it and decides
// what Return does.
QLineEdit* serviceAddressField(const QString& address)
{
    auto* field = new QLineEdit(address);
    // The visible label is a separate widget, so the field carries its own name for screen
    // readers.
    field->setAccessibleName(QStringLiteral("服務位址"));
    field->setPlaceholderText(QStringLiteral("https://planner.example.org/v1/"));
    field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    return field;
}

// `account` must not be null, because its values are read directly while the widgets are built.
// Later code goes through the QPointer members and checks them, as clicks and signals can come
// after either object is gone.
DesktopAccountView::DesktopAccountView(DeskStore* store, DesktopConnection* account, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_account(account)
{
    setFixedWidth(columnWidth);
    // Set on the sheet itself so that its children inherit the accent for selections and links.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, PraneStyle::accentText());
    tinted.setColor(QPalette::Link, PraneStyle::accentText());
    setPalette(tinted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(14);
    layout->addWidget(text(QStringLiteral("帳號與設定"), PraneFont::size22()));

    m_connected = new QWidget;
    auto* connectedRow = new QHBoxLayout(m_connected);
    connectedRow->setContentsMargins(0, 0, 0, 0);
    connectedRow->addWidget(
        new SymbolGlyph(QStringLiteral("person.crop.circle"), 17, PraneStyle::accentText));
    m_connectedText = text(QString(), PraneFont::size17(), PraneStyle::accentText);
    connectedRow->addWidget(m_connectedText, 1);
    layout->addWidget(m_connected);

    m_message = text(QString(), PraneFont::size16());
    layout->addWidget(m_message);
    m_progress = new QProgressBar;
    // A range of 0 to 0 makes the bar a moving busy indicator, since the operations report no
    // percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    layout->addWidget(m_progress);

    // The service address, in builds that sync with a service the user hosts.
    QVBoxLayout* entries = nullptr;
    // `entries` is reused: each call of stack points it at the layout of the new block, so the
    // lines that follow fill the block created last.
    m_addressBlock = stack(entries);
    entries->setSpacing(6);
    PraneText* addressLabel = text(QStringLiteral("服務位址"), PraneFont::size12(), PraneStyle::secondaryInk);
    entries->addWidget(addressLabel);
    auto* addressRow = new QHBoxLayout;
    // The text is taken from the connection here and not written again by refresh, so an update
    // arriving while the user types does not overwrite the entry.
    m_addressField = serviceAddressField(account->serviceAddress());
    addressRow->addWidget(m_addressField, 1);
    m_useAddress = new QPushButton(QStringLiteral("使用這個位址"));
    addressRow->addWidget(m_useAddress);
    entries->addLayout(addressRow);
    m_addressProblem = text(QString(), PraneFont::size12(), PraneStyle::destructiveInk);
    entries->addWidget(m_addressProblem);
    // An untrusted certificate: what it is, and the choice to trust that one for this address.
    m_certificate = text(QString(), PraneFont::size12(), PraneStyle::secondaryInk);
    entries->addWidget(m_certificate);
    m_trustCertificate = new QPushButton(QStringLiteral("信任這個憑證"));
    connect(m_trustCertificate, &QPushButton::clicked, this, [this] {
        if (m_account)
            start(m_account, trustCertificate(m_account));
    });
    entries->addWidget(m_trustCertificate, 0, Qt::AlignLeft);
    // Return in the field and the button share this one action, which reads the text at the moment
    // it runs.
    const auto apply = [this] {
        if (m_account)
            start(m_account, useAddress(m_account, m_addressField->text()));
    };
    connect(m_addressField, &QLineEdit::returnPressed, this, apply);
    connect(m_useAddress, &QPushButton::clicked, this, apply);
    // Decided by the build, not by the sign-in state, so refresh leaves this block's visibility
    // alone.
    m_addressBlock->setVisible(DesktopConnection::takesServiceAddress());
    layout->addWidget(m_addressBlock);

    // The sign-in block.
    m_signInBlock = stack(entries);
    entries->addWidget(
        text(AccountWords::howAccountsAreMade(), PraneFont::size12(), PraneStyle::secondaryInk));
    m_appleButton = new AppleAccountButton([this] {
        if (!m_account)
            return;
        // Where an address is taken, the text in the field is applied before signing in, even if
        // the user did not press the button beside it.
        if (DesktopConnection::takesServiceAddress())
            start(m_account, signInAt(m_account, m_addressField->text()));
        else
            start(m_account, m_account->startSignIn());
    });
    m_appleButton->setFixedHeight(44);
    entries->addWidget(m_appleButton);
    // The browser gives no sign when it is closed: the attempt waiting for it can be ended here.
    m_cancelSignIn = new QPushButton(QStringLiteral("取消登入"));
    connect(m_cancelSignIn, &QPushButton::clicked, this, [this] {
        if (m_account)
            m_account->cancelSignIn();
    });
    entries->addWidget(m_cancelSignIn, 0, Qt::AlignLeft);
    layout->addWidget(m_signInBlock);

    // The import preview.
    m_importBlock = stack(entries);
    m_importSentence = text(QString(), bodyFont());
    entries->addWidget(m_importSentence);
    m_otherSentence = text(QString(), PraneFont::size12());
    entries->addWidget(m_otherSentence);
    QVBoxLayout* importRows = nullptr;
    m_importScroll = list(importRows);
    // KeyedRows works on the layout inside the scroll area; updateImportPreview hands it the rows.
    m_importRows = std::make_unique<KeyedRows>(importRows);
    entries->addWidget(m_importScroll);
    entries->addWidget(
        text(QStringLiteral("開始前自動備份原檔。登入綁定後，UI 與 Codex 新增／改期將使用這個帳號；"
                            "同步衝突會保留待處理。"),
            PraneFont::size12()));
    m_importButton = new QPushButton(QStringLiteral("備份並開始同步"));
    connect(m_importButton, &QPushButton::clicked, this, [this] {
        if (m_account)
            start(m_account, m_account->importLocalPlanner());
    });
    entries->addWidget(m_importButton, 0, Qt::AlignLeft);
    layout->addWidget(m_importBlock);

    // The sync block.
    m_syncBlock = stack(entries);
    m_cloudStatus = text(QString(), PraneFont::size12());
    entries->addWidget(m_cloudStatus);
    m_pause = new QCheckBox(QStringLiteral("暫停同步"));
    // Set before toggled is connected, so showing the present state does not call setPaused.
    m_pause->setChecked(account->paused());
    // Only passes the choice on. The cycle that follows a change is started by the pausedChanged
    // handler below, which also covers a pause changed elsewhere.
    connect(m_pause, &QCheckBox::toggled, this, [this](bool paused) {
        if (m_account)
            m_account->setPaused(paused);
    });
    entries->addWidget(m_pause);
    m_syncNow = new QPushButton(QStringLiteral("立即同步"));
    connect(m_syncNow, &QPushButton::clicked, this, [this] {
        if (m_account)
            start(m_account, m_account->synchronize());
    });
    entries->addWidget(m_syncNow, 0, Qt::AlignLeft);
    m_pending = text(QString(), PraneFont::size12());
    entries->addWidget(m_pending);
    QVBoxLayout* outboxRows = nullptr;
    m_outboxScroll = list(outboxRows);
    m_outboxRows = std::make_unique<KeyedRows>(outboxRows);
    entries->addWidget(m_outboxScroll);
    m_signOut = new QPushButton(QStringLiteral("登出這台桌機"));
    // Goes through a question first, unlike the other buttons of this block, which act at once.
    connect(m_signOut, &QPushButton::clicked, this, &DesktopAccountView::askToSignOut);
    entries->addWidget(m_signOut, 0, Qt::AlignLeft);
    layout->addWidget(m_syncBlock);

    m_note = text(DesktopConnection::takesServiceAddress()
            ? QStringLiteral("自架同步服務・透過上方的服務位址以 HTTPS 同步；每個位址各自保存登入與同步狀態。")
            : DesktopAccountModel::environmentNote(CloudEnvironment::current()),
        PraneFont::size12(), PraneStyle::secondaryInk);
    layout->addWidget(m_note);
    m_hint = new DisclosureSection(QStringLiteral("如何開始使用"));
    m_hint->setTitleFont(PraneFont::iansui(13));
    m_hint->contentLayout()->addWidget(text(AccountWords::help(), PraneFont::size12()));
    layout->addWidget(m_hint);

    auto* done = new QPushButton(QStringLiteral("完成"));
    connect(done, &QPushButton::clicked, this, [this] { PraneDismiss(this)(); });
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(done);
    layout->addLayout(row);
    layout->addStretch();

    // The loop takes the signals as one list, so they must share one signature; a signal with
    // other parameters needs its own connect. nowChanged is included because the items of the
    // import preview depend on the current time.
    for (const auto signal :
        { &DeskStore::plannerChanged, &DeskStore::nowChanged, &DeskStore::cloudStatusChanged })
        connect(store, signal, this, &DesktopAccountView::refresh);
    for (const auto signal : { &DesktopConnection::busyChanged, &DesktopConnection::signedInChanged,
             &DesktopConnection::messageChanged, &DesktopConnection::waitingForBrowserChanged,
             &DesktopConnection::serviceAddressChanged })
        connect(account, signal, this, &DesktopAccountView::refresh);
    // The signed-in line names the account once the shared space knows it.
    const auto followSpace = [this] {
        // The space may not exist yet, or may be announced more than once. The unique connection
        // prevents doubled refreshes for the same space; it works with a member function, not with
        // a lambda.
        if (m_account && m_account->sharedSpace())
            connect(m_account->sharedSpace(), &SharedSpace::snapshotChanged, this,
                &DesktopAccountView::refresh, Qt::UniqueConnection);
        refresh();
    };
    connect(account, &DesktopConnection::sharedSpaceChanged, this, followSpace);
    // Called once directly, as a space that exists already will not announce itself again for this
    // sheet.
    followSpace();
    // Each change of the pause, either way, starts a cycle; showing the sheet starts none.
    connect(account, &DesktopConnection::pausedChanged, this, [this] {
        if (!m_account)
            return;
        // Without the blocker, setChecked would emit toggled and call setPaused again from inside
        // the handler of its own change.
        const QSignalBlocker quiet(m_pause);
        m_pause->setChecked(m_account->paused());
        start(m_account, m_account->synchronize());
    });
    refresh();

    // Started last, when the signals are connected, so that what the configuration publishes
    // reaches refresh.
    start(account, account->configure());
}

// Defined here because the header only declares KeyedRows, and the unique_ptr members need the
// complete type to delete it.
DesktopAccountView::~DesktopAccountView() = default;

// Null while no question is open: the finished handler clears the pointer.
QMessageBox* DesktopAccountView::signOutQuestion() const { return m_signOutQuestion; }

QMessageBox* DesktopAccountView::discardQuestion() const { return m_discardQuestion; }

// Looks up by the batch's id, the key updateOutbox gives each row.
QWidget* DesktopAccountView::batchRow(const QString& batchID) const { return m_outboxRows->widget(batchID); }

void DesktopAccountView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), PraneStyle::paper()); }

// Reads the current values afresh instead of taking them from the signal, so any of the connected
// signals can trigger it and repeated calls lead to the same display.
void DesktopAccountView::refresh()
{
    if (!m_store || !m_account)
        return;
    using namespace DesktopAccountModel;
    const bool signedIn = m_account->signedIn();
    // A planner counts as linked once it has cloud state. Signed in without it shows the import
    // preview, signed in with it the sync block; signed out shows the sign-in block either way.
    const Block shown = block(signedIn, m_store->planner().cloud.has_value());
    const Controls enabled = controls(m_account->busy(), m_account->waitingForBrowser());

    m_connected->setVisible(signedIn);
    const QString host = AccountWords::hostOf(m_account->serviceAddress());
    m_connectedText->setText(AccountWords::connected(m_account->accountName(), host));
    m_appleButton->setText(AccountWords::signIn(host));
    m_message->setText(m_account->message());
    m_progress->setVisible(enabled.progress);
    m_signInBlock->setVisible(shown == Block::signIn);
    m_importBlock->setVisible(shown == Block::importPreview);
    m_syncBlock->setVisible(shown == Block::sync);

    m_addressProblem->setText(m_account->addressProblem());
    m_addressProblem->setVisible(!m_account->addressProblem().isEmpty());
    // Empty when there is no certificate to decide on. It is dereferenced only after the test, and
    // text and button appear and vanish together.
    const std::optional<ServiceProbe::Certificate>& untrusted = m_account->untrustedCertificate();
    m_certificate->setText(untrusted ? ServiceProbe::certificateText(*untrusted) : QString());
    m_certificate->setVisible(untrusted.has_value());
    m_trustCertificate->setVisible(untrusted.has_value());
    // The address controls have no entry in Controls, so they follow busy directly: the address
    // cannot be changed while a sign-in, import or sign-out runs.
    m_trustCertificate->setEnabled(!m_account->busy());
    m_addressField->setEnabled(!m_account->busy());
    m_useAddress->setEnabled(!m_account->busy());
    m_appleButton->setEnabled(enabled.appleButton);
    // Shown rather than enabled: it appears only while an attempt waits for the browser.
    m_cancelSignIn->setVisible(enabled.cancelSignIn);
    m_importButton->setEnabled(enabled.importButton);
    m_signOut->setEnabled(enabled.signOut);
    m_syncNow->setEnabled(enabled.syncNow);
    m_pause->setEnabled(enabled.pause);

    // Only the list of the visible block is brought up to date. A hidden one keeps its old rows
    // until the refresh that shows its block.
    if (shown == Block::importPreview)
        updateImportPreview();
    if (shown == Block::sync)
        updateOutbox();
}

// Relies on refresh having checked the store; it uses the pointer without a test of its own.
void DesktopAccountView::updateImportPreview()
{
    using namespace DesktopAccountModel;
    const ImportPreview preview = importPreview(m_store->planner(), m_store->now(), m_store->calendar());
    m_importSentence->setText(importSentence(preview.windowCount()));
    m_otherSentence->setText(otherSentence(preview.otherCount));
    QList<KeyedRows::Row> rows;
    for (const PlanItem& item : preview.windowItems) {
        // The key is the item's id and the value its title, the one part of the item the row
        // draws.
        rows << KeyedRows::row<QString>(item.id.toString(), item.title,
            [](const QString& title) -> QWidget* { return text(title, bodyFont()); });
    }
    m_importRows->setRows(rows);
    // With no items in the window the list disappears and the sentence alone says 0. The height is
    // fitted after setRows, so it is measured with the new rows.
    m_importScroll->setVisible(preview.windowCount() > 0);
    fitHeight(m_importScroll);
}

// Like updateImportPreview, called from refresh after its check of the store. The status and the
// count are plain texts; the batches become keyed rows.
void DesktopAccountView::updateOutbox()
{
    using namespace DesktopAccountModel;
    const Planner& planner = m_store->planner();
    m_cloudStatus->setText(m_store->cloudStatus());
    m_pending->setText(pendingSentence(pendingCount(planner)));
    QList<KeyedRows::Row> rows;
    for (const BatchRow& batch : batchRows(planner)) {
        // The whole BatchRow is the row's value, because titles and error are both drawn: a batch
        // that gains an error needs a row with a different content.
        rows << KeyedRows::row<BatchRow>(batch.id, batch, [this](const BatchRow& batch) -> QWidget* {
            auto* row = new QWidget;
            auto* entries = new QVBoxLayout(row);
            entries->setContentsMargins(0, 0, 0, 0);
            PraneText* titles = text(batch.titles, bodyFont());
            // An empty titles line still takes its line.
            titles->setMinimumHeight(QFontMetrics(bodyFont()).height());
            entries->addWidget(titles);
            // A waiting batch shows its titles only. One with an error also shows the message and
            // the button to discard it.
            if (batch.error) {
                entries->addWidget(text(*batch.error, PraneFont::size12()));
                auto* discard = new QPushButton(QStringLiteral("捨棄這次未接受的變更"));
                // The id is copied into the handler, since the batch passed to the builder is a
                // reference that need not last until the click.
                connect(discard, &QPushButton::clicked, this, [this, id = batch.id] { askToDiscard(id); });
                entries->addWidget(discard, 0, Qt::AlignLeft);
            }
            return row;
        });
    }
    m_outboxRows->setRows(rows);
    fitHeight(m_outboxScroll);
}

// Stores the chosen batch in m_rejected and asks; the discarding itself starts in the finished
// handler.
void DesktopAccountView::askToDiscard(const QString& batchID)
{
    // Closing the earlier question runs its finished handler, which empties m_rejected. This has
    // to happen before the new choice is stored, or that handler would clear it.
    if (m_discardQuestion)
        m_discardQuestion->close();
    const Planner& planner = m_store->planner();
    if (!planner.cloud)
        return;
    // A copy is kept, so the choice stays valid if the outbox changes while the question is open.
    // If the batch has left the outbox since the row was drawn, nothing is found and no question
    // appears.
    for (const DesktopBatch& batch : planner.cloud->outbox) {
        if (batch.id == batchID)
            m_rejected = batch;
    }
    if (!m_rejected)
        return;
    QPushButton* discard = nullptr;
    m_discardQuestion = question(
        this, QStringLiteral("捨棄本機變更並以服務內容重新同步？"), QStringLiteral("捨棄變更"), discard);
    // The handler needs the box after the member has been set to null, so it captures this plain
    // pointer.
    QMessageBox* box = m_discardQuestion;
    // Shown exactly while a batch is chosen: every way of closing it clears the choice.
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        m_discardQuestion = nullptr;
        // Emptied for each outcome, cancelling included, before an operation starts. Only the id
        // goes to the connection.
        const std::optional<DesktopBatch> chosen = std::exchange(m_rejected, std::nullopt);
        if (box->clickedButton() == discard && chosen && m_account)
            start(m_account, m_account->discardRejectedBatch(chosen->id));
    });
    // Returns at once and leaves the event loop running; the answer arrives through finished,
    // which is why that was connected first.
    box->open();
}

void DesktopAccountView::askToSignOut()
{
    // A second request leaves the open question as it is. Discarding replaces its question
    // instead, because there the new click may mean another batch.
    if (m_signOutQuestion)
        return;
    QPushButton* signOut = nullptr;
    m_signOutQuestion
        = question(this, QStringLiteral("登出這台桌機？本機資料與待傳會保留，登入原帳號可接續。"),
            QStringLiteral("登出"), signOut);
    QMessageBox* box = m_signOutQuestion;
    connect(box, &QMessageBox::finished, this, [this, box, signOut] {
        m_signOutQuestion = nullptr;
        // Cancelling, Escape and closing the box all end here without starting anything. The
        // connection is tested again, as it may have gone while the question was open.
        if (box->clickedButton() == signOut && m_account)
            start(m_account, m_account->signOut());
    });
    box->open();
}

}
