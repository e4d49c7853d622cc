// Who is asking: a Supabase access token's user, or the one local user.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace voxlet::service {

inline constexpr std::string_view k_local_user = "local";

struct AuthSettings {
    std::string jwt_secret;  // HS256/384/512 tokens are checked with this
    std::string public_key_pem;  // RS*/ES* tokens are checked with this
};

class Authenticator {
public:
    // Fails when the public key cannot be read as a PEM public key.
    [[nodiscard]] static std::expected<std::unique_ptr<Authenticator>, std::string> create(AuthSettings settings);

    // True when tokens are required; false when the service serves one local user.
    [[nodiscard]] bool enabled() const { return !m_settings.jwt_secret.empty() || !m_settings.public_key_pem.empty(); }

    // The user id from an "Authorization: Bearer ..." header value, or why not.
    [[nodiscard]] std::expected<std::string, std::string> authenticate(std::string_view authorization) const;

    explicit Authenticator(AuthSettings settings) : m_settings(std::move(settings)) { }

private:
    AuthSettings m_settings;
};

[[nodiscard]] std::expected<std::string, std::string> base64url_decode(std::string_view in);
[[nodiscard]] std::string base64url_encode(std::string_view in);
// HMAC-SHA256 of `message` under `key`, base64url without padding; empty when OpenSSL fails.
[[nodiscard]] std::string hmac_sha256_base64url(std::string_view key, std::string_view message);

}  // namespace voxlet::service
