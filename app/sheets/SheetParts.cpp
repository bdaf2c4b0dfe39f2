/*
 * Builds the pieces sheets share: a page with its column, and a title row with a closing button.
 */
#include "app/sheets/SheetParts.h"

#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneText.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace prane::SheetParts {

QWidget* frame(QVBoxLayout*& layout, QSize ideal)
{
    auto* sheet = new QWidget;
    // An ideal width of 440 gives a minimum of 390, while an ideal of 320 would keep 320.
    sheet->setMinimumWidth(qMin(ideal.width(), 390));
    sheet->resize(ideal);
    layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    return sheet;
}

QWidget* header(const QString& title, std::function<void()> close)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PraneText(title, PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    auto* done = new QPushButton(QStringLiteral("完成"));
    // The row is the context, so `close` is dropped together with it.
    QObject::connect(done, &QPushButton::clicked, row, std::move(close));
    layout->addWidget(done, 0, Qt::AlignVCenter);
    return row;
}

}
