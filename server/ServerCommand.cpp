/*
 * Runs the server's command line: it starts the service, manages accounts or copies the SQLite
 * database. runCommand splits the arguments into words and options, layers the options over the
 * environment and the configuration file in one Settings object, and hands both to the chosen
 * command. Each command reaches its data through openDatabase, which migrates the schema before
 * the first query. Starting the service needs a fixed order: open the database, bind the port,
 * build the API from the resulting address, connect it to the handler, then run. Errors travel up
 * as exceptions, and runCommand turns them into messages and exit codes.
 */
#include "ServerCommand.h"

#include "AccountApi.h"
#include "Database.h"
#include "HttpServer.h"
#include "Schema.h"
#include "Secrets.h"

#include <boost/asio/ip/address.hpp>

#include "wire/FolderFlush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#ifndef PRANE_VERSION
// Must be a string literal, since the start-up log line joins it to its neighbours at compile
// time.
#define PRANE_VERSION "0"
#endif

namespace prane::server {
namespace {

    // The command was given wrongly: when it reaches runCommand, the message is followed by the
    // help text and the exit code is 2.
    struct UsageError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The command was understood but could not be carried out: runCommand prints the message alone
    // and exits with 1.
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // One row of the option table, which drives parsing, the configuration file's check and the
    // help text alike. An option is added here, but it takes effect only once some command asks
    // Settings for its name.
    struct OptionSpec {
        const char* name;
        const char* value; // null for a switch
        const char* help;
    };

    // The defaults quoted in these help texts are plain words. The ones that apply are the
    // fallbacks passed where a setting is read, mostly in serve, so the two have to be changed
    // together.
    const std::vector<OptionSpec>& optionSpecs()
    {
        static const std::vector<OptionSpec> specs = {
            { "config", "檔案", "從這個檔案讀取設定：每行「名稱 = 值」，名稱與長選項相同，# 開頭為註解。" },
            { "listen", "位址:埠",
                "在這個位址與埠監聽（預設 127.0.0.1:8080；埠 0 為任一空閒的埠；IPv6 寫成 [::1]:8080）。" },
            { "database", "位址",
                "SQLite 資料庫的路徑（預設為狀態資料夾中的 service.sqlite3），或 postgresql:// 位址。" },
            { "database-statement-timeout", "秒",
                "PostgreSQL：一個 SQL 陳述最長執行的時間，超過時該請求回答 503（預設 30）。" },
            { "database-lock-timeout", "秒",
                "PostgreSQL：等候別的連線持有的鎖最長的時間，超過時該請求回答 503（預設 5）。" },
            { "secret-file", "檔案",
                "服務金鑰（43 個 base64url 字元）的檔案，第一次啟動時建立（權限 0600）；預設為狀態資料夾中的 "
                "service.key。同一個 PostgreSQL 上的幾個服務行程要用同一個。" },
            { "state-dir", "資料夾",
                "狀態資料夾（預設為 $STATE_DIRECTORY，否則 ~/.local/state/divavozaz-server）。" },
            { "public-url", "位址", "用戶端看到的服務基本位址，以 /v1/ 結尾（預設由 --listen 推得）。" },
            { "tls-certificate", "檔案", "以 HTTPS 服務時的憑證鏈（PEM）；收到 SIGHUP 時重新讀取。" },
            { "tls-key", "檔案", "以 HTTPS 服務時的私密金鑰（PEM）。" },
            { "plain-http-on-network", nullptr,
                "允許在本機迴路以外的位址提供未加密的 HTTP（只在另一台主機或容器上的反向代理之後使用）。" },
            { "trust-forwarded-for", nullptr,
                "來自本機迴路的請求以 X-Forwarded-For 的最後一個位址為來源（本機的反向代理之後）。" },
            { "web-client-id", "識別碼", "瀏覽器登入的 client_id（預設 app.divavozaz.desk.web.staging）。" },
            { "app-callback", "位址",
                "登入完成後交回 App 的位址（預設 divavozaz-auth-staging://callback）。" },
            { "scheme-sign-in-return", nullptr,
                "允許登入完成後不帶一次性代碼、經由 --app-callback 交回 App（舊版 App 的方式；"
                "拿到登入連結的人可以騙別人核准，預設關閉）。" },
            { "scope-product-id", "識別碼",
                "工作階段與刪除回覆帶的 scope 產品識別碼（與 --scope-environment 一起給）。" },
            { "scope-environment", "名稱", "工作階段與刪除回覆帶的 scope 環境名稱。" },
            { "access-token-lifetime", "秒", "存取權杖的有效時間（預設 3600）。" },
            { "challenge-lifetime", "秒", "一次登入可以完成的時間（預設 300）。" },
            { "request-timeout", "秒",
                "請求必須在這段時間內完整送達；閒置的連線也在這段時間後關閉（預設 30）。" },
            { "max-connections", "數量", "同時開啟的連線上限（預設 120000，不超過開啟檔案數的上限）；超過時回答 503。" },
            { "connections-per-address", "數量",
                "同一來源位址（IPv6 以 /64 計）同時開啟的連線上限（預設 256；有 --trust-forwarded-for "
                "時本機迴路的代理不受限）。" },
            { "handshake-timeout", "秒", "新連線必須在這段時間內完成 TLS 交握，再在同樣的時間內送出第一個請求的標頭（預設 10）。" },
            { "body-megabytes-in-flight", "MiB", "同時正在讀取的請求內容總量上限，超過時回答 503（預設 256）。" },
            { "io-threads", "數量", "處理網路的執行緒數（預設 2）。" },
            { "database-workers", "數量", "處理請求的資料庫工作者數，每個一條連線（預設 4）。" },
            { "sign-in-attempts", "次數",
                "同一帳號從同一來源位址在一小時內可失敗的登入次數，之後每次等候加倍（預設 5）。" },
            { "address-attempts", "次數", "同一來源位址在一小時內可失敗的登入次數（預設 20）。" },
            { "account-attempts", "次數",
                "同一帳號從沒登入過它的位址在一小時內可失敗的登入次數（預設 100）；登入過的位址不受影響。" },
            { "password-threads", "數量", "檢查密碼的執行緒數，每個同時用 64 MiB（預設 2）。" },
            { "password-queue", "數量", "等候檢查的密碼上限，超過時回答 503（預設 32）。" },
            { "first-back-off", "秒", "超過失敗次數後第一次等候的秒數，最長 15 分鐘（預設 2）。" },
            { "changes-page-size", "數量", "一頁變更紀錄最多幾筆（預設 100）。" },
            { "snapshot-page-size", "數量", "快照一頁最多幾個行程（預設 500）。" },
            { "snapshot-lifetime", "秒", "快照建立後可以讀取的時間（預設 86400）。" },
            { "change-wait", "秒",
                "等候帳號下一筆變更的請求最多等多久，沒有變更就回答沒有（預設 15；App 在 20 秒沒有資料時放棄）。" },
            { "account-batches", "次數", "每個帳號每 10 分鐘最多送出幾批變更，超過時回答 429（預設 600）。" },
            { "account-writes", "次數",
                "每個帳號每 10 分鐘最多做幾次其他會保存回答的寫入（好友指令、偏好設定、頭像上傳），超過時回答 429（預設 600）。" },
            { "events-per-account", "數量", "一個帳號最多保存的行程數，超過時新增的批次被拒絕（預設 100000）。" },
            { "replies-per-account", "數量",
                "一個帳號最多保存幾個供重送時回答的結果（變更批次、好友指令、偏好設定、頭像上傳），超過時新的寫入被拒絕（預設 1000000）。" },
            { "change-retention-days", "天", "變更紀錄保留的天數；更舊的游標要從快照重建（預設 90）。" },
            { "weather-contact", "聯絡方式",
                "天氣：向預報來源表明身分的聯絡方式（電子郵件或網址，依其使用條款）；沒有給就不提供天氣。" },
            { "weather-url", "位址",
                "天氣：預報來源的 locationforecast compact 位址（預設 MET Norway 的）。" },
            { "weather-timeout", "秒", "天氣：向預報來源要一次預報（解析、連線、TLS、讀取）的時限（預設 8）。" },
            { "weather-account-fetches", "次數",
                "天氣：每個帳號每 10 分鐘最多讓服務向來源要幾次預報（快取的不算；預設 10）。" },
            { "no-avatar-upload", nullptr, "不接受頭像上傳。" },
            { "no-profile-services", nullptr, "關閉個人檔案服務（頭像、分享行程、隱私）。" },
            { "no-collaboration", nullptr, "關閉朋友與共同行程。" },
            { "password-file", "檔案", "user add 與 user password：從這個檔案的第一行讀取密碼。" },
            { "help", nullptr, "顯示這份說明後結束。" },
            { "version", nullptr, "顯示版本後結束。" },
        };
        return specs;
    }

    // The pointer stays valid for the rest of the program, because the table is built once and not
    // changed afterwards. Null means that no such option exists, which callers report in their own
    // words.
    const OptionSpec* findSpec(std::string_view name)
    {
        for (const OptionSpec& spec : optionSpecs()) {
            if (name == spec.name)
                return &spec;
        }
        return nullptr;
    }

    std::string helpText()
    {
        std::string text
            = "用法：\n"
              "  divavozaz-server serve [選項]\n"
              "  divavozaz-server user add|password 名稱 [--password-file 檔案] [選項]\n"
              "  divavozaz-server user remove 名稱 [選項]\n"
              "  divavozaz-server user list [選項]\n"
              "  divavozaz-server backup 檔案 [選項]\n"
              "\n"
              "普蘭的帳號服務：登入、同步與雲端功能，由使用者自己架設。\n"
              "serve 啟動服務，開始監聽後在標準輸出的第一行印出基本位址。user "
              "管理帳號（服務執行中也可以）。\n"
              "backup 在服務執行中為 SQLite 資料庫做一份一致的複本。\n"
              "每個選項也可以由環境變數 DIVAVOZAZ_SERVER_<名稱> 給（例如 DIVAVOZAZ_SERVER_LISTEN），\n"
              "命令列優先於環境變數，環境變數優先於設定檔。\n"
              "\n"
              "選項：\n";
        for (const OptionSpec& spec : optionSpecs()) {
            // A null value marks a switch, which is listed without a placeholder; testing it first
            // also keeps a null pointer out of the string.
            std::string left
                = std::string("  --") + spec.name + (spec.value ? std::string(" <") + spec.value + ">" : "");
            text += left + "\n      " + spec.help + "\n";
        }
        return text;
    }

    // Hyphens become underscores and letters upper case, so "tls-key" is looked up as
    // DIVAVOZAZ_SERVER_TLS_KEY.
    std::string environmentName(std::string_view option)
    {
        std::string name = "DIVAVOZAZ_SERVER_";
        for (const char character : option)
            name += character == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(character)));
        return name;
    }

    // The arguments in two parts: the words in their order, the first being the command, and the
    // options by long name without the dashes. A switch is stored as "true", so that Settings can
    // read it like a value from the environment or the file.
    struct CommandLine {
        std::vector<std::string> words;
        std::map<std::string, std::string> options;
    };

    // Accepts options before, between and after the words. Names are checked against the table
    // here, but values are not: Settings judges them when a command asks for them, so a bad value
    // for an option the command doesn't read goes unnoticed.
    CommandLine parseArguments(int argc, char** argv)
    {
        CommandLine line;
        for (int index = 1; index < argc; ++index) {
            std::string_view argument = argv[index];
            // A lone "-" counts as a word. Short options and a bare "--" are refused, so there is
            // no marker that ends the options.
            if (!argument.starts_with("--") || argument == "--") {
                if (argument.starts_with("-") && argument != "-")
                    throw UsageError("不認得的選項「" + std::string(argument) + "」。");
                line.words.emplace_back(argument);
                continue;
            }
            argument.remove_prefix(2);
            // Without an equals sign find gives npos, and substr then takes the whole argument.
            // "--listen=[::1]:80" and "--listen" both yield the name "listen".
            std::string name(argument.substr(0, argument.find('=')));
            const OptionSpec* spec = findSpec(name);
            if (!spec)
                throw UsageError("不認得的選項「--" + name + "」。");
            // Refusing the second one avoids a silent choice between two values. The configuration
            // file differs: there a later line replaces an earlier one of the same name.
            if (line.options.count(name))
                throw UsageError("選項「--" + name + "」給了兩次。");
            if (!spec->value) {
                if (argument.find('=') != std::string_view::npos)
                    throw UsageError("選項「--" + name + "」不帶值。");
                line.options[name] = "true";
            } else if (argument.find('=') != std::string_view::npos) {
                // Cuts at the first equals sign only, so a value may hold more of them, as a
                // database address with parameters does.
                line.options[name] = std::string(argument.substr(argument.find('=') + 1));
            } else if (index + 1 < argc) {
                // Takes the next argument whatever it looks like and moves the index past it, so
                // that the loop doesn't read the value again as a word.
                line.options[name] = argv[++index];
            } else {
                throw UsageError("選項「--" + name + "」少了值。");
            }
        }
        return line;
    }

    // Strips spaces, tabs and line ends from both ends. The carriage return matters for files with
    // Windows line ends, since getline leaves it on the line. Text made of blanks alone comes back
    // empty.
    std::string trimmed(std::string text)
    {
        const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!text.empty() && space(text.back()))
            text.pop_back();
        std::size_t start = 0;
        while (start < text.size() && space(text[start]))
            ++start;
        return text.substr(start);
    }

    // Each option from the command line, else the environment, else the configuration file.
    class Settings {
    public:
        // The command line is stored before the body runs, and the file's map is still empty, so
        // value("config") can find the path in the command line or the environment only. An absent
        // or empty path means no file, while a named file that can't be opened is an error.
        explicit Settings(const CommandLine& line)
            : m_line(line.options)
        {
            std::string config = value("config").value_or("");
            if (config.empty())
                return;
            std::ifstream file(config);
            if (!file)
                throw Failure("無法讀取設定檔「" + config + "」：" + std::strerror(errno));
            std::string text;
            int number = 0;
            while (std::getline(file, text)) {
                ++number;
                text = trimmed(text);
                // The hash sign starts a comment only as the first character after the blanks;
                // later in a line it belongs to the value.
                if (text.empty() || text.front() == '#')
                    continue;
                const std::size_t equals = text.find('=');
                const std::string name = trimmed(text.substr(0, equals));
                const OptionSpec* spec = findSpec(name);
                // Having no equals sign is tested here, before the value is cut out below: npos +
                // 1 wraps to 0 and would make the whole line the value. "config" is refused
                // because files don't include one another, and "help" and "version" because they
                // are acted on before any file is read.
                if (equals == std::string::npos || !spec || name == "config" || name == "help"
                    || name == "version")
                    throw Failure("設定檔「" + config + "」第 " + std::to_string(number) + " 行無法理解。");
                m_file[name] = trimmed(text.substr(equals + 1));
            }
        }

        // The first source that has the name wins, even with an empty value: an environment
        // variable set to nothing hides the file's line. That is why callers that treat empty as
        // absent test for it themselves. None means that no source names the option.
        std::optional<std::string> value(const std::string& name) const
        {
            if (auto found = m_line.find(name); found != m_line.end())
                return found->second;
            if (const char* environment = std::getenv(environmentName(name).c_str()))
                return std::string(environment);
            if (auto found = m_file.find(name); found != m_file.end())
                return found->second;
            return std::nullopt;
        }

        // Off when absent or empty as well as for "false" and "0", so an environment variable can
        // turn off a switch that the file turns on. Any other word than "true" or "1" is an error
        // rather than a guess.
        bool flag(const std::string& name) const
        {
            const std::optional<std::string> text = value(name);
            if (!text || *text == "false" || *text == "0" || text->empty())
                return false;
            if (*text == "true" || *text == "1")
                return true;
            throw UsageError("選項「--" + name + "」的值只能是 true 或 false。");
        }

        // The whole text must be one decimal integer within least and most, both included. "30s",
        // " 30", "+30", an empty text and a number too large for 64 bits are all refused. The
        // fallback is returned unchecked, so callers must pass one that is in range.
        std::int64_t number(
            const std::string& name, std::int64_t fallback, std::int64_t least, std::int64_t most) const
        {
            const std::optional<std::string> text = value(name);
            if (!text)
                return fallback;
            std::int64_t result = 0;
            const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), result);
            if (error != std::errc() || end != text->data() + text->size() || result < least || result > most)
                throw UsageError("選項「--" + name + "」需要 " + std::to_string(least) + " 到 "
                    + std::to_string(most) + " 之間的整數。");
            return result;
        }

        double seconds(const std::string& name, double fallback) const
        {
            const std::optional<std::string> text = value(name);
            if (!text)
                return fallback;
            char* end = nullptr;
            const double result = std::strtod(text->c_str(), &end);
            // Fractions are allowed, so 1.5 becomes 1500 where callers convert to milliseconds. A
            // leftover character such as the "s" in "5s" fails on *end. The comparison is written
            // as !(result > 0) because NaN compares false with everything and would slip through
            // result <= 0; infinity fails the upper bound of one day.
            if (text->empty() || *end || !(result > 0) || result > 86400)
                throw UsageError("選項「--" + name + "」需要大於 0 的秒數。");
            return result;
        }

    private:
        std::map<std::string, std::string> m_line;
        std::map<std::string, std::string> m_file;
    };

    // Creates the missing parts of the path one after the other, like mkdir -p, each open to the
    // owner only. For "/a/b" it tries "/a", then "/a/b". Folders that exist keep their
    // permissions.
    void makePrivateFolder(const std::string& path)
    {
        std::string partial;
        std::stringstream parts(path);
        std::string part;
        if (!path.empty() && path.front() == '/')
            partial = "/";
        while (std::getline(parts, part, '/')) {
            if (part.empty())
                continue;
            partial += part;
            // EEXIST is the normal case for the upper folders, and also covers another process
            // creating the same one in between.
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                throw Failure("無法建立狀態資料夾「" + partial + "」：" + std::strerror(errno));
            partial += "/";
        }
        struct stat status { };
        // mkdir reports EEXIST for a plain file too, so only this check proves that the path ends
        // in a folder.
        if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            throw Failure("狀態資料夾「" + path + "」不是資料夾。");
    }

    // Picks the folder without creating it: the option first, then the service manager's variable,
    // then the user's own state folder. Empty variables count as unset.
    std::string stateFolder(const Settings& settings)
    {
        if (auto folder = settings.value("state-dir"); folder && !folder->empty())
            return *folder;
        if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd && *systemd) {
            // systemd separates several state directories with colons; the first one is used.
            const std::string list = systemd;
            return list.substr(0, list.find(':'));
        }
        // Only an absolute path counts. The XDG rules have relative ones ignored, and one would
        // make the data depend on the folder the program was started in.
        if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
            return std::string(state) + "/divavozaz-server";
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            throw Failure("找不到狀態資料夾：請給 --state-dir。");
        return std::string(home) + "/.local/state/divavozaz-server";
    }

    // Opens the database the settings name (making the state folder for a default SQLite file) and
    // brings its schema up to date.
    std::unique_ptr<Database> openDatabase(const Settings& settings, std::string* sqlitePath = nullptr)
    {
        std::string location = settings.value("database").value_or("");
        // Anything without one of these two prefixes is taken as a SQLite path. The state folder
        // is made only when no location was given, so the folder of a named file has to exist
        // already.
        const bool postgres = location.starts_with("postgresql://") || location.starts_with("postgres://");
        if (!postgres) {
            if (location.empty()) {
                const std::string folder = stateFolder(settings);
                makePrivateFolder(folder);
                location = folder + "/service.sqlite3";
            }
            // Left untouched for PostgreSQL, which has no file to name; backupCommand checks the
            // dialect before it uses the path.
            if (sqlitePath)
                *sqlitePath = location;
        }
        std::unique_ptr<Database> database;
        try {
            DatabaseLimits limits;
            limits.statementTimeoutMs
                = std::int64_t(settings.seconds("database-statement-timeout", 30) * 1000);
            limits.lockTimeoutMs = std::int64_t(settings.seconds("database-lock-timeout", 5) * 1000);
            database = Database::open(location, limits);
            // This connection serves the migration alone and closes at the end of the block.
            // Callers make their own from the returned object.
            std::unique_ptr<SqlConnection> connection = database->connect();
            Schema::migrate(*connection);
        } catch (const SchemaTooNew& error) {
            throw Failure(error.what());
        } catch (const std::exception& error) {
            // A null pointer means that opening itself failed, and there is no description to add
            // yet.
            throw Failure("無法開啟資料庫"
                + (database ? "（" + database->description() + "）" : std::string()) + "：" + error.what());
        }
        return database;
    }

    struct Listen {
        std::string host;
        std::uint16_t port;
    };

    // Splits "address:port" and checks both halves. The address must be numeric: make_address
    // resolves no names, so "localhost" is refused. Port 0 passes, and serve then asks the server
    // which port it got.
    Listen parseListen(const std::string& text)
    {
        std::string host;
        std::string port;
        if (!text.empty() && text.front() == '[') {
            // In "[::1]:8080" the pair "]:" stands at 4, which gives the host "::1" without its
            // brackets and the port "8080".
            const std::size_t close = text.find("]:");
            if (close == std::string::npos)
                throw UsageError("--listen 需要「位址:埠」，例如 127.0.0.1:8080 或 [::1]:8080。");
            host = text.substr(1, close - 1);
            port = text.substr(close + 2);
        } else {
            const std::size_t colon = text.rfind(':');
            // More than one colon without brackets is refused, because "::1:8080" could be an
            // address alone or an address with a port.
            if (colon == std::string::npos || text.find(':') != colon)
                throw UsageError("--listen 需要「位址:埠」，例如 127.0.0.1:8080 或 [::1]:8080。");
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        boost::system::error_code invalid;
        boost::asio::ip::make_address(host, invalid);
        // An unsigned target makes from_chars refuse a minus sign, and comparing end with the
        // text's end refuses trailing characters. The limit of 65535 is tested before the cast to
        // 16 bits, which would turn 65536 into 0.
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535
            || invalid)
            throw UsageError("--listen 需要「位址:埠」，例如 127.0.0.1:8080 或 [::1]:8080。");
        return { host, std::uint16_t(value) };
    }

    // "scheme://host[:port]" and the path, from a public address; refused when clients could not
    // use it as their base.
    std::pair<std::string, std::string> splitPublicUrl(const std::string& url)
    {
        const char* refusal
            = "--public-url 必須是 http:// 或 https:// 開頭、以 /v1/ 結尾的位址，不含帳號、查詢或片段。";
        const std::size_t scheme = url.find("://");
        if (scheme == std::string::npos)
            throw UsageError(refusal);
        const std::string name = url.substr(0, scheme);
        // The search starts behind "://", so it finds the slash that ends the authority. With the
        // scheme "https" and the rest "host/app/v1/", the parts returned are the origin on "host"
        // and the path "/app/v1/". A slash at scheme + 3 would mean an empty host.
        const std::size_t pathStart = url.find('/', scheme + 3);
        if ((name != "http" && name != "https") || pathStart == std::string::npos || pathStart == scheme + 3)
            throw UsageError(refusal);
        const std::string authority = url.substr(scheme + 3, pathStart - scheme - 3);
        const std::string path = url.substr(pathStart);
        // An "@" would carry an account name. A query, fragment or blank would end up in the
        // middle of each address that is built by appending to this base.
        if (authority.find_first_of("@?#/ ") != std::string::npos
            || path.find_first_of("?# ") != std::string::npos || !path.ends_with("/v1/"))
            throw UsageError(refusal);
        return { name + "://" + authority, path };
    }

    bool isLoopbackHost(const std::string& host)
    {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(host, error);
        // Text that isn't an address counts as not loopback, which leads serve to the stricter
        // branch.
        return !error && address.is_loopback();
    }

    std::string hostInUrl(const std::string& host)
    {
        // Only an IPv6 address contains a colon here, and in a URL it needs brackets to set it
        // apart from the port.
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    }

    // The service's key: the file `--secret-file` names, else service.key in the state folder; made
    // at the first start, written whole beside its place and linked in, so that a process starting
    // at the same time reads either none of it or all of it.
    std::string serviceKey(const Settings& settings)
    {
        std::string path = settings.value("secret-file").value_or("");
        if (path.empty()) {
            const std::string folder = stateFolder(settings);
            makePrivateFolder(folder);
            path = folder + "/service.key";
        }
        // At most two rounds: the first may find no file and create one, the second reads it back.
        // Reading again, rather than returning the key just made, is what lets a process that lost
        // the race use the winner's key.
        for (int attempt = 0;; ++attempt) {
            std::ifstream file(path);
            if (file) {
                std::string text;
                std::getline(file, text);
                const std::optional<std::string> bytes = Secrets::tokenBytes(text);
                // An existing file with unusable contents stops the start. Replacing it would
                // change the key for every process that shares it.
                if (!bytes)
                    throw Failure("服務金鑰檔「" + path + "」的第一行不是 43 個 base64url 字元的金鑰。");
                return *bytes;
            }
            // Only a missing file leads to a new key. One that exists but can't be read is an
            // error, and so is one still missing after it was created.
            if (errno != ENOENT || attempt > 0)
                throw Failure("無法讀取服務金鑰檔「" + path + "」：" + std::strerror(errno));
            // The process number keeps two processes starting together from writing to the same
            // temporary file.
            const std::string partial = path + ".partial-" + std::to_string(::getpid());
            const int descriptor = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const std::string text = Secrets::randomToken() + "\n";
            // The text must be complete and flushed to disk before it gets its final name;
            // otherwise a crash could leave that name on an empty or partial key.
            const bool written = descriptor >= 0
                && ::write(descriptor, text.data(), text.size()) == ssize_t(text.size())
                && ::fsync(descriptor) == 0;
            if (descriptor >= 0)
                ::close(descriptor);
            // link, unlike rename, refuses to replace an existing file. EEXIST therefore means
            // that another process was first, and counts as success because its key is read in the
            // next round.
            const bool linked = written && (::link(partial.c_str(), path.c_str()) == 0 || errno == EEXIST);
            // Kept now, since the unlink below may change errno before the message is made.
            const int error = errno;
            ::unlink(partial.c_str());
            if (!linked)
                throw Failure("無法建立服務金鑰檔「" + path + "」：" + std::strerror(error));
            // Flushes the folder too, because the new name is an entry in it. "service.key" gives
            // ".", and "/service.key" gives an empty text that the next line turns into "/".
            const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
            flushFolder(folder.empty() ? "/" : folder.c_str());
        }
    }

    // Starts the service and returns 0 once the server has stopped. The settings up to the
    // callback address are checked before the database is opened, so a mistake in them leaves no
    // state folder or database behind.
    int serve(const Settings& settings)
    {
        Secrets::initialize();
        Secrets::prepareDecoy();
        const Listen listen = parseListen(settings.value("listen").value_or("127.0.0.1:8080"));
        HttpServer::Options options;
        options.host = listen.host;
        options.port = listen.port;
        options.certificateFile = settings.value("tls-certificate").value_or("");
        options.keyFile = settings.value("tls-key").value_or("");
        // Comparing the two emptiness tests catches exactly the cases where one file is given
        // without the other.
        if (options.certificateFile.empty() != options.keyFile.empty())
            throw UsageError("--tls-certificate 與 --tls-key 必須一起給。");
        const bool tls = !options.certificateFile.empty();
        const char* listenPid = std::getenv("LISTEN_PID");
        const char* listenFds = std::getenv("LISTEN_FDS");
        // systemd's socket activation hands over open sockets from descriptor 3 on. The process
        // number must match, because variables inherited from a parent may describe descriptors
        // that were meant for that parent.
        const bool activated = listenPid && listenFds && std::strtol(listenPid, nullptr, 10) == ::getpid()
            && std::strtol(listenFds, nullptr, 10) >= 1;
        if (activated)
            options.inheritedSocket = 3;
        // An activated socket is exempt, since its address was chosen by whoever opened it and
        // listen.host says nothing about it. The switch is read last and only when it decides the
        // outcome.
        if (!tls && !activated && !isLoopbackHost(listen.host) && !settings.flag("plain-http-on-network"))
            throw Failure("不在本機迴路位址（" + listen.host
                + "）上提供未加密的 HTTP：密碼與權杖會以明文經過網路。請給 --tls-certificate 與 --tls-key，"
                  "或在 127.0.0.1 上監聽並由反向代理提供 HTTPS；若代理在另一台主機或容器上，請明確加上 "
                  "--plain-http-on-network。");
        options.requestTimeout
            = std::chrono::milliseconds(std::int64_t(settings.seconds("request-timeout", 30) * 1000));
        options.maxConnections = std::size_t(settings.number("max-connections", 120000, 1, 10000000));
        options.connectionsPerAddress = std::size_t(settings.number("connections-per-address", 256, 1, 1000000));
        options.handshakeTimeout
            = std::chrono::milliseconds(std::int64_t(settings.seconds("handshake-timeout", 10) * 1000));
        // The setting is in MiB: the default of 256 becomes 268435456 bytes. The upper bound of
        // 65536 keeps the product at 64 GiB.
        options.bodyBytesInFlight
            = std::size_t(settings.number("body-megabytes-in-flight", 256, 1, 65536)) * 1024 * 1024;
        options.ioThreads = int(settings.number("io-threads", 2, 1, 64));
        options.databaseWorkers = int(settings.number("database-workers", 4, 1, 256));
        options.trustForwardedFor = settings.flag("trust-forwarded-for");

        ServiceSettings service;
        // Settings with a default in ServiceSettings pass that member as their own fallback, so
        // the value isn't written down a second time here.
        service.webClientId = settings.value("web-client-id").value_or(service.webClientId);
        service.appCallback = settings.value("app-callback").value_or(service.appCallback);
        service.schemeReturn = settings.flag("scheme-sign-in-return");
        service.accessTokenLifetime = settings.number("access-token-lifetime", 3600, 1, 30 * 24 * 3600);
        service.challengeLifetime = settings.number("challenge-lifetime", 300, 1, 24 * 3600);
        service.accountAttempts = int(settings.number("sign-in-attempts", 5, 1, 1000));
        service.addressAttempts = int(settings.number("address-attempts", 20, 1, 100000));
        service.sprayAttempts = int(settings.number("account-attempts", 100, 1, 1000000));
        service.passwordThreads = int(settings.number("password-threads", 2, 1, 64));
        service.passwordQueue = std::size_t(settings.number("password-queue", 32, 1, 100000));
        // Bounded by the longest wait, so the first wait can't exceed the limit it doubles
        // towards.
        service.firstBackOff = settings.number("first-back-off", 2, 1, service.longestBackOff);
        service.weatherContact = settings.value("weather-contact").value_or("");
        service.weatherUrl = settings.value("weather-url").value_or(service.weatherUrl);
        service.weatherTimeout
            = std::chrono::milliseconds(std::int64_t(settings.seconds("weather-timeout", 8) * 1000));
        service.weatherAccountFetches = int(settings.number("weather-account-fetches", 10, 1, 10000));
        // These three switches turn something off, while the fields say what is on, hence the
        // negation.
        service.avatarUpload = !settings.flag("no-avatar-upload");
        service.profileServices = !settings.flag("no-profile-services");
        service.collaboration = !settings.flag("no-collaboration");
        service.changesPageSize = int(settings.number("changes-page-size", 100, 1, 1000));
        service.snapshotPageSize = int(settings.number("snapshot-page-size", 500, 1, 5000));
        service.snapshotLifetime = settings.number("snapshot-lifetime", 86400, 1, 30 * 86400);
        // Given in days and kept in seconds: 90 days are 7776000.
        service.changeRetention = settings.number("change-retention-days", 90, 1, 3650) * 86400;
        service.eventQuota = settings.number("events-per-account", 100000, 1, 100000000);
        service.replyQuota = settings.number("replies-per-account", 1000000, 1, 1000000000);
        service.accountBatches = int(settings.number("account-batches", 600, 1, 1000000));
        service.accountWrites = int(settings.number("account-writes", 600, 1, 1000000));
        service.changeWait = std::chrono::milliseconds(std::int64_t(settings.seconds("change-wait", 15) * 1000));
        const std::optional<std::string> product = settings.value("scope-product-id");
        const std::optional<std::string> environment = settings.value("scope-environment");
        // The two values form one pair, so either both are given or neither; without them the
        // scope keeps its default.
        if (product.has_value() != environment.has_value())
            throw UsageError("--scope-product-id 與 --scope-environment 必須一起給。");
        if (product)
            service.scope = std::pair(*product, *environment);
        // A query or fragment already in the address would clash with what is added to it when the
        // sign-in returns.
        if (service.appCallback.find("://") == std::string::npos
            || service.appCallback.find_first_of("?#") != std::string::npos)
            throw UsageError("--app-callback 必須是不含查詢或片段的位址。");

        std::unique_ptr<Database> database = openDatabase(settings);
        std::optional<std::pair<std::string, std::string>> publicUrl;
        if (auto given = settings.value("public-url"))
            publicUrl = splitPublicUrl(*given);

        std::unique_ptr<AccountApi> api;
        std::unique_ptr<HttpServer> server;
        // The handler needs the public address, which needs the port the server got.
        struct Forward : HttpHandler {
            // Set only after the API exists, which is after the port is bound. stopping alone
            // copes with null; the other methods use the pointer unchecked, so it has to be set
            // before any request is handled. Requests pass through unchanged.
            AccountApi* api = nullptr;
            std::size_t bodyLimit(std::string_view method, std::string_view path) const override
            {
                return api->bodyLimit(method, path);
            }
            HttpResponse handle(const HttpRequest& request, SqlConnection* connection) override
            {
                return api->handle(request, connection);
            }
            void stopping() override
            {
                if (api)
                    api->stopping();
            }
            std::size_t unauthorizedBodyLimit() const override { return api->unauthorizedBodyLimit(); }
            bool authorizes(const HttpRequest& header, SqlConnection* connection) override
            {
                return api->authorizes(header, connection);
            }
        } forward;
        server = std::make_unique<HttpServer>(options, *database, forward);
        try {
            server->listen(true);
        } catch (const std::exception& error) {
            throw Failure(error.what());
        }
        // Uses the port the server really has, which differs from the requested one for port 0.
        // This is the address on this machine; clients see the public one if it was given.
        const std::string local = std::string(tls ? "https://" : "http://") + hostInUrl(listen.host) + ":"
            + std::to_string(server->port());
        service.publicOrigin = publicUrl ? publicUrl->first : local;
        service.basePath = publicUrl ? publicUrl->second : "/v1/";
        // Behind a proxy this process speaks plain HTTP while the browser sees HTTPS, so an https
        // public address is enough to mark cookies as secure.
        service.secureCookies = tls || service.publicOrigin.starts_with("https://");
        // serviceKey draws a random token when it has to create the file, so it relies on the
        // initialize call at the top.
        service.serviceKey = serviceKey(settings);
        // Has to follow the lines above, which complete the service settings with the address, the
        // cookie rule and the key. The notice listener made further down refers to this pointer,
        // and as the later local it is destroyed first.
        api = std::make_unique<AccountApi>(service);
        forward.api = api.get();
        // Commits through other processes on the same database wake this one's waiters.
        const std::unique_ptr<NoticeListener> notices = database->listen(
            ChangeWaiters::channel, [&api](const std::string& user) { api->changeWaiters().committed(user); },
            [&api] { api->changeWaiters().wakeAll(); });

        std::cout << local << service.basePath << std::endl;
        logLine("divavozaz-server " PRANE_VERSION " serving " + service.baseAddress() + " on " + local
            + " with " + database->description());
        server->run();
        logLine("divavozaz-server stopped");
        return 0;
    }

    // Accepts 1 to 64 letters, digits and the four signs. Tabs and line breaks are thereby kept
    // out of names, which user list prints as one tab-separated line per account.
    bool validUserName(const std::string& name)
    {
        if (name.empty() || name.size() > 64)
            return false;
        for (const char character : name) {
            const bool allowed = std::isalnum(static_cast<unsigned char>(character)) || character == '.'
                || character == '_' || character == '-' || character == '@';
            if (!allowed)
                return false;
        }
        return true;
    }

    // Reads one line from standard input, hiding it when that is a terminal. The prompt goes to
    // standard error, which leaves standard output free. An empty line is returned as it is; the
    // end of the input without a line is an error.
    std::string readLineWithoutEcho(const char* prompt)
    {
        std::cerr << prompt << std::flush;
        termios previous {};
        // tcgetattr fails on a pipe or file, so its result also tells whether there is an echo to
        // switch off. TCSAFLUSH discards what was typed before the change.
        const bool terminal = ::tcgetattr(STDIN_FILENO, &previous) == 0;
        if (terminal) {
            termios quiet = previous;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::string line;
        const bool read = bool(std::getline(std::cin, line));
        // The echo is restored before the result is looked at, so that the exception below doesn't
        // leave the terminal silent. The line break stands in for the Enter key, which was not
        // shown either.
        if (terminal) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &previous);
            std::cerr << "\n";
        }
        if (!read)
            throw Failure("沒有讀到密碼。");
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    // Takes the password from the named file, else from a terminal, else from piped input. Only a
    // person typing unseen has to enter it twice. From a file the first line counts, less one
    // carriage return.
    std::string newPassword(const Settings& settings)
    {
        std::string password;
        if (auto file = settings.value("password-file")) {
            std::ifstream input(*file);
            if (!input || !std::getline(input, password))
                throw Failure("無法讀取密碼檔「" + *file + "」。");
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
        } else if (::isatty(STDIN_FILENO)) {
            password = readLineWithoutEcho("密碼：");
            if (readLineWithoutEcho("再輸入一次密碼：") != password)
                throw Failure("兩次輸入的密碼不同。");
        } else {
            password = readLineWithoutEcho("");
        }
        // Both limits count bytes of the string, not characters.
        if (password.size() < 8)
            throw Failure("密碼至少要 8 個字元。");
        if (password.size() > 1024)
            throw Failure("密碼太長（最多 1024 個位元組）。");
        return password;
    }

    std::int64_t secondsNow() { return std::int64_t(::time(nullptr)); }

    // words[0] is "user", words[1] the action and words[2] the account's name. Results go to
    // standard output and confirmations to standard error, so the list can be piped on. Listing
    // neither hashes nor draws random bytes, so it returns before libsodium is initialized.
    int userCommand(const std::vector<std::string>& words, const Settings& settings)
    {
        if (words.size() < 2)
            throw UsageError("user 需要 add、password、remove 或 list。");
        const std::string& action = words[1];
        if (action == "list") {
            if (words.size() != 2)
                throw UsageError("user list 不帶名稱。");
            std::unique_ptr<Database> database = openDatabase(settings);
            auto connection = database->connect();
            // Each account's use: devices, events, stored replies (batches, commands, preference
            // writes, uploads) and the avatar's bytes.
            for (const SqlRow& row : connection->query(
                     "SELECT u.name, u.id, (SELECT COUNT(*) FROM devices d WHERE d.user_id = u.id), "
                     "COALESCE((SELECT h.event_count FROM account_heads h WHERE h.user_id = u.id AND "
                     "h.generation = u.data_generation), 0), "
                     "(SELECT COUNT(*) FROM batches b WHERE b.user_id = u.id) + (SELECT COUNT(*) FROM commands c "
                     "WHERE c.user_id = u.id) + (SELECT COUNT(*) FROM preference_operations o WHERE o.user_id = "
                     "u.id) + (SELECT COUNT(*) FROM upload_operations o WHERE o.user_id = u.id), "
                     "COALESCE((SELECT LENGTH(p.avatar) FROM profiles p WHERE p.user_id = u.id), 0) "
                     "FROM users u ORDER BY u.name")) {
                // A tab goes before each column but the first, so lines have none at the end. The
                // columns are name, id, devices, events, stored replies and avatar bytes; the
                // events count only while the head belongs to the account's current generation.
                for (std::size_t column = 0; column < row.columns.size(); ++column)
                    std::cout << (column ? "\t" : "") << row.text(column);
                std::cout << "\n";
            }
            return 0;
        }
        if (action != "add" && action != "password" && action != "remove")
            throw UsageError("user 不認得「" + action + "」。");
        if (words.size() != 3)
            throw UsageError("user " + action + " 需要一個帳號名稱。");
        const std::string& name = words[2];
        if (!validUserName(name))
            throw Failure("帳號名稱只能有英文字母、數字與 . _ - @，最長 64 個字元。");
        Secrets::initialize();
        std::unique_ptr<Database> database = openDatabase(settings);
        auto connection = database->connect();
        if (action == "remove") {
            // The transaction passes on what execute returns, the number of rows deleted, so an
            // unknown name shows as 0 without a query beforehand.
            const std::int64_t removed = connection->transaction(
                [&] { return connection->execute("DELETE FROM users WHERE name = ?1", { name }); });
            if (removed == 0)
                throw Failure("沒有帳號「" + name + "」。");
            std::cerr << "已刪除帳號「" << name << "」及它的所有資料。\n";
            return 0;
        }
        // Both existence checks come before the password is asked for, so that nobody types one in
        // vain.
        if (action == "password" && !connection->queryOne("SELECT 1 FROM users WHERE name = ?1", { name }))
            throw Failure("沒有帳號「" + name + "」。");
        if (action == "add" && connection->queryOne("SELECT 1 FROM users WHERE name = ?1", { name }))
            throw Failure("帳號「" + name + "」已經存在。");
        // Hashed before the transaction starts, since waiting for typing and a costly hash inside
        // it would hold locks that a running service needs.
        const std::string hash = Secrets::hashPassword(newPassword(settings));
        if (action == "add") {
            try {
                // The account gets two independent UUIDs, one as its id and one as its data
                // generation.
                connection->transaction([&] {
                    connection->execute(
                        "INSERT INTO users (id, name, password_hash, data_generation, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        { Secrets::newUuid(), name, hash, Secrets::newUuid(), secondsNow() });
                });
            } catch (const ConstraintViolation&) {
                // Another process may add the same name while the password is being typed. The
                // earlier check can't see that, but the database's constraint does, and it gets
                // the same message.
                throw Failure("帳號「" + name + "」已經存在。");
            }
            std::cerr << "已建立帳號「" << name << "」。\n";
        } else {
            // A new password ends every session the old one opened, and every browser sign-in it
            // approved that has not opened its session yet.
            connection->transaction([&] {
                // All three statements share one transaction, so the new password is not stored
                // without the sessions and challenges of the old one being removed.
                connection->execute("UPDATE users SET password_hash = ?1 WHERE name = ?2", { hash, name });
                connection->execute(
                    "DELETE FROM sessions WHERE user_id = (SELECT id FROM users WHERE name = ?1)", { name });
                connection->execute(
                    "DELETE FROM web_challenges WHERE user_id = (SELECT id FROM users WHERE name = ?1)",
                    { name });
            });
            std::cerr << "已更換帳號「" << name << "」的密碼，並登出它所有的裝置。\n";
        }
        return 0;
    }

    int backupCommand(const std::vector<std::string>& words, const Settings& settings)
    {
        if (words.size() != 2)
            throw UsageError("backup 需要一個目的檔案。");
        std::string path;
        // Opening also migrates, so the source is brought to this program's schema before it is
        // copied. The path comes back through the second argument, because a default location is
        // worked out inside openDatabase.
        std::unique_ptr<Database> database = openDatabase(settings, &path);
        if (database->dialect() != SqlDialect::sqlite)
            throw Failure(
                "backup 只複製 SQLite 資料庫；PostgreSQL 請用 pg_dump，例如 pg_dump --format=custom "
                "--file=備份.dump 資料庫位址。");
        try {
            backupSqlite(path, words[1]);
        } catch (const std::exception& error) {
            throw Failure(std::string("備份失敗：") + error.what());
        }
        std::cerr << "已把資料庫複製到「" << words[1] << "」。\n";
        return 0;
    }

}

// Sets the file mask first, so that whatever the program creates later, such as the database, is
// closed to group and others. Returns the exit code: 0 for success, 1 for a failure, 2 for wrong
// usage.
int runCommand(int argc, char** argv)
{
    ::umask(077);
    try {
        const CommandLine line = parseArguments(argc, argv);
        // Help and version are answered before Settings is built, so they work even with a broken
        // configuration file. They are read from the command line only.
        if (line.options.count("help")) {
            std::cout << helpText();
            return 0;
        }
        if (line.options.count("version")) {
            std::cout << "divavozaz-server " << PRANE_VERSION << "\n";
            return 0;
        }
        if (line.words.empty())
            throw UsageError("需要一個指令：serve、user 或 backup。");
        // Built before the command is looked at, so an unreadable configuration file is reported
        // first even if the command is unknown too.
        const Settings settings(line);
        const std::string& command = line.words.front();
        if (command == "serve") {
            if (line.words.size() != 1)
                throw UsageError("serve 不帶其他參數。");
            return serve(settings);
        }
        if (command == "user")
            return userCommand(line.words, settings);
        if (command == "backup")
            return backupCommand(line.words, settings);
        throw UsageError("不認得的指令「" + command + "」。");
    } catch (const UsageError& error) {
        // This handler must stay above the general one, which would match a UsageError as well and
        // return 1 without the help. Here the help goes to standard error, while --help prints it
        // to standard output.
        std::cerr << "divavozaz-server：" << error.what() << "\n\n" << helpText();
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "divavozaz-server：" << error.what() << "\n";
        return 1;
    }
}

}
