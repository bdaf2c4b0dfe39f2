/*
 * Builds the closed field of a picker: the given texts and a chevron share one row, which becomes
 * the content of a quiet button.
 */
#include "ui-kit/pickers/PickerField.h"

#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QBoxLayout>

namespace prane {

PraneButton* makePickerField(const QString& accessibleName, const QList<PraneText*>& texts, int minimumHeight)
{
    auto* field = new PraneButton(ButtonLook::Quiet);
    field->setAccessibleName(accessibleName);
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    for (PraneText* text : texts) {
        text->setWrap(false);
        // Adding the text to the row makes it a child of label.
        row->addWidget(text);
    }
    // The stretch takes the spare width, keeping the texts at the start and the chevron at the
    // end.
    row->addStretch();
    row->addWidget(new SymbolView(QStringLiteral("chevron.down"), 13, [] { return PraneStyle::ink(); }));
    label->setMinimumHeight(minimumHeight);
    field->setContent(label);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return field;
}

}
