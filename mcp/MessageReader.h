#pragma once

#include <QByteArray>

#include <optional>

namespace prane {

// Splits what arrives on a file descriptor into newline-ended messages. A message longer than the
// limit is read on to its newline and dropped, so that one oversized line costs no more memory than
// the limit and the next message is read as usual.
class MessageReader {
public:
    struct Message {
        QByteArray bytes; // without the newline and a carriage return before it
        bool oversized = false; // the bytes were dropped
    };

    MessageReader(int descriptor, qsizetype limit);

    // Blocks until a whole message has arrived; none at the end of input (a last line without a
    // newline still counts) or when reading fails.
    std::optional<Message> next();

private:
    std::optional<Message> take(qsizetype newline);

    int m_descriptor;
    qsizetype m_limit;
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of the buffer known to hold no newline
    bool m_dropping = false;
    bool m_ended = false;
};

}
