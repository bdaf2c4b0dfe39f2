// The browser sign-in, with the service as its own identity provider: the app starts a challenge,
// naming the loopback address it listens on; the browser signs in at the authorize page with a local
// account; the service's callback sends the browser to that address with a one-time code; and the
// app redeems the challenge with its verifier and that code for another one-time code that opens the
// session. Only the app's listener sees the code, so a challenge someone else started and had a
// victim approve cannot be redeemed by them.
#include "WebSignIn.h"

#include "ApiValues.h"
#include "FormEncoding.h"
#include "JsonBody.h"
#include "Sessions.h"

#include "HttpServer.h"
#include "Secrets.h"

#include "wire/SHA256Digest.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace prane::server {

namespace {

    // The form's CSRF cookie; on HTTPS with the "__Host-" prefix, which a browser keeps only when it
    // came over HTTPS for the whole host, so that no sibling domain can plant one.
    std::string cookieName(const ServiceSettings& settings)
    {
        // The "__Host-" prefix obliges the cookie to carry Secure and Path=/ and no Domain, or the
        // browser drops it. page() builds its Set-Cookie line from the same setting, so the name
        // and those attributes must change together.
        return settings.secureCookies ? "__Host-divavozaz_csrf" : "divavozaz_csrf";
    }

    // The form's CSRF token, bound to its challenge by the service's key: a token from another
    // challenge, or one made up, does not pass.
    std::string csrfToken(const ServiceSettings& settings, const std::string& challengeId)
    {
        // The token is computed from the key and the challenge id, so nothing is stored for it:
        // authorizePost computes it again from the posted state and compares. The "csrf:" label
        // keeps these inputs apart from other uses of the same key.
        return Secrets::derivedToken(settings.serviceKey, "csrf:" + challengeId);
    }
    // Failures older than this are forgotten.
    constexpr std::int64_t attemptWindow = 3600;

    // Both quote marks are replaced as well as the angle brackets, because page() puts the result
    // inside double-quoted attributes as well as between tags. It works byte by byte; the five
    // characters are ASCII, so multi-byte UTF-8 text passes through unchanged.
    std::string escaped(std::string_view text)
    {
        std::string html;
        for (const char character : text) {
            switch (character) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\'':
                html += "&#39;";
                break;
            default:
                html += character;
            }
        }
        return html;
    }

    // The values that travel from the query into the form's inputs and back with the post. The
    // password is deliberately no member, so a page drawn again after a failure cannot contain it.
    struct Form {
        std::string clientId;
        std::string redirectUri;
        std::string state;
        std::string username;
    };

    // What started a challenge, as its start named it.
    struct Requester {
        std::string deviceName;
        std::string appVersion;
        // The challenge's created_at in Unix seconds, from which requesterText works out how long
        // ago the request was made.
        std::int64_t startedAt = 0;
        // The app's loopback address; empty for a return through the app's own URL scheme.
        std::string returnAddress;
    };

    // Counted in bytes, not characters: a Chinese character takes three bytes in UTF-8, so 128
    // leaves room for 42 of them.
    constexpr std::size_t deviceNameLimit = 128;
    constexpr std::string_view loopbackPath = "/callback";

    // "http://127.0.0.1:PORT/callback" or "http://[::1]:PORT/callback", the port in plain decimal:
    // the address where the app that started the challenge listens, on the browser's own machine.
    bool isLoopbackReturn(std::string_view address)
    {
        // Only the literal loopback addresses are accepted, not the name "localhost", which
        // depends on how the machine resolves it. The colon is part of each prefix, so a port must
        // follow.
        for (const std::string_view host :
            { std::string_view("http://127.0.0.1:"), std::string_view("http://[::1]:") }) {
            if (!address.starts_with(host))
                continue;
            std::string_view rest = address.substr(host.size());
            std::size_t digits = 0;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
                ++digits;
            // The digit count is tested first, so rest[0] exists when it is read and the number
            // given to std::stoi has at most five digits and cannot overflow. A leading zero is
            // refused, which also rules out port 0. What follows the port must be the whole path:
            // "5000/callback" passes, "5000/callback?x=1" and "5000/callback/" do not.
            if (digits == 0 || digits > 5 || rest[0] == '0' || rest.substr(digits) != loopbackPath)
                return false;
            // Five digits can still exceed the port range: 65535 passes and 65536 is refused here.
            return std::stoi(std::string(rest.substr(0, digits))) <= 65535;
        }
        return false;
    }

    // The origin of a loopback return address.
    std::string originOf(const std::string& address)
    {
        return address.substr(0, address.size() - loopbackPath.size());
    }

    // A name given by the app for the person to recognise: printable text, no control characters.
    bool isDisplayable(std::string_view text)
    {
        // The cast matters where char is signed: the bytes of a Chinese name would be negative
        // there, count as below 0x20 and get the name refused.
        return text.size() <= deviceNameLimit && std::none_of(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20) || c == 0x7f;
        });
    }

    std::string utcMinute(std::int64_t seconds)
    {
        const std::time_t time = std::time_t(seconds);
        std::tm parts {};
        // gmtime_r fills the caller's own structure, where plain gmtime would share one buffer
        // between threads answering at once.
        gmtime_r(&time, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
        return text;
    }

    std::string requesterText(const Requester& requester, std::int64_t now)
    {
        // A start that seems to lie in the future, as after the clock was set back, counts as just
        // now instead of giving negative minutes. The division rounds down: 59 seconds gives 0 and
        // the words for "just now", 119 seconds gives 1 minute.
        const std::int64_t minutes = std::max<std::int64_t>(0, now - requester.startedAt) / 60;
        const std::string when = utcMinute(requester.startedAt)
            + (minutes == 0 ? std::string("（剛剛）") : "（" + std::to_string(minutes) + " 分鐘前）");
        // The device name is whatever the app sent, so it is set in quotation marks to stand out
        // from the service's own words. The sentence is plain text here; page() escapes it as a
        // whole.
        const std::string device = requester.deviceName.empty() ? std::string("一台未具名的電腦")
                                                                : "「" + requester.deviceName + "」";
        const std::string app
            = requester.appVersion.empty() ? std::string("普蘭") : "普蘭 " + requester.appVersion;
        return device + "上的" + app + " 於 " + when + "要求登入這個服務。";
    }

    // The page: the form when `form` is given, a message above it (or alone) when `message` is.
    HttpResponse page(int status, const std::string& message, const std::optional<Form>& form,
        const std::string& csrfToken, const ServiceSettings& settings,
        const std::optional<Requester>& requester = std::nullopt, std::int64_t now = 0)
    {
        // The literal holds fixed text only. Every value that varies is appended below through
        // escaped(), and new ones must be too. The style sits inside the page because the policy
        // set further down allows inline styles and no other source.
        std::string html = R"(<!DOCTYPE html>
<html lang="zh-Hant-TW">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="same-origin">
<title>登入普蘭</title>
<style>
body { font-family: "LXGW WenKai", "Noto Sans CJK TC", sans-serif; background: #f6f1e7; color: #2b2620; margin: 0; padding: 0 1rem; }
main { box-sizing: border-box; max-width: 26rem; margin: 4rem auto; padding: 2rem; background: #fffdf8; border: 1px solid #d9cfbd; border-radius: 12px; }
h1 { font-size: 1.5rem; margin: 0 0 1.25rem; }
label { display: block; margin: 1rem 0 .35rem; }
input[type=text], input[type=password] { width: 100%; box-sizing: border-box; font-size: 1rem; padding: .55rem .6rem; border: 1px solid #b8ab94; border-radius: 8px; }
button { margin-top: 1.5rem; width: 100%; font-size: 1rem; padding: .65rem; border: 0; border-radius: 8px; background: #3d6b57; color: #fff; cursor: pointer; }
button:focus, input:focus { outline: 3px solid #e0a84f; outline-offset: 1px; }
p[role=alert] { color: #9c2b1f; margin: 0 0 1rem; }
</style>
</head>
<body>
<main>
<h1>登入普蘭</h1>
)";
        if (!message.empty())
            html += "<p role=\"alert\">" + escaped(message) + "</p>\n";
        // The person is told which device asked, and when, before typing a password. This is what
        // lets someone notice a challenge they did not start, so pages with a form should be given
        // the requester.
        if (form && requester) {
            html += "<p id=\"requester\">" + escaped(requesterText(*requester, now)) + "</p>\n";
            html += "<p id=\"not-you\">如果不是你剛剛在普蘭按下登入，請關閉這個頁面，不要輸入密碼。</p>\n";
        }
        if (form) {
            html += "<form method=\"post\" action=\"/auth/authorize\">\n";
            html += "<input type=\"hidden\" name=\"csrf_token\" value=\"" + escaped(csrfToken) + "\">\n";
            html += "<input type=\"hidden\" name=\"client_id\" value=\"" + escaped(form->clientId) + "\">\n";
            html += "<input type=\"hidden\" name=\"redirect_uri\" value=\"" + escaped(form->redirectUri)
                + "\">\n";
            html += "<input type=\"hidden\" name=\"state\" value=\"" + escaped(form->state) + "\">\n";
            html += "<label for=\"username\">帳號</label>\n";
            // The name typed before is put back, so that after a wrong password or a wait only the
            // password has to be entered again.
            html += "<input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" "
                    "autocapitalize=\"none\" spellcheck=\"false\" required autofocus value=\""
                + escaped(form->username) + "\">\n";
            html += "<label for=\"password\">密碼</label>\n";
            html += "<input type=\"password\" id=\"password\" name=\"password\" "
                    "autocomplete=\"current-password\" "
                    "required>\n";
            html += "<button type=\"submit\">登入</button>\n</form>\n";
        }
        html += "</main>\n</body>\n</html>\n";

        HttpResponse response;
        response.status = status;
        response.body = std::move(html);
        response.route = "/auth/authorize";
        // The form's redirects end at the app: its loopback origin, or its URL scheme.
        const std::string returnTarget = requester && !requester->returnAddress.empty()
            ? originOf(requester->returnAddress)
            : settings.appCallback.substr(0, settings.appCallback.find(':') + 1);
        response.headers = {
            { "Content-Type", "text/html; charset=utf-8" },
            { "Cache-Control", "no-store" },
            { "Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' " + returnTarget
                    + "; frame-ancestors 'none'; base-uri 'none'" },
            { "X-Frame-Options", "DENY" },
            { "X-Content-Type-Options", "nosniff" },
            // Not "no-referrer": under it a browser names the form's origin "null", which the
            // origin check must refuse. Same-origin keeps the address from every other site.
            { "Referrer-Policy", "same-origin" },
        };
        // Pages without a form pass an empty token and leave the browser's cookie alone. The
        // cookie has one name for all challenges, so opening a second form replaces the first
        // one's token, and posting the first form then fails authorizePost's comparison.
        if (!csrfToken.empty())
            response.headers.emplace_back("Set-Cookie",
                cookieName(settings) + "=" + csrfToken
                    + (settings.secureCookies ? "; Path=/; Secure" : "; Path=/auth/authorize")
                    + "; HttpOnly; SameSite=Strict");
        return response;
    }

    // Searches every Cookie header, as a request may carry several, and expects header names in
    // lower case. A name that occurs twice gives nothing at all, since there is no telling which
    // of the two this service set: "a=1; a=2" has no usable "a".
    std::optional<std::string> cookie(const HttpRequest& request, std::string_view name)
    {
        std::optional<std::string> found;
        for (const auto& [header, value] : request.headers) {
            if (header != "cookie")
                continue;
            std::string_view rest = value;
            while (!rest.empty()) {
                const std::size_t end = rest.find(';');
                std::string_view part = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                while (!part.empty() && part.front() == ' ')
                    part.remove_prefix(1);
                // The size is tested before the character after the name is read, and that
                // character must be "=", so a cookie whose longer name merely begins with this one
                // does not match. An empty value is found and returned as an empty string.
                if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=') {
                    if (found)
                        return std::nullopt;
                    found = std::string(part.substr(name.size() + 1));
                }
            }
        }
        return found;
    }

    // The origin the request was sent to, as a browser names it in "Origin".
    std::string requestOrigin(const HttpRequest& request)
    {
        // Without a Host header the result is a bare scheme, which matches no origin that names a
        // host.
        const std::optional<std::string_view> host = request.header("host");
        return std::string(request.secure ? "https://" : "http://") + std::string(host.value_or(""));
    }

    // The counters a sign-in meets.
    struct AttemptKeys {
        // This account from this address.
        std::string pair;
        // This address, whatever the account.
        std::string address;
        // This account, from addresses that never signed in to it.
        std::string account;
    };

    AttemptKeys attemptKeys(const std::string& name, const std::string& address)
    {
        // The account name is used as typed, whether or not such an account exists, so unknown
        // names are counted like real ones. The prefixes keep the three kinds of counter apart in
        // a single key column.
        const std::string where = addressGroup(address);
        return { "pair:" + name + "|" + where, "address:" + where, "account:" + name };
    }

    // Seconds until the key may try again; 0 when it may now.
    std::int64_t blockedFor(SqlConnection& database, const std::string& key, std::int64_t now)
    {
        const std::optional<SqlRow> row
            = database.queryOne("SELECT blocked_until FROM sign_in_attempts WHERE attempt_key = ?1", { key });
        // No row means no failure on record, and a block that has run out gives a negative
        // difference; both come out as 0.
        return row ? std::max<std::int64_t>(0, row->integer(0) - now) : 0;
    }

    // Counts a failure, in one statement so that failures at once all count; past `limit` failures in
    // the window each one doubles the wait.
    void recordFailure(SqlConnection& database, const std::string& key, int limit, std::int64_t first,
        std::int64_t longest, std::int64_t now)
    {
        // The window runs from the latest failure, not the first: each failure within an hour of
        // the one before adds to the count, and one that comes 3601 seconds later starts again at
        // 1. The count returned is the one after this failure, so the wait below is based on it
        // and not on an earlier read.
        const std::optional<SqlRow> row = database.queryOne(
            "INSERT INTO sign_in_attempts (attempt_key, failures, last_failure_at, blocked_until) "
            "VALUES (?1, 1, ?2, 0) ON CONFLICT (attempt_key) DO UPDATE SET failures = CASE WHEN "
            "sign_in_attempts.last_failure_at >= ?3 THEN sign_in_attempts.failures + 1 ELSE 1 END, "
            "last_failure_at = ?2 RETURNING failures",
            { key, now, now - attemptWindow });
        const std::int64_t failures = row ? row->integer(0) : 1;
        // The first wait comes with the failure that reaches the limit. With a limit of 5 and a
        // first wait of 30 seconds, failure 5 gives 30 seconds, failure 6 gives 60 and failure 7
        // gives 120, up to the longest wait. The shift is held to 30 places so that a long run of
        // failures does not shift the value out of its 64 bits.
        if (failures >= limit)
            database.execute("UPDATE sign_in_attempts SET blocked_until = ?2 WHERE attempt_key = ?1",
                { key,
                    now
                        + std::min<std::int64_t>(
                            longest, first << std::min<std::int64_t>(failures - limit, 30)) });
    }

    // The addresses (as the attempt limits group them) that signed in to an account, the most recent
    // kept; stored as their SHA-256.
    constexpr int knownAddresses = 16;

    // The address is grouped before hashing, so another address of the same group counts as known
    // too. Lookup and storage both go through here and must keep doing so, or stored hashes would
    // no longer match.
    SqlBlob addressHash(const std::string& address) { return SqlBlob { Secrets::tokenHash(addressGroup(address)) }; }

    bool isKnownAddress(SqlConnection& database, const std::string& userId, const std::string& address)
    {
        return database
            .queryOne("SELECT 1 FROM known_sign_in_addresses WHERE user_id = ?1 AND address_hash = ?2",
                { userId, addressHash(address) })
            .has_value();
    }

    void rememberAddress(
        SqlConnection& database, const std::string& userId, const std::string& address, std::int64_t now)
    {
        // The insert comes before the trim, so the address just used takes part in the ranking
        // with the newest time. With 16 addresses stored, a new one makes 17 and the one unused
        // longest goes; signing in again from a stored one only renews its time.
        database.execute("INSERT INTO known_sign_in_addresses (user_id, address_hash, last_used) VALUES (?1, "
                         "?2, ?3) ON CONFLICT (user_id, address_hash) DO UPDATE SET last_used = ?3",
            { userId, addressHash(address), now });
        database.execute("DELETE FROM known_sign_in_addresses WHERE user_id = ?1 AND address_hash NOT IN "
                         "(SELECT address_hash FROM known_sign_in_addresses WHERE user_id = ?1 "
                         "ORDER BY last_used DESC LIMIT ?2)",
            { userId, std::int64_t(knownAddresses) });
    }

    // The challenge the form names, while it waits for its sign-in.
    std::optional<Requester> waitingChallenge(
        SqlConnection& database, const Form& form, const ServiceSettings& settings, std::int64_t now)
    {
        // The three values come back from the browser and may have been altered, so they must
        // equal what webStart put in the authorize link before the database is asked. Both the
        // page and its post pass through this test.
        if (form.clientId != settings.webClientId
            || form.redirectUri != settings.baseAddress() + "auth/apple/web/callback"
            || !Secrets::isUuid(form.state))
            return std::nullopt;
        // Only a challenge still in 'started' qualifies, so a link that has been signed in with
        // shows no form again. The row is read and left unchanged, which lets the page be reloaded
        // freely.
        const std::optional<SqlRow> row = database.queryOne(
            "SELECT device_name, app_version, created_at, redirect_uri FROM web_challenges "
            "WHERE id = ?1 AND state = 'started' AND created_at >= ?2",
            { form.state, now - settings.challengeLifetime });
        if (!row)
            return std::nullopt;
        return Requester { row->isNull(0) ? std::string() : row->text(0),
            row->isNull(1) ? std::string() : row->text(1), row->integer(2),
            row->isNull(3) ? std::string() : row->text(3) };
    }

    // The same words serve for an unknown account and for a wrong password, so the page does not
    // reveal which names exist.
    const char* wrongPassword = "帳號或密碼不正確。";
    const char* linkExpired = "這個登入連結已過期或已使用，請回到普蘭重新登入。";
    const char* serviceBusy = "服務正忙，請稍後再試一次。";
    const char* formExpired = "這個登入表單已失效：請回到普蘭，再按一次登入，在新開的頁面登入。";

    // How long to wait, in the words a person reads.
    std::string tooManyAttempts(std::int64_t seconds)
    {
        // Minutes are rounded up so that the person is not told to come back too early: 59 stays
        // 59 seconds, 60 gives 1 minute and 61 gives 2.
        const std::string wait
            = seconds < 60 ? std::to_string(seconds) + " 秒" : std::to_string((seconds + 59) / 60) + " 分鐘";
        return "嘗試次數太多，請在 " + wait + "後再試。";
    }
}

// A sign-in waiting for its password check.
struct WebSignIn::PasswordCheck {
    // A copy, like the other members: the check runs after authorizePost has returned, when the
    // request it was given can no longer be relied on.
    HttpRequest request;
    Form form;
    std::string csrfToken;
    Requester requester;
    // The keys that were tested for a block, kept so that a failure is counted under exactly the
    // same ones.
    AttemptKeys keys;
    // Empty for an unknown account, checked against the decoy all the same.
    std::string userId;
    std::string hash;
    std::string password;
};

HttpResponse WebSignIn::authorizePage(RequestContext& context)
{
    // A query that cannot be parsed, missing values, and a challenge that is unknown, expired or
    // used all end in the same expired-link page, without a form or a cookie.
    const auto fields = FormEncoding::fields(context.request.query, false);
    Form form;
    if (fields) {
        form.clientId = FormEncoding::field(*fields, "client_id").value_or("");
        form.redirectUri = FormEncoding::field(*fields, "redirect_uri").value_or("");
        form.state = FormEncoding::field(*fields, "state").value_or("");
    }
    const std::optional<Requester> requester
        = fields ? waitingChallenge(context.database, form, m_settings, context.now) : std::nullopt;
    if (!requester)
        return page(400, linkExpired, std::nullopt, {}, m_settings);
    return page(200, {}, form, csrfToken(m_settings, form.state), m_settings, requester, context.now);
}

HttpResponse WebSignIn::authorizePost(RequestContext& context)
{
    // The tests run from cheap to costly: form type, token and origin, challenge, attempt limits,
    // and only then the password. This method writes nothing to the database; failures and
    // approvals are recorded in finishAuthorize.
    const HttpRequest& request = context.request;
    const std::optional<std::string_view> type = request.header("content-type");
    // Parameters after the type are cut off, so "application/x-www-form-urlencoded; charset=utf-8"
    // is accepted. With no semicolon, find gives npos and substr keeps the whole value.
    const auto fields = type && type->substr(0, type->find(';')) == "application/x-www-form-urlencoded"
        ? FormEncoding::fields(request.body, true)
        : std::nullopt;
    if (!fields)
        return page(400, formExpired, std::nullopt, {}, m_settings);
    Form form;
    form.clientId = FormEncoding::field(*fields, "client_id").value_or("");
    form.redirectUri = FormEncoding::field(*fields, "redirect_uri").value_or("");
    form.state = FormEncoding::field(*fields, "state").value_or("");
    form.username = FormEncoding::field(*fields, "username").value_or("");
    const std::string password = FormEncoding::field(*fields, "password").value_or("");

    // The form's token must be the cookie's (a page of this service set both), and a browser that
    // names the form's origin must name this one.
    const std::optional<std::string> sent = FormEncoding::field(*fields, "csrf_token");
    const std::optional<std::string> kept = cookie(request, cookieName(m_settings));
    const std::optional<std::string_view> origin = request.header("origin");
    const bool sameOrigin
        = !origin || *origin == m_settings.publicOrigin || *origin == requestOrigin(request);
    // Two comparisons with two purposes: the cookie ties the post to the browser that was shown
    // the form, and the derived token ties it to this challenge, so a matching cookie and field
    // from another challenge are still refused. A request without an Origin header rests on these
    // two alone.
    if (!sent || !kept || !Secrets::equalInConstantTime(*sent, *kept)
        || !Secrets::equalInConstantTime(*sent, csrfToken(m_settings, form.state)) || !sameOrigin)
        return page(403, formExpired, std::nullopt, {}, m_settings);

    SqlConnection& database = context.database;
    // Looked up again because the challenge may have expired or been used while the form was open.
    // finishAuthorize tests it once more, since the password check takes time too.
    const std::optional<Requester> requester = waitingChallenge(database, form, m_settings, context.now);
    if (!requester)
        return page(400, linkExpired, std::nullopt, {}, m_settings);

    // The cut bounds the size of the counter keys, and the account is looked up by the same
    // shortened name, so counter and account agree. The form keeps the name as typed for showing
    // it again.
    const std::string name = form.username.substr(0, 256);
    const AttemptKeys keys = attemptKeys(name, request.remoteAddress);
    const std::optional<SqlRow> user
        = database.queryOne("SELECT id, password_hash FROM users WHERE name = ?1", { name });
    const bool known = user && isKnownAddress(database, user->text(0), request.remoteAddress);
    // The wait for this account and address pair holds for everyone. The two wider counters are
    // skipped for an address that has signed in to the account before, so that failures from
    // elsewhere do not lock its owner out. Otherwise the longest wait decides: 0, 120 and 30
    // seconds give 120.
    std::int64_t wait = blockedFor(database, keys.pair, context.now);
    if (!known) {
        wait = std::max({ wait, blockedFor(database, keys.address, context.now),
            blockedFor(database, keys.account, context.now) });
    }
    // A blocked attempt ends before its password is checked, so it adds no failure and does not
    // lengthen the wait. The form comes back with the same token and can be posted again once the
    // wait is over.
    if (wait > 0) {
        HttpResponse response
            = page(429, tooManyAttempts(wait), form, *sent, m_settings, requester, context.now);
        response.setHeader("Retry-After", std::to_string(wait));
        return response;
    }

    // The slow check runs on the password threads, holding no database connection.
    auto check = std::make_shared<const PasswordCheck>(PasswordCheck { request, form, *sent, *requester, keys,
        user ? user->text(0) : std::string(), user ? user->text(1) : std::string(), password });
    HttpResponse response;
    // The work outlives this call. The shared pointer keeps the copied data alive until the last
    // callback is gone, while this object is captured by plain pointer and must outlive any check
    // still queued.
    response.later = [this, check](Later later) {
        // Built only when needed, possibly long after the request came in, so it reads the clock
        // itself instead of using the request's time. It keeps the form and token, so the person
        // can simply try again.
        const auto busy = [this, check] {
            HttpResponse response = page(503, serviceBusy, check->form, check->csrfToken, m_settings,
                check->requester, std::int64_t(std::floor(m_clock().unixSeconds())));
            response.setHeader("Retry-After", "1");
            return response;
        };
        const bool queued = m_passwords.submit([this, check, later, busy] {
            // The order of the two operands matters. Verifying first makes an unknown account cost
            // a password check as well; testing the empty id first would answer sooner and show by
            // its timing that the name does not exist.
            const bool verified = Secrets::verifyPassword(check->hash, check->password) && !check->userId.empty();
            // A database connection is asked for only now that the slow part is over.
            // finishAuthorize then runs with a new context, not the one authorizePost had.
            const bool ran = later.onDatabase([this, check, later, verified](SqlConnection* connection) {
                later.answer(respond(check->request, connection, "/auth/authorize", m_clock,
                    [&](RequestContext& context) { return finishAuthorize(context, *check, verified); }));
            });
            if (!ran)
                later.answer(busy());
        });
        // The task never entered the queue, so nothing else would answer the request. Each way
        // through this callback ends in one answer: here, at the refused database step, or after
        // finishAuthorize.
        if (!queued)
            later.answer(busy());
    };
    return response;
}

HttpResponse WebSignIn::finishAuthorize(RequestContext& context, const PasswordCheck& check, bool verified)
{
    SqlConnection& database = context.database;
    const Form& form = check.form;
    if (!verified) {
        // One failure goes into all three counters, each with its own limit, and the transaction
        // keeps them in step. The challenge is not touched and stays 'started', so the same form
        // can be tried again.
        database.transaction([&] {
            recordFailure(database, check.keys.pair, m_settings.accountAttempts, m_settings.firstBackOff,
                m_settings.longestBackOff, context.now);
            recordFailure(database, check.keys.address, m_settings.addressAttempts, m_settings.firstBackOff,
                m_settings.longestBackOff, context.now);
            recordFailure(database, check.keys.account, m_settings.sprayAttempts, m_settings.firstBackOff,
                m_settings.longestBackOff, context.now);
        });
        return page(401, wrongPassword, form, check.csrfToken, m_settings, check.requester, context.now);
    }

    // The code itself travels in the redirect; the table receives only its hash, so reading the
    // table does not yield a usable code.
    const std::string code = Secrets::randomToken();
    const bool approved = database.transaction([&] {
        // Only the pair's counter is cleared. The address and account counters also hold failures
        // from other names and other addresses, which one correct password must not erase.
        database.execute("DELETE FROM sign_in_attempts WHERE attempt_key = ?1", { check.keys.pair });
        rememberAddress(database, check.userId, check.request.remoteAddress, context.now);
        // The conditions in the UPDATE decide the race: if two forms for one challenge pass the
        // password check together, the first moves it to 'approved' and the second changes no row
        // and gets the expired-link page. Testing beforehand and updating without them would let
        // the second replace the first one's account and code.
        return database.execute("UPDATE web_challenges SET state = 'approved', user_id = ?1, code_hash = ?2 "
                                "WHERE id = ?3 AND state = 'started' AND created_at >= ?4",
                   { check.userId, SqlBlob { Secrets::tokenHash(code) }, form.state,
                       context.now - m_settings.challengeLifetime })
            == 1;
    });
    if (!approved)
        return page(400, linkExpired, std::nullopt, {}, m_settings);
    HttpResponse response;
    // 303 makes the browser follow with a GET, so the posted password is not sent on to the next
    // address. The referrer policy keeps the address with the code out of later Referer headers.
    response.status = 303;
    response.route = "/auth/authorize";
    response.headers
        = { { "Location",
                m_settings.baseAddress() + "auth/apple/web/callback?state=" + form.state + "&code=" + code },
              { "Cache-Control", "no-store" }, { "Referrer-Policy", "no-referrer" } };
    return response;
}

HttpResponse WebSignIn::webCallback(RequestContext& context)
{
    const auto fields = FormEncoding::fields(context.request.query, false);
    const std::string state = fields ? FormEncoding::field(*fields, "state").value_or("") : std::string();
    const std::string code = fields ? FormEncoding::field(*fields, "code").value_or("") : std::string();
    SqlConnection& database = context.database;
    // The app's loopback listener gets a code of its own, which redeeming must show.
    const std::string returnCode = Secrets::randomToken();
    // Filled inside the transaction, where the stored return address is read, and used only when
    // the whole step succeeded.
    std::string location;
    // Values of the wrong shape are turned away before a transaction is opened.
    const bool authorized = Secrets::isUuid(state) && Secrets::tokenBytes(code) && database.transaction([&] {
        const std::optional<SqlRow> challenge = database.queryOne(
            "SELECT code_hash, redirect_uri FROM web_challenges WHERE id = ?1 AND state = 'approved' "
            "AND created_at >= ?2",
            { state, context.now - m_settings.challengeLifetime });
        // The hash may be NULL, so that is tested before it is read as text. A wrong code changes
        // nothing, and the challenge stays approved for the right one.
        if (!challenge || challenge->isNull(0)
            || !Secrets::equalInConstantTime(challenge->text(0), Secrets::tokenHash(code)))
            return false;
        // A loopback return carries the code; the app's URL scheme, as older apps take it, none.
        const bool loopback = !challenge->isNull(1);
        // The stored address was checked by webStart to end in the bare path, so it has no query
        // yet and "?" can start one. The state was checked to be a UUID above and needs no
        // encoding.
        location = loopback ? challenge->text(1) + "?challenge_id=" + state + "&code=" + returnCode
                            : m_settings.appCallback + "?challenge_id=" + state;
        // Clearing the hash and leaving 'approved' makes the callback's code work once: opening
        // the same link again finds no matching row. The return code's hash is stored only for a
        // loopback return and otherwise stays NULL, matching what the browser was given.
        return database.execute("UPDATE web_challenges SET state = 'authorized', code_hash = NULL, "
                                "return_code_hash = ?2 WHERE id = ?1 AND state = 'approved'",
                   { state, loopback ? SqlValue(SqlBlob { Secrets::tokenHash(returnCode) }) : SqlValue() })
            == 1;
    });
    if (!authorized) {
        HttpResponse response = page(400, linkExpired, std::nullopt, {}, m_settings);
        response.route = m_settings.basePath + "auth/apple/web/callback";
        return response;
    }
    HttpResponse response;
    response.status = 303;
    response.headers
        = { { "Location", location }, { "Cache-Control", "no-store" }, { "Referrer-Policy", "no-referrer" } };
    response.route = m_settings.basePath + "auth/apple/web/callback";
    return response;
}

HttpResponse WebSignIn::webStart(RequestContext& context)
{
    const AccountJSON body = Json::body(context.request);
    const std::string installation = Json::requiredString(body, "device_id", 128);
    const std::string digest = Json::requiredString(body, "verifier_digest", 64);
    const std::optional<std::string> version = Json::stringMember(body, "app_version");
    const std::optional<std::string> returnAddress = Json::stringMember(body, "redirect_uri");
    const std::optional<std::string> deviceName = Json::stringMember(body, "device_name");
    // A SHA-256 has 32 bytes, hence 64 hex digits. webRedeem compares the digest as text, so only
    // one spelling, lower case, is let in.
    const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    // The version and the device name are later shown on the sign-in page, so both must be
    // displayable. Either may be absent; it is then stored as NULL and the page uses general words
    // instead.
    if (!hex || (version && (version->size() > 64 || !isDisplayable(*version)))
        || (deviceName && !isDisplayable(*deviceName)))
        throw Refusal { 422, "INVALID_INPUT" };
    // Never an open redirect: the browser goes back only to a listener on its own machine.
    if (returnAddress ? !isLoopbackReturn(*returnAddress) : !m_settings.schemeReturn)
        throw Refusal { 422, "INVALID_REDIRECT_URI" };
    // One id serves throughout: it is the state in the authorize link, the challenge_id sent back
    // to the app, and what the app redeems.
    const std::string id = Secrets::newUuid();
    SqlConnection& database = context.database;
    database.transaction([&] {
        // Challenges are short-lived: those long past their lifetime go as new ones come.
        database.execute("DELETE FROM web_challenges WHERE created_at < ?1",
            { context.now - 2 * m_settings.challengeLifetime });
        // So do failure counts past their window and back-off.
        database.execute("DELETE FROM sign_in_attempts WHERE last_failure_at < ?1 AND blocked_until < ?2",
            { context.now - attemptWindow, context.now });
        // A NULL redirect_uri marks a return through the app's URL scheme; webCallback and
        // webRedeem both read it to decide whether a return code is involved. Only the verifier's
        // digest is stored, so the app alone holds the verifier until it redeems.
        database.execute(
            "INSERT INTO web_challenges (id, verifier_digest, installation, created_at, state, "
            "redirect_uri, device_name, app_version) VALUES (?1, ?2, ?3, ?4, 'started', ?5, ?6, ?7)",
            { id, digest, installation, context.now, returnAddress ? SqlValue(*returnAddress) : SqlValue(),
                deviceName ? SqlValue(*deviceName) : SqlValue(), version ? SqlValue(*version) : SqlValue() });
    });
    // The client id and redirect address must decode to exactly the values waitingChallenge
    // compares with, so both are percent-encoded; the id is a UUID and goes in as it is.
    const std::string authorize = m_settings.publicOrigin
        + "/auth/authorize?client_id=" + FormEncoding::percentEncoded(m_settings.webClientId)
        + "&redirect_uri=" + FormEncoding::percentEncoded(m_settings.baseAddress() + "auth/apple/web/callback")
        + "&state=" + id + "&response_type=code";
    return Json::reply(
        200, Json::object({ { "challenge_id", Json::qt(id) }, { "authorize_url", Json::qt(authorize) } }));
}

HttpResponse WebSignIn::webRedeem(RequestContext& context)
{
    const AccountJSON body = Json::body(context.request);
    const std::string id = Json::requiredString(body, "challenge_id", 64);
    const std::string verifier = Json::requiredString(body, "verifier", 128);
    // Optional at this point because a return through the app's URL scheme carries no code.
    // Whether it is required depends on the stored challenge and is settled below.
    const std::optional<std::string> returnCode = Json::stringMember(body, "code");
    SqlConnection& database = context.database;
    // The last step of the path from 'started' through 'approved' and 'authorized' to 'redeemed'.
    // All refusals before the UPDATE leave the challenge as it was, so an app that asks too early
    // or sends a wrong value can ask again within the lifetime.
    return database.transaction([&] {
        const std::optional<SqlRow> challenge = database.queryOne(
            "SELECT state, verifier_digest, created_at, redirect_uri, return_code_hash FROM web_challenges "
            "WHERE id = ?1",
            { id });
        // The last second still counts: created at 1000 with a lifetime of 600, a challenge is
        // good at 1600 and refused at 1601. A row already deleted by webStart gets the same
        // refusal as one that is merely too old.
        if (!challenge || challenge->integer(2) + m_settings.challengeLifetime < context.now)
            throw Refusal { 409, "CHALLENGE_EXPIRED_OR_USED" };
        const std::string& state = challenge->text(0);
        // The browser's part is not finished yet. This has its own code so that the app can tell
        // waiting from a challenge that is lost.
        if (state == "started" || state == "approved")
            throw Refusal { 409, "CHALLENGE_PENDING" };
        if (state != "authorized")
            throw Refusal { 409, "CHALLENGE_EXPIRED_OR_USED" };
        // The service has only the digest from webStart, so it hashes the verifier and compares
        // the hex text. This proves that the caller is the app that started the challenge.
        if (!Secrets::equalInConstantTime(
                SHA256Digest::hash(QByteArray::fromStdString(verifier)).hexText().toStdString(),
                challenge->text(1)))
            throw Refusal { 422, "INVALID_VERIFIER" };
        // A loopback return: only the app's listener saw the code.
        if (!challenge->isNull(3)
            && (!returnCode || !Secrets::tokenBytes(*returnCode) || challenge->isNull(4)
                || !Secrets::equalInConstantTime(challenge->text(4), Secrets::tokenHash(*returnCode))))
            throw Refusal { 422, "INVALID_CODE" };
        // A third code, distinct from the browser's and the listener's. Its hash goes into the
        // code_hash column that webCallback emptied, and the plain value appears only in the reply
        // below.
        const std::string code = Secrets::randomToken();
        // The state is tested again in the UPDATE so that of two redeems at once only one changes
        // the row; the other sees a count other than 1 and is refused, and no second session code
        // is handed out.
        if (database.execute("UPDATE web_challenges SET state = 'redeemed', code_hash = ?1 WHERE id = ?2 AND "
                             "state = 'authorized'",
                { SqlBlob { Secrets::tokenHash(code) }, id })
            != 1)
            throw Refusal { 409, "CHALLENGE_EXPIRED_OR_USED" };
        return Json::reply(
            200, Json::object({ { "challenge_id", Json::qt(id) }, { "web_session_code", Json::qt(code) } }));
    });
}

}
