/*
 * Picks the SQL engine from the prefix of the location and turns result columns, held as optional
 * text, into checked values. Reading a column as the wrong kind throws std::logic_error, which
 * stays distinct from the database's own failures.
 */
#include "Database.h"

#include <charconv>

namespace prane::server {

std::unique_ptr<Database> openSqlite(const std::string& path);
std::unique_ptr<Database> openPostgres(const std::string& url, DatabaseLimits limits);

const std::string& SqlRow::text(std::size_t column) const
{
    const std::optional<std::string>& value = columns.at(column);
    if (!value)
        throw std::logic_error("a NULL column read as text");
    return *value;
}

std::int64_t SqlRow::integer(std::size_t column) const
{
    const std::string& value = text(column);
    std::int64_t result = 0;
    // Parsing stops without an error at the first character that is no digit, so the end is
    // compared too: "12a" yields 12 but is still refused.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (error != std::errc() || end != value.data() + value.size())
        throw std::logic_error("a column that is not an integer read as one");
    return result;
}

std::optional<SqlRow> SqlConnection::queryOne(std::string_view sql, const std::vector<SqlValue>& parameters)
{
    std::vector<SqlRow> rows = query(sql, parameters);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::unique_ptr<Database> Database::open(const std::string& location, DatabaseLimits limits)
{
    if (location.starts_with("postgresql://") || location.starts_with("postgres://"))
        return openPostgres(location, limits);
    return openSqlite(location);
}

}
