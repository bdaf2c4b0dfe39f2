/*
 * Gives the endpoint handlers their common steps: reading bodies, tokens, form fields and times,
 * opening and checking sessions, replaying replies and keeping friendships. Input that breaks a
 * rule either throws a Refusal with its HTTP status or comes back as an empty optional for the
 * caller to judge. The functions keep no state between calls; what lasts goes through the database
 * passed in, and none of them starts a transaction. Several work as pairs: openSession stores the
 * hash that authorize looks up, and storeReply saves what storedReply returns.
 */
#include "ApiSupport.h"

#include "Secrets.h"

#include "wire/Error.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>

namespace prane::server {

void Api::invalidInput() { throw Refusal { 422, "INVALID_INPUT" }; }

QString Api::qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Checks the media type, then the encoding, the syntax and the outermost kind. A wrong type gives
// 415 and the rest 422, so callers can read members without testing for an object.
AccountJSON Api::jsonBody(const HttpRequest& request)
{
    const std::optional<std::string_view> type = request.header("content-type");
    // Parameters after the semicolon are dropped: "application/json; charset=utf-8" passes. A
    // missing header leaves an empty text, which is refused.
    const std::string_view media = type ? type->substr(0, type->find(';')) : std::string_view();
    if (media != "application/json")
        throw Refusal { 415, "UNSUPPORTED_MEDIA_TYPE" };
    // Invalid UTF-8 is refused rather than replaced, so that what is stored is what was sent.
    if (!QUtf8StringView(request.body).isValidUtf8())
        throw Refusal { 422, "INVALID_INPUT" };
    AccountJSON body;
    try {
        body = AccountJSON::parse(QByteArrayView(request.body.data(), qsizetype(request.body.size())));
    } catch (const Error&) {
        throw Refusal { 422, "INVALID_INPUT" };
    }
    if (body.kind() != AccountJSON::Kind::object)
        throw Refusal { 422, "INVALID_INPUT" };
    return body;
}

// Empty when the member holds no string, so a number is not turned into text. An empty string does
// come back as a value.
std::optional<std::string> Api::stringMember(const AccountJSON& object, const char* key)
{
    const std::optional<QString> value = object[QString::fromLatin1(key)].stringValue();
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

// The limit counts UTF-8 bytes, not characters: "é" takes two.
std::string Api::requiredString(const AccountJSON& object, const char* key, std::size_t longest)
{
    std::optional<std::string> value = stringMember(object, key);
    // Identifiers and tokens never hold a NUL; refused alike on both engines.
    if (!value || value->empty() || value->size() > longest || value->find('\0') != std::string::npos)
        throw Refusal { 422, "INVALID_INPUT" };
    return std::move(*value);
}

HttpResponse Api::reply(int status, const AccountJSON& body)
{
    return HttpResponse::json(status, body.toJson().toStdString());
}

AccountJSON Api::object(std::initializer_list<std::pair<const char*, AccountJSON>> members)
{
    AccountJSON::Object object;
    for (const auto& [key, value] : members)
        object.insert(QString::fromLatin1(key), value);
    return AccountJSON(object);
}

std::string Api::bearerToken(const HttpRequest& request)
{
    const std::optional<std::string_view> header = request.header("authorization");
    constexpr std::string_view scheme = "Bearer ";
    // An equal size means the scheme with no token after it. The 256 covers the whole header
    // value, which leaves at most 249 characters for the token after the seven of the scheme.
    if (!header || !header->starts_with(scheme) || header->size() == scheme.size() || header->size() > 256)
        throw Refusal { 401, "UNAUTHENTICATED" };
    return std::string(header->substr(scheme.size()));
}

// Reuses the device of this user and installation, or adds one, and always adds a new session to
// it. The tokens exist in plain form only in the returned value; the table gets their hashes, so
// they can't be read back later.
Api::OpenedSession Api::openSession(SqlConnection& database, const std::string& userId,
    const std::string& installation, std::int64_t now, std::int64_t accessTokenLifetime)
{
    OpenedSession session;
    if (const std::optional<SqlRow> device = database.queryOne(
            "SELECT id FROM devices WHERE user_id = ?1 AND installation = ?2", { userId, installation })) {
        session.deviceId = device->text(0);
    } else {
        session.deviceId = Secrets::newUuid();
        database.execute(
            "INSERT INTO devices (id, user_id, installation, created_at) VALUES (?1, ?2, ?3, ?4)",
            { session.deviceId, userId, installation, now });
    }
    session.accessToken = Secrets::randomToken();
    session.refreshToken = Secrets::randomToken();
    // ?7 is used twice, so a new session counts as renewed at the moment it was created. The
    // lifetime is added to now and must be in the same unit.
    database.execute(
        "INSERT INTO sessions (id, user_id, device_id, access_hash, access_expires_at, refresh_hash, "
        "created_at, renewed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        { Secrets::newUuid(), userId, session.deviceId, SqlBlob { Secrets::tokenHash(session.accessToken) },
            now + accessTokenLifetime, SqlBlob { Secrets::tokenHash(session.refreshToken) }, now });
    return session;
}

// Finds the session by the hash of the bearer token and returns the session, user, device and data
// generation. A missing, unknown or expired token gives the same 401, so the reply doesn't tell
// which it was.
AuthorizedSession Api::authorize(const AccountApi::Context& context)
{
    const std::string token = bearerToken(context.request);
    const std::string hash = Secrets::tokenHash(token);
    const std::optional<SqlRow> row = context.database.queryOne(
        "SELECT s.id, s.user_id, s.device_id, u.data_generation, s.access_expires_at, s.access_hash "
        "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.access_hash = ?1",
        { SqlBlob { hash } });
    // The moment of expiry is already too late: a session that expires at 1000 is refused when now
    // is 1000. Columns 4 and 5 are the expiry and the hash, so the order of the SELECT matters
    // here.
    if (!row || row->integer(4) <= context.now || !Secrets::equalInConstantTime(row->text(5), hash))
        throw Refusal { 401, "UNAUTHENTICATED" };
    return { row->text(0), row->text(1), row->text(2), row->text(3) };
}

// One broken escape makes the whole text empty-handed, with no partial result. The decoded bytes
// are not checked as UTF-8.
std::optional<std::string> Api::percentDecoded(std::string_view text, bool plusIsSpace)
{
    std::string decoded;
    decoded.reserve(text.size());
    auto hex = [](char digit) -> int {
        if (digit >= '0' && digit <= '9')
            return digit - '0';
        if (digit >= 'a' && digit <= 'f')
            return digit - 'a' + 10;
        if (digit >= 'A' && digit <= 'F')
            return digit - 'A' + 10;
        return -1;
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (character == '%') {
            // Two digits must follow the sign: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65,
            // the letter A.
            if (index + 2 >= text.size())
                return std::nullopt;
            const int high = hex(text[index + 1]);
            const int low = hex(text[index + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            decoded += char(high * 16 + low);
            // Skips the two digits; the loop's own step then moves past the last of them.
            index += 2;
        } else if (character == '+' && plusIsSpace) {
            decoded += ' ';
        } else {
            decoded += character;
        }
    }
    return decoded;
}

std::string Api::percentEncoded(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        // A char may be negative, which isalnum doesn't accept and which would spoil the table
        // index below. As an unsigned byte, a space (0x20) becomes "%20".
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || character == '-' || character == '_' || character == '.'
            || character == '~') {
            encoded += character;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

// Splits at the separators before decoding, so an escaped "&" or "=" stays inside its name or
// value. Order and repeated names are kept; field() deals with the repeats. "a=1&&b" gives a with
// "1" and b with an empty value.
std::optional<std::vector<std::pair<std::string, std::string>>> Api::formFields(
    std::string_view text, bool plusIsSpace)
{
    std::vector<std::pair<std::string, std::string>> fields;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (part.empty())
            continue;
        // Only the first sign divides the part: "a=b=c" is a with the value "b=c".
        const std::size_t equals = part.find('=');
        const std::optional<std::string> name = percentDecoded(part.substr(0, equals), plusIsSpace);
        const std::optional<std::string> value = percentDecoded(
            equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1), plusIsSpace);
        // The sixty-fifth field, or one bad escape, refuses the whole text rather than dropping a
        // field unseen.
        if (!name || !value || fields.size() >= 64)
            return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

std::optional<std::string> Api::field(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name)
{
    std::optional<std::string> found;
    for (const auto& [key, value] : fields) {
        if (key == name) {
            // A field given twice is ambiguous: read as absent.
            if (found)
                return std::nullopt;
            found = value;
        }
    }
    return found;
}

// Allowing only lower case gives each id one spelling, so ids can be compared as plain text.
bool Api::isLowerUuid(const std::string& text)
{
    return Secrets::isUuid(text)
        && std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

std::optional<Date> Api::parseTimestamp(const QString& text)
{
    // The offset is required because Qt would read a text without one as local time. \z, unlike $,
    // also refuses a line break at the end.
    static const QRegularExpression form(
        QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?(Z|[+-]\\d{2}:\\d{2})\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QString trimmed = text;
    // Qt reads at most milliseconds.
    static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
    // Cuts rather than rounds: ".1239" becomes ".123". Fractions of up to three digits don't match
    // and stay as they are.
    trimmed.replace(longFraction, QStringLiteral("\\1"));
    const QDateTime moment = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    // The pattern checks only the shape; a date such as 30 February gets this far and is refused
    // here.
    if (!moment.isValid())
        return std::nullopt;
    return Date::fromDateTime(moment);
}

QString Api::timestampText(Date date)
{
    // The Z in the format is a plain letter and converts nothing, so the moment has to be moved to
    // UTC first.
    return date.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<std::int64_t> Api::decimal(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Eighteen digits always fit in 64 signed bits, so toLongLong can't overflow and a 0 really
    // means zero.
    static const QRegularExpression form(QStringLiteral("\\A[+-]?\\d{1,18}\\z"));
    if (!form.match(*text).hasMatch())
        return std::nullopt;
    return text->toLongLong();
}

namespace {

    struct ReplyTable {
        const char* table;
        const char* key;
    };

    // Gives the table and key column for each kind of request. These fixed names are joined into
    // the SQL text below, while ids from requests go in as bound values.
    ReplyTable replyTable(Api::Replies kind)
    {
        switch (kind) {
        case Api::Replies::batches:
            return { "batches", "batch_id" };
        case Api::Replies::commands:
            return { "commands", "operation_id" };
        case Api::Replies::uploads:
            return { "upload_operations", "upload_id" };
        case Api::Replies::preferences:
            break;
        }
        return { "preference_operations", "operation_id" };
    }

}

// Returns the status and body saved for this request id, so a repeated request can get its first
// answer without the work being done again. The user is part of the key: the same id from another
// user finds nothing.
std::optional<HttpResponse> Api::storedReply(
    SqlConnection& database, Replies kind, const std::string& userId, const std::string& requestId)
{
    const ReplyTable where = replyTable(kind);
    const std::optional<SqlRow> stored = database.queryOne(std::string("SELECT status, reply FROM ") + where.table
            + " WHERE user_id = ?1 AND " + where.key + " = ?2",
        { userId, requestId });
    if (!stored)
        return std::nullopt;
    return HttpResponse::json(int(stored->integer(0)), stored->text(1));
}

void Api::storeReply(SqlConnection& database, Replies kind, const std::string& userId,
    const std::string& requestId, int status, const std::string& body, std::int64_t now)
{
    const ReplyTable where = replyTable(kind);
    // Only batches record when they were stored; for the other kinds now goes unused.
    if (kind == Replies::batches) {
        database.execute("INSERT INTO batches (user_id, batch_id, status, reply, created_at) VALUES (?1, ?2, ?3, "
                         "?4, ?5)",
            { userId, requestId, std::int64_t(status), body, now });
        return;
    }
    database.execute(std::string("INSERT INTO ") + where.table + " (user_id, " + where.key
            + ", status, reply) VALUES (?1, ?2, ?3, ?4)",
        { userId, requestId, std::int64_t(status), body });
}

QTimeZone Api::timeZone(const std::optional<std::string>& name)
{
    // A missing, overlong or unknown name gives an invalid zone instead of an error, so the caller
    // has to test isValid().
    return name && name->size() < 64 ? QTimeZone(QByteArray::fromStdString(*name)) : QTimeZone();
}

// Meant for the end of a SELECT, hence the leading space. PostgreSQL then locks the rows until the
// transaction ends; any other dialect gets no clause.
const char* Api::forUpdate(const SqlConnection& database)
{
    return database.dialect() == SqlDialect::postgresql ? " FOR UPDATE" : "";
}

// The user must be one of the two, so someone else's friendship looks the same as a missing one.
std::optional<Friendship> Api::friendship(
    SqlConnection& database, const std::string& friendshipId, const std::string& userId)
{
    const std::optional<SqlRow> row
        = database.queryOne("SELECT user_low, user_high, version FROM friendships WHERE id = ?1 AND "
                            "(user_low = ?2 OR user_high = ?2)",
            { friendshipId, userId });
    if (!row)
        return std::nullopt;
    // Names the other person: for a row of a and b, user a gets b and user b gets a.
    return Friendship { friendshipId, row->text(0) == userId ? row->text(1) : row->text(0), row->integer(2) };
}

bool Api::areFriends(SqlConnection& database, const std::string& first, const std::string& second)
{
    // A friendship is one row with the smaller id first, so the arguments may come in either
    // order: ("b", "a") looks for low a and high b. makeFriends orders them by the same
    // comparison.
    const std::string& low = std::min(first, second);
    const std::string& high = std::max(first, second);
    return database
        .queryOne("SELECT 1 FROM friendships WHERE user_low = ?1 AND user_high = ?2", { low, high })
        .has_value();
}

// Adds the friendship and a share row for each side, all at version 1, and returns the new id. The
// two inserts stand or fall together only within a transaction of the caller's.
std::string Api::makeFriends(SqlConnection& database, const std::string& inviter, bool inviterShares,
    const std::string& invitee, bool inviteeShares, std::int64_t now)
{
    const std::string id = Secrets::newUuid();
    database.execute(
        "INSERT INTO friendships (id, user_low, user_high, version, created_at) VALUES (?1, ?2, ?3, 1, ?4)",
        { id, std::min(inviter, invitee), std::max(inviter, invitee), now });
    // One row per owner, so either person can change their own sharing without touching the
    // other's.
    database.execute("INSERT INTO shares (friendship_id, owner_id, enabled, version) VALUES (?1, ?2, ?3, 1), "
                     "(?1, ?4, ?5, 1)",
        { id, inviter, std::int64_t(inviterShares), invitee, std::int64_t(inviteeShares) });
    return id;
}

std::string Api::displayName(SqlConnection& database, const std::string& userId)
{
    // The LEFT JOIN keeps a user who has no profile; the display name is then null.
    const std::optional<SqlRow> row = database.queryOne(
        "SELECT u.name, p.display_name FROM users u LEFT JOIN profiles p ON p.user_id = u.id WHERE u.id = ?1",
        { userId });
    if (!row)
        return {};
    // The profile's name wins unless it is null or empty, and then the account's name is used. An
    // unknown user has already given an empty text.
    return !row->isNull(1) && !row->text(1).empty() ? row->text(1) : row->text(0);
}

}
