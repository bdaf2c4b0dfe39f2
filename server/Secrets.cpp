/*
 * Wraps libsodium and SHA-256 into the few operations the service needs for tokens, UUIDs and
 * passwords. Tokens travel as base64url text made by one shared encoder, which tokenBytes also
 * uses to check what it decodes. The one piece of state is the decoy hash, made once from a random
 * token and then shared by every check that has no real hash to compare with.
 */
#include "Secrets.h"

#include "wire/SHA256Digest.h"

#include <sodium.h>

#include <cctype>
#include <stdexcept>

namespace prane::server::Secrets {
namespace {

    std::string base64url(const unsigned char* bytes, std::size_t size)
    {
        // The length libsodium reports includes the terminating zero: 32 bytes give 44, of which
        // 43 are text. The resize below drops that zero, which would otherwise count as part of
        // the token.
        std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        text.resize(std::char_traits<char>::length(text.c_str()));
        return text;
    }

    // A hash of a random password, checked in place of an unknown account's.
    const std::string& decoyHash()
    {
        // Made on the first call and kept, so that call pays for a whole password hash.
        static const std::string hash = hashPassword(randomToken());
        return hash;
    }

}

void initialize()
{
    // A repeated sodium_init returns 1, so only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
}

void prepareDecoy() { decoyHash(); }

std::string randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return base64url(bytes, sizeof bytes);
}

std::optional<std::string> tokenBytes(std::string_view token)
{
    // Six bits to a character: 256 bits need 43, which hold 258 and leave two spare.
    if (token.size() != 43)
        return std::nullopt;
    for (const char character : token) {
        const bool allowed = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z')
            || (character >= '0' && character <= '9') || character == '-' || character == '_';
        if (!allowed)
            return std::nullopt;
    }
    std::string bytes(32, '\0');
    std::size_t size = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), token.data(),
            token.size(), nullptr, &size, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
            != 0
        || size != 32 || end != token.data() + token.size())
        return std::nullopt;
    // The canonical text only: the last character's two spare bits must be zero.
    if (base64url(reinterpret_cast<const unsigned char*>(bytes.data()), 32) != token)
        return std::nullopt;
    return bytes;
}

std::string tokenHash(std::string_view token)
{
    return SHA256Digest::hash(QByteArrayView(token.data(), qsizetype(token.size()))).bytes().toStdString();
}

std::string derivedToken(std::string_view keyBytes, std::string_view label)
{
    unsigned char out[32];
    // The bytes act as the key and the label as the message, so each label yields a different
    // token from the same bytes.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(label.data()), label.size(),
        reinterpret_cast<const unsigned char*>(keyBytes.data()), keyBytes.size());
    return base64url(out, sizeof out);
}

bool equalInConstantTime(std::string_view first, std::string_view second)
{
    // Returns early on unequal lengths, so the time can tell a length apart but not the contents.
    if (first.size() != second.size())
        return false;
    return sodium_memcmp(first.data(), second.data(), first.size()) == 0;
}

std::string newUuid()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // Puts version 4 in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xff becomes 0x4f and 0xbf.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int index = 0; index < 16; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0x0f];
    }
    return text;
}

bool isUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    // Takes upper case too, and looks at neither version nor variant.
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (character != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(character))) {
            return false;
        }
    }
    return true;
}

std::string hashPassword(std::string_view password)
{
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("out of memory hashing a password");
    // The text carries its own salt and limits, so nothing else has to be stored to verify it.
    return hash;
}

bool verifyPassword(const std::string& hash, std::string_view password)
{
    const std::string& checked = hash.empty() ? decoyHash() : hash;
    const bool matches = crypto_pwhash_str_verify(checked.c_str(), password.data(), password.size()) == 0;
    // An empty hash gives false even if the decoy matched.
    return matches && !hash.empty();
}

}
