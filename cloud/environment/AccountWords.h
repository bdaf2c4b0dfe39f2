#pragma once

#include <QString>

namespace prane {

// The account's words, one vocabulary for the account sheet, getting started, onboarding and help.
// The staging build signs in with Apple and keeps its texts; a build whose service the user hosts
// names that service (its host) and the account the host made there, never Apple.
namespace AccountWords {

    // Whether the main bundle's build takes a service address of the user's own.
    bool ownService();
    // The host of a service address, as the texts name the service; empty for none.
    QString hostOf(const QString& address);

    // The sign-in button: "登入 sync.example.org" (or "登入" before an address is known).
    QString signIn(const QString& host = {});
    // The getting-started card's button that leads to the sign-in.
    QString begin();
    // The getting-started card's sentence about accounts.
    QString welcome();
    // Above the sign-in button: how an account comes to be.
    QString howAccountsAreMade();
    // The signed-in line: "alice · sync.example.org"; the host alone while the name is not known.
    QString connected(const QString& account, const QString& host);
    // While the browser sign-in waits.
    QString waitingForBrowser(const QString& host);
    // Once the sign-in has succeeded.
    QString signedIn(const QString& host);
    // The user closed or left the browser's sign-in; nothing changed.
    QString cancelled();
    // The sign-in took longer than its challenge lives.
    QString expired();
    // "如何開始使用".
    QString help();

}

}
