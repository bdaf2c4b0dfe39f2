/*
 * Cuts a byte stream into lines: next() appends reads to a buffer until a newline turns up, and
 * take() removes one line and resets the scan and drop state for the following one.
 */
#include "mcp/MessageReader.h"

#include <cerrno>

#include <unistd.h>

namespace prane {

MessageReader::MessageReader(int descriptor, qsizetype limit)
    : m_descriptor(descriptor)
    , m_limit(limit)
{
}

std::optional<MessageReader::Message> MessageReader::take(qsizetype newline)
{
    Message message;
    // A long line that arrived whole, newline included, was never seen without its newline.
    message.oversized = m_dropping || newline > m_limit;
    if (!message.oversized) {
        message.bytes = m_buffer.left(newline);
        if (message.bytes.endsWith('\r'))
            message.bytes.chop(1);
    }
    m_buffer.remove(0, newline + 1);
    m_scanned = 0;
    m_dropping = false;
    return message;
}

std::optional<MessageReader::Message> MessageReader::next()
{
    for (;;) {
        const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
        if (newline >= 0)
            return take(newline);
        m_scanned = m_buffer.size();
        // A buffer of exactly the limit is still kept; one byte more starts the dropping.
        if (!m_dropping && m_buffer.size() > m_limit)
            m_dropping = true;
        if (m_dropping) {
            m_buffer.clear();
            m_scanned = 0;
        }
        // With "a\nb" as the whole input, the calls give a, then b, then none. A dropped tail is
        // reported once as oversized, since take() clears m_dropping.
        if (m_ended) {
            if (m_buffer.isEmpty() && !m_dropping)
                return std::nullopt;
            return take(m_buffer.size());
        }
        char chunk[65536];
        const ssize_t received = ::read(m_descriptor, chunk, sizeof chunk);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            m_ended = true;
        else
            m_buffer.append(chunk, received);
    }
}

}
