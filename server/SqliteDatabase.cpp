// The embedded engine: one file in WAL mode, every commit flushed (synchronous=FULL).
#include "Database.h"

#include "wire/FolderFlush.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace prane::server {
namespace {

    // Each wait has this limit to itself: `begin` may wait 10 seconds for the turn within the
    // process, then as long again in SQLite for another process.
    constexpr int busyTimeoutMilliseconds = 10000;

    // What keeps the database's folder or file from being written, as the system tells: a read-only
    // file system, a full disk, a file that refuses writing. Empty when none of them.
    std::string storageCause(const std::string& path)
    {
        if (path.empty())
            return {};
        // Keeps the slash: "data/app.db" gives "data/", a bare "app.db" gives an empty folder,
        // looked up as ".".
        const std::string folder = path.substr(0, path.find_last_of('/') + 1);
        struct statvfs space {};
        if (::statvfs(folder.empty() ? "." : folder.c_str(), &space) == 0) {
            if (space.f_flag & ST_RDONLY)
                return "the file system is read-only";
            // Widened before the multiplication, so that a large disk cannot overflow it. Less
            // than 1 MiB counts as full: 12288 bytes free reads "12 KiB free".
            const unsigned long long free = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
            if (free < 1024 * 1024)
                return "the disk is full (" + std::to_string(free / 1024) + " KiB free)";
        }
        // Commits write to the "-wal" file as well, so it can be the one that refuses; a file that
        // does not exist is passed over.
        for (const std::string& file : { path, path + "-wal" }) {
            if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
                return file + " cannot be written (" + std::strerror(errno) + ")";
        }
        return {};
    }

    // SQLite's words for a failure, and for one of a file operation what keeps the storage from
    // being written: "database or disk is full; the disk is full (12 KiB free)".
    std::string describe(sqlite3* handle, int status, std::string path = {})
    {
        std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(status);
        // Extended codes carry the primary one in the low byte: SQLITE_IOERR_WRITE is 778, and 778
        // & 0xff is 10, SQLITE_IOERR.
        const int primary = status & 0xff;
        const bool fileOperation = primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN
            || primary == SQLITE_READONLY || primary == SQLITE_PERM;
        if (!fileOperation)
            return text;
        // Only the constructor passes a path; for the other failures the connection is asked for
        // its own file.
        if (path.empty() && handle) {
            const char* name = sqlite3_db_filename(handle, "main");
            path = name ? name : "";
        }
        if (const std::string cause = storageCause(path); !cause.empty())
            text += "; " + cause;
        return text;
    }

    [[noreturn]] void fail(sqlite3* handle, int status, std::string_view doing)
    {
        const std::string message = std::string(doing) + ": " + describe(handle, status);
        // Sorts by the primary code, so each kind of broken constraint becomes
        // ConstraintViolation. Trouble with locks, storage, memory or the file itself becomes
        // DatabaseUnavailable; the rest, such as an SQL error, a plain runtime_error.
        switch (status & 0xff) {
        case SQLITE_CONSTRAINT:
            throw ConstraintViolation(message);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_PROTOCOL:
        case SQLITE_NOMEM:
        case SQLITE_PERM:
            throw DatabaseUnavailable(message);
        default:
            throw std::runtime_error(message);
        }
    }

    class SqliteConnection final : public SqlConnection {
    public:
        // `writer` is the process's one write turn, shared by its connections: a writer waits for it
        // here, woken when it is free, and meets SQLite's busy handler (which sleeps and polls) only
        // against another process.
        SqliteConnection(const std::string& path, std::shared_ptr<std::timed_mutex> writer)
            : m_writer(std::move(writer))
        {
            // NOMUTEX leaves out SQLite's own locking of the connection: two threads must not use
            // one connection at the same time.
            const int status = sqlite3_open_v2(path.c_str(), &m_handle,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                nullptr);
            if (status != SQLITE_OK) {
                // A failed open usually still leaves a handle, which holds the message and has to
                // be closed: the message is read first.
                const std::string message = describe(m_handle, status, path);
                sqlite3_close_v2(m_handle);
                m_handle = nullptr;
                throw DatabaseUnavailable("cannot open " + path + ": " + message);
            }
            sqlite3_busy_timeout(m_handle, busyTimeoutMilliseconds);
            sqlite3_extended_result_codes(m_handle, 1);
            // A constructor that throws runs no destructor: what it opened is closed here.
            try {
                // WAL mode takes the write lock of a new file. Where connections opening it at once
                // would deadlock, SQLite answers busy without waiting: asked again within the timeout.
                const auto deadline
                    = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMilliseconds);
                for (;;) {
                    const int status
                        = sqlite3_exec(m_handle, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
                    if (status == SQLITE_OK)
                        break;
                    // Only busy is asked again, every 5 ms until the deadline; another failure
                    // ends the loop at once.
                    if ((status & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
                        fail(m_handle, status, "PRAGMA journal_mode");
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // SQLite keeps both settings per connection, and foreign keys are off by default
                // in its usual build, so each new connection sets them.
                executeScript("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
                const std::optional<SqlRow> mode = queryOne("PRAGMA journal_mode");
                if (!mode || mode->isNull(0) || mode->text(0) != "wal")
                    throw DatabaseUnavailable("cannot put " + path + " in WAL mode");
            } catch (...) {
                // Also finalizes the statement that `queryOne` may have left in the cache.
                close();
                throw;
            }
        }

        ~SqliteConnection() override { close(); }

        SqlDialect dialect() const override { return SqlDialect::sqlite; }

        // Steps the cached statement to its end and copies each value out as bytes, so the rows
        // stay valid after the statement is reset or run again.
        std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& parameters) override
        {
            sqlite3_stmt* statement = prepared(sql, parameters);
            std::vector<SqlRow> rows;
            for (;;) {
                const int status = sqlite3_step(statement);
                if (status == SQLITE_DONE)
                    break;
                if (status != SQLITE_ROW) {
                    // A statement that has been stepped takes no new bindings until it is reset;
                    // without this the cached one would fail at its next use.
                    sqlite3_reset(statement);
                    fail(m_handle, status, "step");
                }
                SqlRow row;
                const int count = sqlite3_column_count(statement);
                row.columns.reserve(count);
                for (int column = 0; column < count; ++column) {
                    // The type is asked before the value is read, since reading may convert the
                    // value and leave its type undefined.
                    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                        row.columns.emplace_back();
                        continue;
                    }
                    // The blob call converts a number to its text, so the integer 42 arrives as
                    // "42". The size is asked after it, to count the converted bytes.
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
                    const int size = sqlite3_column_bytes(statement, column);
                    // SQLite gives a null pointer for a blob of no bytes; it becomes an empty
                    // string, distinct from the NULL handled above.
                    row.columns.emplace_back(std::string(bytes ? bytes : "", size));
                }
                rows.push_back(std::move(row));
            }
            // Ends the statement's read, which would otherwise hold its snapshot open, and readies
            // it for the next call.
            sqlite3_reset(statement);
            return rows;
        }

        std::int64_t execute(std::string_view sql, const std::vector<SqlValue>& parameters) override
        {
            query(sql, parameters);
            // Counts the rows of the connection's latest INSERT, UPDATE or DELETE; an UPDATE that
            // matches none gives 0. Other statements leave the earlier count standing, so the
            // result has meaning after those three alone.
            return sqlite3_changes64(m_handle);
        }

        void executeScript(std::string_view sql) override
        {
            // A string_view need not end in a zero byte, which `sqlite3_exec` needs.
            const std::string text(sql);
            const int status = sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, nullptr);
            // The script's first word names the failure: "BEGIN IMMEDIATE" is reported as "BEGIN:
            // ...".
            if (status != SQLITE_OK)
                fail(m_handle, status, sql.substr(0, sql.find_first_of(" ;\n")));
        }

        void begin() override
        {
            // The turn stays in this local until BEGIN has succeeded, so a BEGIN that throws gives
            // it back on the way out.
            std::unique_lock turn(*m_writer, std::defer_lock);
            if (!turn.try_lock_for(std::chrono::milliseconds(busyTimeoutMilliseconds)))
                throw DatabaseUnavailable("the database stayed busy with other writes");
            // IMMEDIATE takes SQLite's write lock now. A transaction that began as a reader could
            // be refused as busy at its first write, after part of its work.
            executeScript("BEGIN IMMEDIATE");
            m_turn = std::move(turn);
        }
        void commit() override
        {
            // A COMMIT that fails throws before the unlock: the transaction may still be open, and
            // the turn stays held until `rollback`.
            executeScript("COMMIT");
            if (m_turn.owns_lock())
                m_turn.unlock();
        }
        void rollback() override
        {
            try {
                // SQLite ends the transaction itself after some failures, a full disk among them;
                // a ROLLBACK would then be an error. Autocommit is on when no transaction is open.
                if (!sqlite3_get_autocommit(m_handle))
                    executeScript("ROLLBACK");
            } catch (...) {
                // Given back even when ROLLBACK fails, or the process's other writers would wait
                // out their timeout.
                if (m_turn.owns_lock())
                    m_turn.unlock();
                throw;
            }
            if (m_turn.owns_lock())
                m_turn.unlock();
        }
        bool healthy() override
        {
            try {
                return queryOne("SELECT 1").has_value();
            } catch (const std::exception&) {
                return false;
            }
        }

        sqlite3* handle() const { return m_handle; }

    private:
        // Finds or compiles the statement for this exact text and binds the parameters. Each
        // distinct text stays compiled until `close`, so values belong in the parameters: SQL with
        // values written into it would grow the cache without end.
        sqlite3_stmt* prepared(std::string_view sql, const std::vector<SqlValue>& parameters)
        {
            std::string key(sql);
            auto found = m_statements.find(key);
            if (found == m_statements.end()) {
                sqlite3_stmt* statement = nullptr;
                // With no tail pointer, what follows the first statement of the text is ignored;
                // several at once go through `executeScript`.
                const int status = sqlite3_prepare_v3(
                    m_handle, key.data(), int(key.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
                if (status != SQLITE_OK)
                    fail(m_handle, status, "prepare");
                found = m_statements.emplace(std::move(key), statement).first;
            }
            sqlite3_stmt* statement = found->second;
            // Bindings survive a reset: without this, a call with fewer parameters would run with
            // values of the call before. Unbound ones read as NULL.
            sqlite3_clear_bindings(statement);
            for (std::size_t index = 0; index < parameters.size(); ++index) {
                // SQLite counts parameters from 1: index 0 binds ?1. One more than the statement
                // has fails as out of range.
                const int position = int(index) + 1;
                int status = SQLITE_OK;
                // Text and blobs are bound as SQLITE_TRANSIENT, so SQLite copies them: the cached
                // statement outlives the caller's vector.
                if (const auto* integer = std::get_if<std::int64_t>(&parameters[index]))
                    status = sqlite3_bind_int64(statement, position, *integer);
                else if (const auto* text = std::get_if<std::string>(&parameters[index]))
                    status = sqlite3_bind_text64(
                        statement, position, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                else if (const auto* blob = std::get_if<SqlBlob>(&parameters[index]))
                    status = sqlite3_bind_blob64(
                        statement, position, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT);
                else
                    status = sqlite3_bind_null(statement, position);
                if (status != SQLITE_OK)
                    fail(m_handle, status, "bind");
            }
            return statement;
        }

        void close()
        {
            // Statements go first: a handle closed with some left would stay open in the
            // background until the last was finalized.
            for (auto& [text, statement] : m_statements)
                sqlite3_finalize(statement);
            m_statements.clear();
            // The handle becomes null, and closing null does nothing, so `close` may run twice.
            sqlite3_close_v2(std::exchange(m_handle, nullptr));
        }

        sqlite3* m_handle = nullptr;
        std::unordered_map<std::string, sqlite3_stmt*> m_statements;
        // Declared before `m_turn`, so destroyed after it: a turn still held is released while its
        // mutex exists.
        std::shared_ptr<std::timed_mutex> m_writer;
        // Held from BEGIN to COMMIT or ROLLBACK.
        std::unique_lock<std::timed_mutex> m_turn;
    };

    class SqliteDatabase final : public Database {
    public:
        explicit SqliteDatabase(std::string path)
            : m_path(std::move(path))
        {
        }
        SqlDialect dialect() const override { return SqlDialect::sqlite; }
        std::unique_ptr<SqlConnection> connect() override
        {
            return std::make_unique<SqliteConnection>(m_path, m_writer);
        }
        std::string description() const override { return "SQLite " + m_path; }

    private:
        std::string m_path;
        // One turn per SqliteDatabase object: two objects on the same path do not share it, and
        // their writers meet in SQLite's busy handler.
        std::shared_ptr<std::timed_mutex> m_writer = std::make_shared<std::timed_mutex>();
    };

}

std::unique_ptr<Database> openSqlite(const std::string& path)
{
    return std::make_unique<SqliteDatabase>(path);
}

void backupSqlite(const std::string& source, const std::string& destination)
{
    // One read of one snapshot: writers go on meanwhile (WAL) and never restart it, however busy.
    // It is written beside the target and renamed onto it once whole and flushed, so a backup cut
    // short leaves no file under the target's name.
    const std::string partial = destination + ".partial";
    // VACUUM INTO refuses a file that already has content, so what an interrupted backup left goes
    // first. No such file is the usual case.
    if (::unlink(partial.c_str()) != 0 && errno != ENOENT)
        throw DatabaseUnavailable("cannot remove " + partial + ": " + std::strerror(errno));
    {
        // Gets a mutex of its own, since nothing here calls `begin`. The block closes the
        // connection before the copy is flushed.
        SqliteConnection from(source, std::make_shared<std::timed_mutex>());
        from.execute("VACUUM INTO ?1", { partial });
    }
    const int descriptor = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = descriptor >= 0 && ::fsync(descriptor) == 0;
    // Saved before `close`, which may overwrite errno; it holds the failure of `open` or of
    // `fsync`.
    const int flushError = errno;
    if (descriptor >= 0)
        ::close(descriptor);
    // The flush comes before the rename, or a crash could leave the target's name on a file whose
    // content never reached the disk.
    if (!flushed || ::rename(partial.c_str(), destination.c_str()) != 0) {
        const int error = flushed ? errno : flushError;
        ::unlink(partial.c_str());
        throw DatabaseUnavailable("the backup to " + destination + " failed: " + std::strerror(error));
    }
    // "backup.db" gives ".", "/backup.db" gives "/", and "/var/backup.db" gives "/var".
    const std::size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
        : slash == 0                                      ? "/"
                                                          : destination.substr(0, slash);
    // The rename itself lasts through a crash only once the folder is flushed. On failure the new
    // backup already stands under its name, though the call throws.
    if (flushFolder(folder.c_str()) != 0 && !folderFlushUnsupported(errno))
        throw DatabaseUnavailable(
            "the backup's folder " + folder + " could not be flushed: " + std::strerror(errno));
}

}
