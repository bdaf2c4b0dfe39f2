// PostgreSQL through libpq: text parameters sent with their length (binary format), so that nothing
// in them is read as SQL or cut at a NUL; results read as text, bytea decoded.
#include "Database.h"
#include "HttpServer.h"

#include <libpq-fe.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace prane::server {
namespace {

    // Type numbers that PostgreSQL fixes for its built-in types, so no lookup is needed. run()
    // declares parameters with them, and query() finds the columns to decode by byteaOid.
    constexpr unsigned textOid = 25;
    constexpr unsigned byteaOid = 17;
    constexpr unsigned int8Oid = 20;

    // "?1" becomes "$1"; the statements are the program's own text, with no "?" anywhere else.
    std::string postgresText(std::string_view sql)
    {
        // The digits stay as they are, so a parameter used twice stays one parameter: "a = ?1 OR b
        // = ?1" becomes "a = $1 OR b = $1".
        std::string text(sql);
        for (char& character : text) {
            if (character == '?')
                character = '$';
        }
        return text;
    }

    // libpq ends its messages with a newline, which is cut off so that the text fits inside a log
    // line or an exception. The pointer is null only when libpq could not allocate the connection
    // object.
    std::string connectionMessage(PGconn* connection)
    {
        std::string message = connection ? PQerrorMessage(connection) : "out of memory";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        return message;
    }

    // Owns one libpq connection from constructor to destructor. Statements with parameters go
    // through run(), scripts through PQexec, and both pass their result to check(), which alone
    // decides which exception a failure becomes.
    class PostgresConnection final : public SqlConnection {
    public:
        PostgresConnection(const std::string& url, const DatabaseLimits& limits)
        {
            // Defaults that the address may override (its values come later): a host that never
            // answers ends the attempt, a connection whose peer vanished is noticed, and a statement
            // or a wait for a lock that another process holds ends in time.
            const std::string options = "-c statement_timeout=" + std::to_string(limits.statementTimeoutMs)
                + " -c lock_timeout=" + std::to_string(limits.lockTimeoutMs);
            const char* const keywords[] = { "connect_timeout", "keepalives", "keepalives_idle",
                "keepalives_interval", "keepalives_count", "options", "dbname", nullptr };
            const char* const values[]
                = { "10", "1", "30", "10", "3", options.c_str(), url.c_str(), nullptr };
            // The final 1 lets "dbname" hold a whole address, which libpq expands in place. An
            // address that sets "options" itself replaces the entire string built above, both
            // timeouts included.
            m_connection = PQconnectdbParams(keywords, values, 1);
            if (!m_connection || PQstatus(m_connection) != CONNECTION_OK) {
                const std::string message = connectionMessage(m_connection);
                // libpq hands out an object even for a failed attempt, and the destructor does not
                // run when a constructor throws, so it is released here. The message is copied
                // first because it lives in that object.
                PQfinish(m_connection);
                m_connection = nullptr;
                throw DatabaseUnavailable("cannot connect to PostgreSQL: " + message);
            }
            // By default libpq prints the server's notices to standard error; this drops them.
            PQsetNoticeProcessor(
                m_connection, [](void*, const char*) {}, nullptr);
        }
        ~PostgresConnection() override { PQfinish(m_connection); }

        SqlDialect dialect() const override { return SqlDialect::postgresql; }

        std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& parameters) override
        {
            PGresult* result = run(sql, parameters);
            std::vector<SqlRow> rows;
            const int count = PQntuples(result);
            const int columns = PQnfields(result);
            rows.reserve(count);
            for (int row = 0; row < count; ++row) {
                SqlRow values;
                values.columns.reserve(columns);
                for (int column = 0; column < columns; ++column) {
                    // PQgetvalue gives an empty string for NULL too, so NULL has to be asked for
                    // separately to keep the two apart.
                    if (PQgetisnull(result, row, column)) {
                        values.columns.emplace_back();
                        continue;
                    }
                    const char* value = PQgetvalue(result, row, column);
                    // Results arrive as text, where bytea is escaped: the bytes "AB" come as
                    // "\x4142" in hex form. PQunescapeBytea returns them in a buffer of its own
                    // with the size beside it, as the data may hold NULs. That buffer is freed
                    // with PQfreemem.
                    if (PQftype(result, column) == byteaOid) {
                        size_t size = 0;
                        unsigned char* bytes
                            = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &size);
                        if (!bytes) {
                            PQclear(result);
                            throw DatabaseUnavailable("out of memory reading bytea");
                        }
                        values.columns.emplace_back(std::string(reinterpret_cast<const char*>(bytes), size));
                        PQfreemem(bytes);
                    } else {
                        values.columns.emplace_back(std::string(value, PQgetlength(result, row, column)));
                    }
                }
                rows.push_back(std::move(values));
            }
            PQclear(result);
            return rows;
        }

        std::int64_t execute(std::string_view sql, const std::vector<SqlValue>& parameters) override
        {
            PGresult* result = run(sql, parameters);
            const char* changed = PQcmdTuples(result);
            // PQcmdTuples gives the number of rows as text, "3" after an UPDATE of three rows, and
            // an empty text for commands that count none, which becomes 0.
            const std::int64_t count = changed && *changed ? std::strtoll(changed, nullptr, 10) : 0;
            PQclear(result);
            return count;
        }

        void executeScript(std::string_view sql) override
        {
            const std::string text(sql);
            // PQexec takes several statements separated by semicolons, which run() cannot, but no
            // parameters. Whatever is passed here is read as SQL in full.
            PGresult* result = PQexec(m_connection, text.c_str());
            check(result);
            PQclear(result);
        }

        // Under READ COMMITTED each statement sees what was committed before it began. A statement
        // that follows a wait for a row lock therefore sees what the previous holder wrote.
        void begin() override { executeScript("BEGIN ISOLATION LEVEL READ COMMITTED"); }
        void commit() override { executeScript("COMMIT"); }
        void rollback() override
        {
            // With no transaction open there is nothing to undo, for instance when a failed COMMIT
            // has already ended it. A broken connection does not count as idle, so the ROLLBACK is
            // tried and check() throws.
            if (PQtransactionStatus(m_connection) != PQTRANS_IDLE)
                executeScript("ROLLBACK");
        }
        bool healthy() override
        {
            // The status is only what libpq last noticed, so a peer that has vanished can still
            // look connected. The round trip below settles it, and an exception from it counts as
            // unhealthy.
            if (PQstatus(m_connection) != CONNECTION_OK)
                return false;
            try {
                return queryOne("SELECT 1").has_value();
            } catch (const std::exception&) {
                return false;
            }
        }

    private:
        PGresult* run(std::string_view sql, const std::vector<SqlValue>& parameters)
        {
            // The vectors start zeroed, so a parameter that matches none of the kinds below keeps
            // a null pointer, which libpq sends as NULL. An empty string has a non-null pointer
            // with length 0 and stays an empty string.
            std::vector<unsigned> types(parameters.size());
            std::vector<const char*> values(parameters.size());
            std::vector<int> lengths(parameters.size());
            std::vector<int> formats(parameters.size());
            // Holds the digits that `values` points into until the call is made. It has its full
            // size from the start, because growing it would move short strings and leave those
            // pointers dangling.
            std::vector<std::string> integers(parameters.size());
            for (std::size_t index = 0; index < parameters.size(); ++index) {
                const SqlValue& parameter = parameters[index];
                if (const auto* integer = std::get_if<std::int64_t>(&parameter)) {
                    // Integers go as text, format 0, for which libpq ignores the length and reads
                    // up to the NUL. Strings and blobs go as format 1 with their length.
                    integers[index] = std::to_string(*integer);
                    types[index] = int8Oid;
                    values[index] = integers[index].c_str();
                } else if (const auto* text = std::get_if<std::string>(&parameter)) {
                    types[index] = textOid;
                    values[index] = text->data();
                    lengths[index] = int(text->size());
                    formats[index] = 1;
                } else if (const auto* blob = std::get_if<SqlBlob>(&parameter)) {
                    types[index] = byteaOid;
                    values[index] = blob->bytes.data();
                    lengths[index] = int(blob->bytes.size());
                    formats[index] = 1;
                }
            }
            const std::string text = postgresText(sql);
            // The last 0 asks for results as text, which query() relies on when it decodes bytea.
            PGresult* result = PQexecParams(m_connection, text.c_str(), int(parameters.size()), types.data(),
                values.data(), lengths.data(), formats.data(), 0);
            check(result);
            return result;
        }

        // Returns only for a result that succeeded, which the caller must still clear. For any
        // other it clears the result itself and throws, so callers need no cleanup on that path.
        void check(PGresult* result)
        {
            const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
                return;
            // The SQLSTATE is five characters, the first two of which are its class. The state and
            // the message are both copied before PQclear, since they point into the result.
            const char* field = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
            const std::string state = field ? field : "";
            std::string message = result ? PQresultErrorMessage(result) : connectionMessage(m_connection);
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
            PQclear(result);
            // Sorted by what a caller can do about it. A duplicate key, 23505, is a
            // ConstraintViolation; a deadlock, 40P01, is a TransactionConflict; a lock wait that
            // ran out, 55P03, and a cancelled statement, 57014, are DatabaseUnavailable. An error
            // raised inside libpq has no SQLSTATE and also counts as unavailable.
            if (state.starts_with("23"))
                throw ConstraintViolation(message);
            if (state.starts_with("22"))
                throw InvalidValue(message);
            if (state == "40001" || state == "40P01")
                throw TransactionConflict(message);
            if (state.empty() || state.starts_with("08") || state.starts_with("53") || state.starts_with("57")
                || state.starts_with("58") || state == "25006" || state == "55P03" || state == "57014"
                || PQstatus(m_connection) != CONNECTION_OK)
                throw DatabaseUnavailable(message);
            throw std::runtime_error(message);
        }

        PGconn* m_connection = nullptr;

        // The listener needs the raw handle to poll its socket and take notices from it.
        friend class PostgresListener;
    };

    // One connection of its own that LISTENs, woken by the socket or by its end.
    class PostgresListener final : public NoticeListener {
    public:
        PostgresListener(std::string url, DatabaseLimits limits, std::string channel,
            std::function<void(const std::string&)> heard, std::function<void()> lost)
            : m_url(std::move(url))
            , m_limits(limits)
            , m_channel(std::move(channel))
            , m_heard(std::move(heard))
            , m_lost(std::move(lost))
            , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        {
            if (m_wake < 0)
                throw std::runtime_error("eventfd failed");
            // Started in the body, once the members the thread uses are constructed.
            m_thread = std::thread([this] { run(); });
            // What commits once the service answers is heard, unless the database is not there yet.
            std::unique_lock lock(m_mutex);
            // Waits for the first attempt to end, whether it succeeded or failed, so a database
            // that does not answer delays this constructor until the connection attempt gives up.
            m_started.wait(lock, [this] { return m_tried; });
        }
        ~PostgresListener() override
        {
            const std::uint64_t one = 1;
            // Nothing reads the eventfd, so after this write it stays readable and each later
            // await() returns false at once. join() still waits for a connection attempt or
            // callback in progress, and the callbacks run on that thread, so they must not destroy
            // the listener.
            [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
            m_thread.join();
            ::close(m_wake);
        }

    private:
        // Waits for the socket (or only the end, without one) up to `milliseconds`; false at the end.
        bool await(int socket, int milliseconds)
        {
            pollfd fds[2] = { { m_wake, POLLIN, 0 }, { socket, POLLIN, 0 } };
            // Without a socket only the wake descriptor is polled, which makes this a sleep that
            // the destructor can cut short.
            const int count = socket >= 0 ? 2 : 1;
            while (::poll(fds, nfds_t(count), milliseconds) < 0) {
                if (errno != EINTR)
                    return false;
            }
            // A timeout and activity on the socket both return true, and an error on the socket
            // counts as activity, left for PQconsumeInput to find. When the end is signalled as
            // well, the end wins.
            return !(fds[0].revents & POLLIN);
        }

        void tried()
        {
            {
                // Set under the mutex so that the constructor cannot test the flag, miss the
                // notification and then sleep on. Later calls change nothing.
                std::lock_guard lock(m_mutex);
                m_tried = true;
            }
            m_started.notify_all();
        }

        void run()
        {
            bool first = true;
            for (;;) {
                try {
                    PostgresConnection connection(m_url, m_limits);
                    // LISTEN takes no parameters, so the channel becomes part of the SQL and has
                    // to be a plain identifier.
                    connection.executeScript("LISTEN " + m_channel);
                    // Notices sent while nobody listened are gone, so a reconnection reports a
                    // loss again. It does so after LISTEN: a reader that catches up now misses
                    // nothing, since later commits are heard.
                    if (!first)
                        m_lost();
                    first = false;
                    tried();
                    PGconn* native = connection.m_connection;
                    for (;;) {
                        if (!await(PQsocket(native), -1))
                            return;
                        // PQnotifies looks only at what has already been read, so the input is
                        // taken in first. One wake-up can bring several notices, hence the loop
                        // that empties the queue.
                        if (!PQconsumeInput(native))
                            break;
                        while (PGnotify* notice = PQnotifies(native)) {
                            m_heard(notice->extra ? std::string(notice->extra) : std::string());
                            PQfreemem(notice);
                        }
                    }
                    logLine("notices from PostgreSQL lost: " + connectionMessage(native));
                } catch (const std::exception& error) {
                    logLine(std::string("notices from PostgreSQL unavailable: ") + error.what());
                }
                // Also reached when the very first attempt failed, so that the connection that
                // later succeeds calls m_lost().
                first = false;
                tried();
                m_lost();
                // A second's pause between attempts, ended early by the destructor. The old
                // connection was closed at the end of the try block.
                if (!await(-1, 1000))
                    return;
            }
        }

        std::string m_url;
        DatabaseLimits m_limits;
        std::string m_channel;
        std::function<void(const std::string&)> m_heard;
        std::function<void()> m_lost;
        int m_wake;
        std::mutex m_mutex;
        std::condition_variable m_started;
        bool m_tried = false;
        std::thread m_thread;
    };

    class PostgresDatabase final : public Database {
    public:
        PostgresDatabase(std::string url, DatabaseLimits limits)
            : m_url(std::move(url))
            , m_limits(limits)
        {
            // Parsing finds a malformed address at once, without connecting. The array it returns
            // ends with an entry whose keyword is null, and options the address does not set have
            // a null value.
            PQconninfoOption* options = PQconninfoParse(m_url.c_str(), nullptr);
            if (!options)
                throw std::invalid_argument("資料庫位址不是有效的 PostgreSQL 位址。");
            std::string host, database;
            for (PQconninfoOption* option = options; option->keyword; ++option) {
                if (!option->val)
                    continue;
                // Only host, port and database name are picked out, so a password in the address
                // does not reach the description. "host=db port=5432 dbname=app" gives "PostgreSQL
                // db:5432/app".
                if (std::strcmp(option->keyword, "host") == 0
                    || std::strcmp(option->keyword, "hostaddr") == 0)
                    host = option->val;
                else if (std::strcmp(option->keyword, "port") == 0)
                    host += std::string(":") + option->val;
                else if (std::strcmp(option->keyword, "dbname") == 0)
                    database = option->val;
            }
            PQconninfoFree(options);
            m_description
                = "PostgreSQL " + (host.empty() ? std::string("(local socket)") : host) + "/" + database;
        }
        SqlDialect dialect() const override { return SqlDialect::postgresql; }
        // Opens a new connection on each call, owned by the caller; throws DatabaseUnavailable
        // when the server cannot be reached.
        std::unique_ptr<SqlConnection> connect() override
        {
            return std::make_unique<PostgresConnection>(m_url, m_limits);
        }
        std::string description() const override { return m_description; }
        std::unique_ptr<NoticeListener> listen(const std::string& channel,
            std::function<void(const std::string&)> heard, std::function<void()> lost) override
        {
            // The listener gets its own copies of the address and limits and does not refer back
            // to this object.
            return std::make_unique<PostgresListener>(m_url, m_limits, channel, std::move(heard), std::move(lost));
        }

    private:
        std::string m_url;
        DatabaseLimits m_limits;
        std::string m_description;
    };

}

// Does not connect; it throws std::invalid_argument for an address that cannot be parsed.
std::unique_ptr<Database> openPostgres(const std::string& url, DatabaseLimits limits)
{
    return std::make_unique<PostgresDatabase>(url, limits);
}

}
