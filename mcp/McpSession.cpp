#include "mcp/McpSession.h"

#include "mcp/MessageReader.h"

#include <cerrno>
#include <cstdint>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace prane {

McpSession::McpSession(McpServer& server, int input, int output)
    : m_server(server)
    , m_input(input)
    , m_output(output)
    , m_cancelSignal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

McpSession::~McpSession()
{
    if (m_cancelSignal >= 0)
        ::close(m_cancelSignal);
}

void McpSession::writeLine(const QByteArray& line)
{
    if (m_outputFailed)
        return;
    const QByteArray bytes = line + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(m_output, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            m_outputFailed = true;
            m_changed.notify_all();
            return;
        }
        written += count;
    }
}

void McpSession::cancel(const QByteArray& id)
{
    std::erase_if(m_calls, [&id](const McpServer::ToolCall& call) { return call.id == id; });
    if (m_running == id && !m_runningCancelled) {
        m_runningCancelled = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_cancelSignal, &one, sizeof one);
    }
}

void McpSession::work()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_calls.empty() || m_inputEnded || m_outputFailed; });
        if (m_outputFailed || m_calls.empty())
            return;
        const McpServer::ToolCall call = std::move(m_calls.front());
        m_calls.pop_front();
        m_running = call.id;
        m_runningCancelled = false;
        std::uint64_t stale = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_cancelSignal, &stale, sizeof stale);
        lock.unlock();

        const QByteArray reply
            = McpServer::callReply(call, m_server.tools().call(call.name, call.arguments, m_cancelSignal));

        lock.lock();
        if (!m_runningCancelled)
            writeLine(reply);
        m_running.reset();
    }
}

void McpSession::run()
{
    std::thread worker([this] { work(); });
    MessageReader reader(m_input, McpServer::messageLimit);
    while (const std::optional<MessageReader::Message> message = reader.next()) {
        McpServer::Received received;
        if (message->oversized)
            received.reply = McpServer::oversizedReply();
        else if (!message->bytes.trimmed().isEmpty())
            received = m_server.receive(message->bytes);
        const std::lock_guard lock(m_mutex);
        if (!received.reply.isEmpty())
            writeLine(received.reply);
        if (received.call) {
            m_calls.push_back(std::move(*received.call));
            m_changed.notify_all();
        }
        if (received.cancelled)
            cancel(*received.cancelled);
        if (m_outputFailed)
            break;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_inputEnded = true;
        // Nobody reads what a running call would answer.
        if (m_outputFailed && m_running)
            cancel(*m_running);
        m_changed.notify_all();
    }
    worker.join();
}

}
