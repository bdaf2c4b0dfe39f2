#include "CloudEvent.h"

namespace prane {

QString CloudEvent::formatTimestamp(Date date)
{
    return date.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

}
