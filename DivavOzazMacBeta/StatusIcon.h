#pragma once

#include <QIcon>

namespace prane {

// The tray item's image: a clock with a check mark badge, drawn for light and dark panels alike.
QIcon statusIcon();

}
