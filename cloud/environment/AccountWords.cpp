/*
 * Picks the Chinese account texts for one of two kinds of build: Apple sign-in or a service the
 * user hosts. The wording functions ask ownService() on every call and keep no state, so they all
 * follow the same bundle setting. The Apple variants ignore whatever host or account is passed in.
 */
#include "cloud/environment/AccountWords.h"

#include "cloud/environment/ServiceAddress.h"
#include "platform/Bundle.h"

#include <QUrl>

namespace prane::AccountWords {

bool ownService() { return ServiceAddress::settingEnabled(Bundle::main()); }

// QUrl finds a host only behind "//", so a bare name such as sync.example.org is read as a path
// and yields an empty string. A port is left out of the result.
QString hostOf(const QString& address) { return address.isEmpty() ? QString() : QUrl(address).host(); }

QString signIn(const QString& host)
{
    if (!ownService())
        return QStringLiteral("使用 Apple 繼續");
    // Before a host is known the plain label is used, which avoids a dangling blank after 登入.
    return host.isEmpty() ? QStringLiteral("登入") : QStringLiteral("登入 %1").arg(host);
}

QString begin() { return ownService() ? QStringLiteral("登入並開始") : QStringLiteral("使用 Apple 開始"); }

QString welcome()
{
    return ownService()
        ? QStringLiteral("登入你自己架設的同步服務，讓幾台電腦共用你的行程。個人資料只有自己看得到。")
        : QStringLiteral("使用自己的 Apple 帳號登入，讓手機與電腦共用你的行程。個人資料只有自己看得到。");
}

QString howAccountsAreMade()
{
    return ownService()
        ? QStringLiteral(
            "帳號由架設服務的人建立（divavozaz-server user add）；用那裡給你的帳號與密碼在瀏覽器登入。"
            "再次登入可找回已同步的行程。")
        : QStringLiteral("使用 Apple 繼續，第一次會建立帳號；再次登入可找回已同步的行程，不必另外設定密碼。");
}

QString connected(const QString& account, const QString& host)
{
    if (!ownService())
        return QStringLiteral("Apple 帳號已連線");
    if (account.isEmpty())
        return QStringLiteral("已登入 %1").arg(host);
    // The two-argument arg() fills both places in one pass, so a "%2" inside an account name stays
    // as typed; chained calls would replace it with the host.
    return QStringLiteral("%1 · %2").arg(account, host);
}

QString waitingForBrowser(const QString& host)
{
    return ownService() ? QStringLiteral("請在瀏覽器登入 %1 的帳號，完成後會自動回到普蘭。").arg(host)
                        : QStringLiteral("請在瀏覽器完成 Apple 登入，完成後會自動回到普蘭。");
}

QString signedIn(const QString& host)
{
    return ownService() ? QStringLiteral("已登入 %1。").arg(host) : QStringLiteral("Apple 登入成功。");
}

QString cancelled()
{
    return ownService() ? QStringLiteral("已取消登入；尚未更動帳號與行程，可再次登入。")
                        : QStringLiteral("已取消 Apple 登入；尚未更動帳號與行程，可再次登入。");
}

QString expired()
{
    return ownService() ? QStringLiteral("這次登入已逾時，請重新登入。")
                        : QStringLiteral("這次登入已逾時，請重新使用 Apple 繼續。");
}

QString help()
{
    return ownService()
        ? QStringLiteral(
            "登入並啟用同步後，先安排今天或明天的一件事。另一台電腦用同一個服務位址與帳號登入即可接著使用；"
            "每台裝置各自設定提醒。個人行程預設私有；在「好友」以邀請碼加入好友後，可以分享今天與明天的行程，"
            "並向好友提出共同安排。")
        : QStringLiteral(
            "登入並啟用同步後，先安排今天或明天的一件事。手機使用相同 Apple 帳號即可接著使用；"
            "每台裝置各自設定提醒。個人行程預設私有；在「好友」以邀請碼加入好友後，可以分享今天與明天的行程，"
            "並向好友提出共同安排。");
}

}
