// The web configuration file of --web.config.file, in the format Prometheus's
// exporters share: TLS, basic authentication with bcrypt hashes, and headers
// added to every answer.
//
//   tls_server_config:
//     cert_file: server.crt        # relative to the file's own folder
//     key_file: server.key
//     client_ca_file: ca.crt        # optional
//     client_auth_type: RequireAndVerifyClientCert
//     min_version: TLS13            # TLS12 (the default) or TLS13
//   basic_auth_users:
//     prometheus: $2b$10$...        # bcrypt
//   http_server_config:
//     headers:
//       Strict-Transport-Security: max-age=31536000
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaro::Exporter {

enum class ClientAuth {
    None,             // NoClientCert
    Request,          // RequestClientCert: asked for, never checked
    RequireAny,       // RequireAnyClientCert: one must be given, never checked
    VerifyIfGiven,    // VerifyClientCertIfGiven
    RequireAndVerify, // RequireAndVerifyClientCert
};

struct TlsSettings {
    std::filesystem::path certFile, keyFile, clientCaFile;
    ClientAuth clientAuth = ClientAuth::None;
    bool tls13Only = false;
    // The files' PEM text, once loaded.
    std::string cert, key, clientCa;
};

struct WebConfig {
    std::optional<TlsSettings> tls;                        // none: plain HTTP
    std::map<std::string, std::string, std::less<>> users; // name to bcrypt hash; none: no login
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ParsedWebConfig {
    std::optional<WebConfig> config;
    std::string why; // what is wrong, when there is no config
};

// The file's text read, relative paths taken from folder; nothing is read
// from disk.
ParsedWebConfig ParseWebConfig(std::string_view text, const std::filesystem::path& folder);

// The file read, parsed and its certificate, key and authorities loaded and
// checked.
ParsedWebConfig LoadWebConfig(const std::filesystem::path& file);

// The files a configuration was made of, whose change means reading it again.
std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& file,
                                           const WebConfig& config);

// Whether password is the one whose bcrypt hash is given; the comparison
// takes the same time wherever the two differ.
bool PasswordMatches(const std::string& hash, const std::string& password);

} // namespace Velkaro::Exporter
