#pragma once

#include <QString>

class QWidget;

namespace prane {

// Says a sentence to assistive technology without moving focus: a widget of `from`'s window that
// paints nothing and is read as a notification named by the sentence, shown anew for each sentence
// (a screen reader reads a notification out as it shows).
void announce(QWidget* from, const QString& sentence);

}
