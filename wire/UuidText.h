#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace prane::UuidText {

// 36-character hyphenated text with upper-case digits: our files, receipts and replies.
QString upper(const QUuid& uuid);
// The same with lower-case digits: what the service speaks.
QString lower(const QUuid& uuid);
// Strict 8-4-4-4-12 hexadecimal text in either letter case; no braces, no spaces.
std::optional<QUuid> parse(QStringView text);
bool isValid(QStringView text);

}
