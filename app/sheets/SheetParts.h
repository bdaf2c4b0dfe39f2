#pragma once

#include <QSize>
#include <QString>

#include <functional>

class QVBoxLayout;
class QWidget;

namespace prane::SheetParts {

// A sheet's page at its ideal size (at most 390 wide as a minimum), its column laid out in `layout`.
QWidget* frame(QVBoxLayout*& layout, QSize ideal);
// The title row with the "完成" button that closes the sheet.
QWidget* header(const QString& title, std::function<void()> close);

}
