/*
 * Puts 96 bytes of lines with different lengths and endings into a pipe and checks that a
 * MessageReader with a limit of 16 bytes hands them back in order, then reports the end.
 */
#include "mcp/MessageReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace prane;

TEST(MessageReader, SplitsLinesAndDropsThoseOverTheLimit)
{
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const QByteArray input = "short\n"
                             "windows\r\n"
                             "\n"
        + QByteArray(40, 'x') + "\n" // over the limit of 16
        + "exactly-16-bytes\n" + QByteArray(17, 'y') + "\n" + "tail";
    // The input fits in the pipe's buffer, so this write ends before anything reads. Closing the
    // write end afterwards lets the reader see the end and deliver "tail", which has no newline.
    ASSERT_EQ(::write(pipe[1], input.constData(), size_t(input.size())), input.size());
    ::close(pipe[1]);

    MessageReader reader(pipe[0], 16);
    // A line over the limit still yields a message, flagged and with empty bytes.
    const struct {
        QByteArray bytes;
        bool oversized;
    } expected[] = {
        { "short", false },
        { "windows", false },
        { "", false },
        { "", true },
        { "exactly-16-bytes", false },
        { "", true },
        { "tail", false },
    };
    for (const auto& message : expected) {
        SCOPED_TRACE(message.bytes.constData());
        const std::optional<MessageReader::Message> read = reader.next();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->bytes, message.bytes);
        EXPECT_EQ(read->oversized, message.oversized);
    }
    EXPECT_FALSE(reader.next());
    ::close(pipe[0]);
}
