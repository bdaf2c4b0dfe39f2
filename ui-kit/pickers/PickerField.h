#pragma once

#include <QList>
#include <QString>

namespace prane {

class PraneButton;
class PraneText;

// The closed form of a picker: a quiet button holding its texts in one line and a chevron at the end.
PraneButton* makePickerField(
    const QString& accessibleName, const QList<PraneText*>& texts, int minimumHeight);

}
