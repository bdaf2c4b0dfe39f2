#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <string_view>

namespace prane::UuidText {

// 36-character hyphenated text with upper-case digits: our files, receipts and replies.
QString upper(const QUuid& uuid);
// The same with lower-case digits: what the service speaks.
QString lower(const QUuid& uuid);
// Strict 8-4-4-4-12 hexadecimal text in either letter case; no braces, no spaces.
std::optional<QUuid> parse(QStringView text);
std::optional<QUuid> parse(std::string_view latin1);
bool isValid(QStringView text);

}
