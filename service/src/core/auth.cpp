/*
 * Decides which user a request acts for, from its Authorization header. The header of the token
 * names an algorithm, which selects a configured key of the matching kind; libjwt then verifies
 * the signature, and only after that are the expiry, start time and subject judged. When
 * authentication is not enabled, the local user is returned without looking at the header.
 * Creation tries out a configured public key so that a malformed one fails there rather than at
 * the first sign-in. The base64url helpers read the token's parts and write HMAC digests as text.
 */
#include "core/auth.h"

#include <jwt.h>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <cctype>
#include <chrono>
#include <cstring>

namespace voxlet::service {
namespace {

// Lets a unique_ptr release libjwt's object on every return path.
struct JwtFree {
    void operator()(jwt_t* j) const { jwt_free(j); }
};

// Exact, case-sensitive names. A name in neither this list nor the next, such as "none", finds no
// key and is refused.
bool is_hmac(std::string_view alg) { return alg == "HS256" || alg == "HS384" || alg == "HS512"; }
bool is_public_key_alg(std::string_view alg)
{
    return alg == "RS256" || alg == "RS384" || alg == "RS512" || alg == "ES256" || alg == "ES384" || alg == "ES512";
}

// The copy supplies the terminating NUL that the C call needs and a string_view does not promise.
jwt_alg_t libjwt_alg(std::string_view alg) { return jwt_str_alg(std::string(alg).c_str()); }

}  // namespace

// OpenSSL decodes; this only checks the URL-safe alphabet (no mixing in '+' or
// '/', no padding, as JWTs write it) and maps it to the one OpenSSL reads.
std::expected<std::string, std::string> base64url_decode(std::string_view in)
{
    // One character left over carries 6 bits, too few for a byte.
    if (in.size() % 4 == 1)
        return std::unexpected("not base64url");
    std::string standard;
    standard.reserve(in.size() + 3);
    // isalnum depends on the locale, so the test against 0x80 keeps out letters beyond ASCII.
    for (char c : in) {
        if (c == '-')
            standard.push_back('+');
        else if (c == '_')
            standard.push_back('/');
        else if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
            standard.push_back(c);
        else
            return std::unexpected("not base64url");
    }
    // The outer remainder turns 4 into 0 when the length is already a multiple of four.
    const std::size_t padding = (4 - standard.size() % 4) % 4;
    standard.append(padding, '=');
    std::string out(standard.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
    if (n < 0)
        return std::unexpected("not base64url");
    // EVP_DecodeBlock counts the zero bytes that padding stands for, so they are cut off here:
    // "TQ" becomes "TQ==", decodes to 3 bytes and keeps 1, "M".
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// The raw digest is encoded, not its hex form: 32 bytes give 43 characters. An empty string means
// that OpenSSL failed.
std::string hmac_sha256_base64url(std::string_view key, std::string_view message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len))
        return {};
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string base64url_encode(std::string_view in)
{
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : in) {
        // Fewer than 6 bits wait here before each byte, so older bits may fall off the top without
        // loss.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(k_alphabet[(buffer >> bits) & 0x3f]);
        }
    }
    // The last 2 or 4 bits are filled with zeros on the right and no '=' is added: "M" leaves 01,
    // which becomes 010000, so the result is "TQ".
    if (bits > 0)
        out.push_back(k_alphabet[(buffer << (6 - bits)) & 0x3f]);
    return out;
}

std::expected<std::unique_ptr<Authenticator>, std::string> Authenticator::create(AuthSettings settings)
{
    if (!settings.public_key_pem.empty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(settings.public_key_pem.data(), static_cast<int>(settings.public_key_pem.size())),
            BIO_free);
        // A trial parse only: the key is freed again, and the PEM text in the settings is what
        // authenticate hands to libjwt.
        EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        if (!key)
            return std::unexpected("the JWT public key is not a PEM public key");
        EVP_PKEY_free(key);
    }
    return std::make_unique<Authenticator>(std::move(settings));
}

std::expected<std::string, std::string> Authenticator::authenticate(std::string_view authorization) const
{
    if (!enabled())
        return std::string(k_local_user);
    constexpr std::string_view bearer = "Bearer ";
    // The size test refuses a scheme with nothing after it.
    if (authorization.size() <= bearer.size()
        || !(authorization.starts_with(bearer) || authorization.starts_with("bearer ")))
        return std::unexpected("Sign in first: the request has no access token.");
    std::string token(authorization.substr(bearer.size()));
    // A token of spaces alone ends up empty and fails the search for dots below.
    while (!token.empty() && token.back() == ' ')
        token.pop_back();
    // Limits the size before any decoding or parsing is done.
    if (token.size() > 16384)
        return std::unexpected("The access token is not valid.");

    // Read the header first so the key matches the algorithm: a token must never
    // pick HMAC and be checked against the public key as if it were a secret.
    auto first_dot = token.find('.');
    auto second_dot = first_dot == std::string::npos ? std::string::npos : token.find('.', first_dot + 1);
    if (second_dot == std::string::npos)
        return std::unexpected("The access token is not valid.");
    auto header_json = base64url_decode(std::string_view(token).substr(0, first_dot));
    auto payload_json = base64url_decode(std::string_view(token).substr(first_dot + 1, second_dot - first_dot - 1));
    if (!header_json || !payload_json)
        return std::unexpected("The access token is not valid.");
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // fails the next check.
    auto header = nlohmann::json::parse(*header_json, nullptr, false);
    if (!header.is_object() || !header.contains("alg") || !header["alg"].is_string())
        return std::unexpected("The access token is not valid.");
    const std::string alg = header["alg"].get<std::string>();
    // Stays null when the algorithm is unknown or its kind of key is not configured. A key that is
    // chosen is never empty, which matters because libjwt checks no signature when it is given no
    // key.
    const std::string* key = nullptr;
    if (is_hmac(alg) && !m_settings.jwt_secret.empty())
        key = &m_settings.jwt_secret;
    else if (is_public_key_alg(alg) && !m_settings.public_key_pem.empty())
        key = &m_settings.public_key_pem;
    if (!key)
        return std::unexpected("The access token is signed in a way this service does not accept.");

    jwt_t* raw = nullptr;
    int rc = jwt_decode(
        &raw, token.c_str(), reinterpret_cast<const unsigned char*>(key->data()), static_cast<int>(key->size()));
    std::unique_ptr<jwt_t, JwtFree> jwt(raw);
    // libjwt parses the header itself, so its algorithm must equal the one that chose the key;
    // otherwise two readings of one header could pair a key with the wrong kind of check.
    if (rc != 0 || !jwt || jwt_get_alg(jwt.get()) != libjwt_alg(alg))
        return std::unexpected("The access token's signature is not valid.");

    // These claims come from the same token string whose signature has just been verified; keep
    // this after that check.
    auto payload = nlohmann::json::parse(*payload_json, nullptr, false);
    if (!payload.is_object())
        return std::unexpected("The access token is not valid.");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!payload.contains("exp") || !payload["exp"].is_number())
        return std::unexpected("The access token has no expiry.");
    // No leeway here: at 1000, an expiry of 1000 is refused and 1001 passes. Comparing as doubles
    // admits fractional times.
    if (payload["exp"].get<double>() <= static_cast<double>(now))
        return std::unexpected("The access token has expired; sign in again.");
    // Optional, with 30 seconds allowed for clocks that differ: at 1000, a start of 1030 passes
    // and 1031 is refused. A value that is not a number is ignored.
    if (payload.contains("nbf") && payload["nbf"].is_number()
        && payload["nbf"].get<double>() > static_cast<double>(now) + 30)
        return std::unexpected("The access token is not valid yet.");
    if (!payload.contains("sub") || !payload["sub"].is_string() || payload["sub"].get<std::string>().empty())
        return std::unexpected("The access token names no user.");
    auto sub = payload["sub"].get<std::string>();
    // Counts bytes, not characters.
    if (sub.size() > 200)
        return std::unexpected("The access token is not valid.");
    return sub;
}

}  // namespace voxlet::service
