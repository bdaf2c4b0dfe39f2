#include "UuidText.h"

namespace prane::UuidText {

QString upper(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

QString lower(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces); }

bool isValid(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype index = 0; index < 36; ++index) {
        const char16_t c = text[index].unicode();
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

std::optional<QUuid> parse(QStringView text)
{
    if (!isValid(text))
        return std::nullopt;
    return QUuid::fromString(text);
}

}
