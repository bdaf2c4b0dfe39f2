#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace prane::server {

// A value bound to a statement parameter or read from a column. Blobs and texts are both bytes:
// the engine is told which, so that a text is stored exactly as given, NUL included.
struct SqlBlob {
    std::string bytes;
};
using SqlValue = std::variant<std::monostate, std::int64_t, std::string, SqlBlob>;

struct SqlRow {
    std::vector<std::optional<std::string>> columns;

    bool isNull(std::size_t column) const { return !columns.at(column).has_value(); }
    const std::string& text(std::size_t column) const;
    std::int64_t integer(std::size_t column) const;
};

// The database could not do what was asked: gone, full, read-only, locked past its timeout. A
// request that meets it is answered 503; the cause goes to the log, never to the client.
class DatabaseUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Two transactions met (a serialization failure or a deadlock): running the request again may pass.
class TransactionConflict : public DatabaseUnavailable {
public:
    using DatabaseUnavailable::DatabaseUnavailable;
};

// A statement broke a constraint (a unique key taken by a concurrent request, say).
class ConstraintViolation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value the engine cannot hold as given (PostgreSQL's text refuses a NUL, say): the request's
// input, answered 422.
class InvalidValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SqlDialect { sqlite, postgresql };

// One connection, used by one thread at a time. Statements are fixed text with numbered parameters
// "?1", "?2"... in both dialects; values are only ever bound, never written into the text.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual SqlDialect dialect() const = 0;
    virtual std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& parameters = {}) = 0;
    // The number of rows the statement changed.
    virtual std::int64_t execute(std::string_view sql, const std::vector<SqlValue>& parameters = {}) = 0;
    // A script of statements without parameters (the migrations).
    virtual void executeScript(std::string_view sql) = 0;

    // Opens a transaction that writes: SQLite takes the write lock at once, so that two writers
    // queue on the busy timeout instead of failing at commit.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Whether the connection still answers.
    virtual bool healthy() = 0;

    std::optional<SqlRow> queryOne(std::string_view sql, const std::vector<SqlValue>& parameters = {});
    // " FOR UPDATE" where the engine takes row locks (PostgreSQL); SQLite's write transaction holds
    // the whole database already.
    const char* forUpdate() const { return dialect() == SqlDialect::postgresql ? " FOR UPDATE" : ""; }

    // Runs `work` in one transaction: committed when it returns, rolled back when it throws.
    template <class Work> auto transaction(Work&& work) -> decltype(work())
    {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            try {
                rollback();
            } catch (...) {
            }
            throw;
        }
    }
};

// How long the database may take before a request gives up on it (PostgreSQL's statement_timeout and
// lock_timeout; SQLite waits for another process's write lock within its busy timeout).
struct DatabaseLimits {
    std::int64_t statementTimeoutMs = 30000;
    std::int64_t lockTimeoutMs = 5000;
};

// Hears a database's notices on a thread of its own until it is destroyed.
class NoticeListener {
public:
    virtual ~NoticeListener() = default;
};

// A database: where connections come from. Each worker thread opens its own connection.
class Database {
public:
    virtual ~Database() = default;
    virtual SqlDialect dialect() const = 0;
    virtual std::unique_ptr<SqlConnection> connect() = 0;
    // What the log says the database is (a path, or the host and database name; never a password).
    virtual std::string description() const = 0;
    // Tells `heard` the text of each notice on `channel` that any process sends through this
    // database, and `lost` when notices may have gone unheard (the connection broke, and again once
    // it is back). Null where only one process uses the database (SQLite).
    virtual std::unique_ptr<NoticeListener> listen(const std::string& channel,
        std::function<void(const std::string&)> heard, std::function<void()> lost)
    {
        (void)channel, (void)heard, (void)lost;
        return nullptr;
    }

    // A SQLite path (the default) or a "postgresql://" (or "postgres://") URL.
    static std::unique_ptr<Database> open(const std::string& location, DatabaseLimits limits = {});
};

// A copy of a SQLite database made while it is in use (SQLite's online backup). Throws on failure.
void backupSqlite(const std::string& source, const std::string& destination);

}
