#pragma once

#include <QLatin1String>

// The names this client gives the account service for itself and for the origin of its changes.
// The service expects exactly these texts, whatever platform the client runs on: they are part of
// its wire, not ours to rename.
namespace prane::ClientNames {

// The origin of a change made in the application: its window, its own rules, linking, discards.
inline constexpr QLatin1String application("mac_app");
// The origin of a change the coding agent asked for over the conversation socket.
inline constexpr QLatin1String codingAgent("codex");
// The platform named in the in-app sign-in challenge.
inline constexpr QLatin1String signInPlatform("macos");

}
