/*
 * Wraps the SHA-256 bytes from QCryptographicHash and renders them as hexadecimal, one string per
 * byte or one joined text.
 */
#include "wire/SHA256Digest.h"

#include <QCryptographicHash>

namespace prane {

SHA256Digest SHA256Digest::hash(QByteArrayView data)
{
    return SHA256Digest(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

SHA256Digest::SHA256Digest(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
}

QStringList SHA256Digest::hexDigits() const
{
    QStringList digits;
    digits.reserve(m_bytes.size());
    // toHex keeps a leading zero: byte 0x0A gives "0a".
    for (char byte : m_bytes)
        digits.append(QString::fromLatin1(QByteArray(1, byte).toHex()));
    return digits;
}

QString SHA256Digest::hexText() const { return QString::fromLatin1(m_bytes.toHex()); }

}
