#pragma once

#include <QByteArray>
#include <QStringList>

namespace prane {

// A SHA-256 digest (32 bytes).
class SHA256Digest {
public:
    static SHA256Digest hash(QByteArrayView data);
    explicit SHA256Digest(QByteArray bytes);

    const QByteArray& bytes() const { return m_bytes; }
    // Each byte as two lower-case hexadecimal digits, in byte order.
    QStringList hexDigits() const;
    // The 64-character lower-case text: hexDigits() joined without separator.
    QString hexText() const;

    bool operator==(const SHA256Digest&) const = default;

private:
    QByteArray m_bytes;
};

}
