// The double's control surface over HTTP, outside the service's base path. Bodies are JSON objects
// (the content type is not checked); replies are JSON. Paths below "/_double/":
//
//   GET  clock                                   {"now"}
//   POST clock {"advance_seconds": n} or {"now": "<timestamp>"}
//   GET  requests                                {"requests": [{"method", "target", "headers": [[name,
//   value]], "body"}]} DELETE requests POST faults {"kind", "method", "path_pattern", "count", "status",
//   "body", "content_type",
//                "delay_ms", "location"}           kind: reply, upper_case_ids, delay, redirect, hold,
//                                                   drop_before_applying, drop_after_applying, drop_in_answer,
//                                                   endless_body
//   DELETE faults
//   GET  held                                    {"count"}
//   POST held/release
//   POST web-challenges/<id>/complete {"subject"} {"callback_url"}
//   POST users {"subject"}                       {"user_id"}
//   POST sessions {"subject", "installation_id"} {"access_token", "refresh_token", "user_id", "device_id",
//   "data_generation"} POST accounts/<subject>/<hook> {...}          hooks: expire-access-tokens,
//   revoke-sessions,
//                                                   deletion {"status"}, data-generation (answers
//                                                   {"data_generation"}), expire-cursors,
//                                                   change-event {"event_id", "title", "note",
//                                                   "scheduled_at", "status", "original_at", "created_at",
//                                                   "updated_at"}, sync-faults {"endless_feed",
//                                                   "looping_snapshots"}, delete-event {"event_id"},
//                                                   raw-change {"entity_type", "entity_id", "payload"},
//                                                   features {"avatar_upload", "profile_services",
//                                                   "collaboration"}, befriend {"friend",
//                                                   "share_schedule", "friend_shares_schedule"}
//                                                   (answers {"friendship_id"})
//   POST forget-dedupe
#include "testing/CloudDoubleService.h"

#include "wire/Error.h"

namespace prane::testing {

using namespace DoubleWire;

namespace {

    // Runs for each control request, whatever its method. An empty body counts as an empty object,
    // so a GET or a hook without arguments needs no body at all.
    AccountJSON::Object controlBody(const DoubleRequest& request)
    {
        if (request.body.isEmpty())
            return {};
        try {
            if (auto object = AccountJSON::parse(request.body).objectValue())
                return *object;
        } catch (const JSONDecodingError&) {
        }
        // Two ways lead here: text that does not parse, and valid JSON of another type. For
        // instance [1] parses, yields no object value, and drops out of the try block to the same
        // 400 as broken text.
        refuse(400, "INVALID_INPUT");
    }

    // Lenient on purpose of the callers' defaults: a missing key and a value that is not a number
    // both give the fallback, with no refusal. {"count": "3"} therefore arms a fault with count 1,
    // because the 3 is a string.
    int integer(const AccountJSON::Object& body, const QString& key, int fallback)
    {
        const auto number = body.value(key).numberValue();
        return number ? int(*number) : fallback;
    }

    // Turns the wire name of a fault into its enum value. Names are matched exactly, case
    // included, so "Reply" is refused like any unknown name. A new kind needs an entry in this
    // table before it can be armed over HTTP.
    CloudServiceDouble::Fault::Kind faultKind(const QString& name)
    {
        using Kind = CloudServiceDouble::Fault::Kind;
        static const QHash<QString, Kind> kinds {
            { QStringLiteral("reply"), Kind::reply },
            { QStringLiteral("upper_case_ids"), Kind::upperCaseIds },
            { QStringLiteral("delay"), Kind::delay },
            { QStringLiteral("redirect"), Kind::redirect },
            { QStringLiteral("hold"), Kind::hold },
            { QStringLiteral("drop_before_applying"), Kind::dropBeforeApplying },
            { QStringLiteral("drop_after_applying"), Kind::dropAfterApplying },
            { QStringLiteral("drop_in_answer"), Kind::dropInAnswer },
            { QStringLiteral("endless_body"), Kind::endlessBody },
        };
        // Looked up with constFind, not value(): for an unknown name value() would hand back a
        // default-constructed Kind, and a misspelt request would arm a fault nobody asked for.
        const auto kind = kinds.constFind(name);
        if (kind == kinds.constEnd())
            refuse(400, "INVALID_INPUT");
        return *kind;
    }

    // Builds the log in the order of the recorded list. Method, target and headers are read as
    // Latin-1, which maps each byte to one character; the body is read as UTF-8, so bytes that are
    // not valid UTF-8 do not come back unchanged.
    AccountJSON requestLog(const QList<CloudServiceDouble::RecordedRequest>& requests)
    {
        AccountJSON::Array entries;
        for (const auto& request : requests) {
            AccountJSON::Array headers;
            // Headers become an array of name and value pairs, not an object, which keeps their
            // order and lets a repeated name appear as often as it was recorded.
            for (const auto& [name, value] : request.headers)
                headers.append(AccountJSON::Array { QString::fromLatin1(name), QString::fromLatin1(value) });
            entries.append(AccountJSON::Object {
                { QStringLiteral("method"), QString::fromLatin1(request.method) },
                { QStringLiteral("target"), QString::fromLatin1(request.target) },
                { QStringLiteral("headers"), headers },
                { QStringLiteral("body"), QString::fromUtf8(request.body) },
            });
        }
        return AccountJSON::Object { { QStringLiteral("requests"), entries } };
    }

    // Runs one hook for one account. Hooks with a result return from their own branch; the others
    // fall through to the shared empty reply at the end. A hook that is not in the chain leaves by
    // refuse(), so it cannot reach that reply and look successful. The subject arrives already
    // percent-decoded.
    DoubleReply accountHook(CloudServiceDouble& owner, const QString& subject, const QString& hook,
        const AccountJSON::Object& body)
    {
        if (hook == QStringLiteral("expire-access-tokens"))
            owner.expireAccessTokens(subject);
        else if (hook == QStringLiteral("revoke-sessions"))
            owner.revokeSessions(subject);
        else if (hook == QStringLiteral("deletion"))
            owner.setDeletionStatus(subject, string(body, QStringLiteral("status")));
        else if (hook == QStringLiteral("data-generation"))
            return json(AccountJSON::Object {
                { QStringLiteral("data_generation"), owner.bumpDataGeneration(subject) } });
        else if (hook == QStringLiteral("expire-cursors"))
            owner.expireCursors(subject);
        else if (hook == QStringLiteral("change-event"))
            owner.changeEvent(subject, string(body, QStringLiteral("event_id")), AccountJSON(body));
        else if (hook == QStringLiteral("sync-faults"))
            owner.setSyncFaults(subject, boolean(body, QStringLiteral("endless_feed")),
                boolean(body, QStringLiteral("looping_snapshots")));
        else if (hook == QStringLiteral("delete-event"))
            owner.deleteEvent(subject, string(body, QStringLiteral("event_id")));
        else if (hook == QStringLiteral("raw-change"))
            owner.appendRawChange(subject, string(body, QStringLiteral("entity_type")),
                string(body, QStringLiteral("entity_id")), body.value(QStringLiteral("payload")));
        else if (hook == QStringLiteral("features"))
            owner.setFeatures(subject, boolean(body, QStringLiteral("avatar_upload")),
                boolean(body, QStringLiteral("profile_services")),
                boolean(body, QStringLiteral("collaboration")));
        else if (hook == QStringLiteral("befriend"))
            return json(AccountJSON::Object { { QStringLiteral("friendship_id"),
                owner.befriend(subject, string(body, QStringLiteral("friend")),
                    boolean(body, QStringLiteral("share_schedule")),
                    boolean(body, QStringLiteral("friend_shares_schedule"))) } });
        else
            refuse(404, "NOT_FOUND");
        // Reached by the hooks that have nothing to report, after their call on the owner has
        // returned.
        return json(AccountJSON::Object {});
    }

}

// Matches the path against one endpoint after another and returns from the first that fits.
// Helpers signal bad input by throwing DoubleRefusal from any depth, and the catch at the end
// turns it into the error reply, so branches need no error paths of their own.
DoubleReply handleControl(CloudServiceDouble& owner, const DoubleRequest& request)
{
    try {
        // Parsed ahead of the routing, so a malformed body gets 400 even on a path that would
        // otherwise be answered with 404.
        const AccountJSON::Object body = controlBody(request);
        const QString path = QString::fromUtf8(request.path);
        // Split while still percent-encoded. An encoded slash inside a segment thus does not
        // change the number of parts that the checks below rely on.
        const QStringList parts = path.split(u'/');
        const bool post = request.method == "POST";

        if (path == QStringLiteral("clock")) {
            if (post) {
                // The test is whether a number is present, not whether it is nonzero, so advancing
                // by 0 is accepted. When both keys are sent, advance_seconds wins and "now" is not
                // read.
                if (const auto seconds = body.value(QStringLiteral("advance_seconds")).numberValue())
                    owner.advanceClock(*seconds);
                else if (const auto moment = parseClientTimestamp(string(body, QStringLiteral("now"))))
                    owner.setClock(*moment);
                else
                    refuse(400, "INVALID_INPUT");
            }
            // Read after any change, so the answer to a POST already shows the new time.
            return json(AccountJSON::Object { { QStringLiteral("now"), timestamp(owner.now()) } });
        }
        if (path == QStringLiteral("requests")) {
            if (request.method == "DELETE") {
                owner.clearRequests();
                return json(AccountJSON::Object {});
            }
            return json(requestLog(owner.requests()));
        }
        if (path == QStringLiteral("faults")) {
            if (request.method == "DELETE") {
                owner.clearFaults();
                return json(AccountJSON::Object {});
            }
            CloudServiceDouble::Fault fault;
            // Must be set before the status, whose fallback depends on the kind.
            fault.kind = faultKind(string(body, QStringLiteral("kind")));
            fault.method = optionalString(body, QStringLiteral("method")).value_or(QString()).toLatin1();
            fault.pathPattern = optionalString(body, QStringLiteral("path_pattern")).value_or(QString());
            // Without a count the fault is armed with 1.
            fault.count = integer(body, QStringLiteral("count"), 1);
            // An explicit status wins. Without one, {"kind": "redirect"} gives 302 and {"kind":
            // "reply"} gives 500.
            fault.status = integer(body, QStringLiteral("status"),
                fault.kind == CloudServiceDouble::Fault::Kind::redirect ? 302 : 500);
            fault.body = optionalString(body, QStringLiteral("body")).value_or(QString()).toUtf8();
            // Assigned only when sent, so that otherwise the value a fresh Fault starts with stays
            // in place. The other optional texts are overwritten with an empty string when
            // missing.
            if (const auto type = optionalString(body, QStringLiteral("content_type")))
                fault.contentType = type->toLatin1();
            fault.delayMilliseconds = integer(body, QStringLiteral("delay_ms"), 0);
            fault.location = optionalString(body, QStringLiteral("location")).value_or(QString()).toUtf8();
            // Comes last: a refusal while the fields are read leaves the list of faults as it was.
            owner.addFault(fault);
            return json(AccountJSON::Object {});
        }
        if (path == QStringLiteral("held"))
            return json(AccountJSON::Object { { QStringLiteral("count"), owner.heldCount() } });
        if (path == QStringLiteral("held/release") && post) {
            owner.releaseHeld();
            return json(AccountJSON::Object {});
        }
        // Exactly three parts are required, so a trailing slash, which adds an empty fourth part,
        // does not match.
        if (parts.size() == 3 && parts[0] == QStringLiteral("web-challenges")
            && parts[2] == QStringLiteral("complete") && post) {
            const QString callback
                = owner.completeWebChallenge(parts[1], string(body, QStringLiteral("subject")));
            // An empty callback address is how the owner reports that there was nothing to
            // complete; it becomes a 404 and not a reply with an empty URL.
            if (callback.isEmpty())
                refuse(404, "NOT_FOUND");
            return json(AccountJSON::Object { { QStringLiteral("callback_url"), callback } });
        }
        if (path == QStringLiteral("users") && post) {
            return json(AccountJSON::Object {
                { QStringLiteral("user_id"), owner.addUser(string(body, QStringLiteral("subject"))) } });
        }
        if (path == QStringLiteral("sessions") && post) {
            // Opens a session without going through the sign-in exchange; the reply carries both
            // tokens and the identifiers a client needs to go on from there.
            const auto session = owner.createSession(
                string(body, QStringLiteral("subject")), string(body, QStringLiteral("installation_id")));
            return json(AccountJSON::Object {
                { QStringLiteral("access_token"), session.accessToken },
                { QStringLiteral("refresh_token"), session.refreshToken },
                { QStringLiteral("user_id"), session.userId },
                { QStringLiteral("device_id"), session.deviceId },
                { QStringLiteral("data_generation"), session.dataGeneration },
            });
        }
        if (parts.size() == 3 && parts[0] == QStringLiteral("accounts") && post) {
            // Decoded only now, after the split: accounts/a%2Fb/deletion has three parts and names
            // the subject a/b. Decoding first would have made four parts and no match.
            const QString subject = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1].toUtf8()));
            return accountHook(owner, subject, parts[2], body);
        }
        if (path == QStringLiteral("forget-dedupe") && post) {
            owner.forgetDedupeEntries();
            return json(AccountJSON::Object {});
        }
        // Also the end for a known path with the wrong method where the branch demands POST: GET
        // users is answered with 404, not 405.
        refuse(404, "NOT_FOUND");
    } catch (const DoubleRefusal& refusal) {
        // Only DoubleRefusal is turned into a reply here; any other exception passes on to the
        // caller.
        return error(refusal.status, refusal.code);
    }
}

}
