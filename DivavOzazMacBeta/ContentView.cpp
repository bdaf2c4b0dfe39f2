#include "ContentView.h"

#include "DeskStore.h"
#include "DesktopConnection.h"

#include <QLabel>
#include <QVBoxLayout>

namespace prane {

ContentView::ContentView(DeskStore* store, std::function<void()> hideWindow, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hideWindow(std::move(hideWindow))
    , m_error(new QLabel(this))
{
    store->account();

    auto* title = new QLabel(QStringLiteral("普蘭"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(28);
    titleFont.setBold(true);
    title->setFont(titleFont);

    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b3261e;"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(m_error);
    layout->addStretch();

    connect(store, &DeskStore::errorChanged, this, &ContentView::refresh);
    refresh();
}

void ContentView::refresh()
{
    m_error->setText(m_store->error().value_or(QString()));
    m_error->setVisible(m_store->error().has_value());
}

}
