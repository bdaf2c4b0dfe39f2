#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prane::server::Secrets {

// Must run once before any other function here.
void initialize();
// Makes the decoy hash that an unknown account's sign-in is checked against, so that even the first
// such check costs what a real one does. The service calls it before it listens.
void prepareDecoy();

// 256 random bits as 43 base64url characters without padding.
std::string randomToken();
// The 32 bytes of such a token; none for any other text.
std::optional<std::string> tokenBytes(std::string_view token);
// What is stored of a token: its SHA-256 (32 bytes).
std::string tokenHash(std::string_view token);
// A token derived from the 32 bytes of another and a label (keyed BLAKE2b): whoever holds the first
// token can be given the same derived one again, while the service stores neither.
std::string derivedToken(std::string_view keyBytes, std::string_view label);
bool equalInConstantTime(std::string_view first, std::string_view second);

// A random (version 4) UUID in lower case.
std::string newUuid();
bool isUuid(std::string_view text);

// Argon2id through libsodium at its interactive limits (64 MiB, two passes): the service checks them
// on a few threads of their own, so that its memory stays bounded by their count.
std::string hashPassword(std::string_view password);
// Costs as much as a real check when `hash` is empty, so that an unknown account takes as long.
bool verifyPassword(const std::string& hash, std::string_view password);

}
