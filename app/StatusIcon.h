#pragma once

#include <QIcon>

namespace prane {

// The tray item's image: the symbol "clock.badge.checkmark".
QIcon statusIcon();

}
