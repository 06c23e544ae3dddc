#include "WebConfig.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <crypt.h>
#include <fstream>
#include <memory>
#include <sstream>

namespace Velkaro::Exporter {

namespace {

constexpr int MaxBcryptCost = 12;

// $2a$, $2b$ or $2y$, a cost of two digits from 4, and 53 characters of
// bcrypt's base 64: the 22 of the salt and the 31 of the hash.
bool IsBcryptHash(std::string_view hash) {
    if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') return false;
    if ((hash[4] - '0') * 10 + (hash[5] - '0') < 4) return false;
    for (const char c : hash.substr(7)) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '/') return false;
    }
    return true;
}

int BcryptCost(std::string_view hash) {
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

// The headers an operator may add, as the format allows them, with the
// values allowed where only some are (compared without case).
struct AllowedHeader {
    std::string_view name;
    std::vector<std::string_view> values; // empty: any
};
const std::array<AllowedHeader, 5>& AllowedHeaders() {
    static const std::array<AllowedHeader, 5> allowed{{
        {"Strict-Transport-Security", {}},
        {"X-Content-Type-Options", {"nosniff"}},
        {"X-Frame-Options", {"deny", "sameorigin"}},
        {"X-XSS-Protection", {}},
        {"Content-Security-Policy", {}},
    }};
    return allowed;
}

bool SameWithoutCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct Refusal {
    std::string why;
};

void Expect(bool holds, const std::string& why) {
    if (!holds) throw Refusal{why};
}

std::string Scalar(const YAML::Node& node, const std::string& where) {
    Expect(node.IsScalar(), where + " must be a string");
    return node.as<std::string>();
}

// Keys of a map, each one of known; those of the format this exporter does
// not offer are named as such.
void KnownKeys(const YAML::Node& node, const std::string& where,
               std::initializer_list<std::string_view> known,
               std::initializer_list<std::string_view> notOffered = {}) {
    Expect(node.IsMap(), where + " must be a map");
    for (const auto& entry : node) {
        const std::string key = Scalar(entry.first, "a key of " + where);
        bool found = false;
        for (const auto k : known)
            found = found || k == key;
        for (const auto k : notOffered)
            Expect(k != key, where + "." + key + " is not offered by velkaro-exporter");
        Expect(found, "unknown key " + where + "." + key);
    }
}

TlsSettings ParseTls(const YAML::Node& node, const std::filesystem::path& folder) {
    const std::string where = "tls_server_config";
    KnownKeys(node, where,
              {"cert_file", "key_file", "client_ca_file", "client_auth_type", "min_version"},
              {"cert", "key", "client_ca", "max_version", "cipher_suites", "curve_preferences",
               "prefer_server_cipher_suites", "client_allowed_sans"});
    TlsSettings tls;
    const auto path = [&](const char* key) {
        if (!node[key]) return std::filesystem::path();
        const std::string text = Scalar(node[key], where + "." + key);
        return text.empty() ? std::filesystem::path() : folder / text;
    };
    tls.certFile = path("cert_file");
    tls.keyFile = path("key_file");
    tls.clientCaFile = path("client_ca_file");
    Expect(!tls.certFile.empty() && !tls.keyFile.empty(),
           where + " needs both cert_file and key_file");
    if (node["client_auth_type"]) {
        const std::string type = Scalar(node["client_auth_type"], where + ".client_auth_type");
        static const std::array<std::pair<std::string_view, ClientAuth>, 5> types{{
            {"NoClientCert", ClientAuth::None},
            {"RequestClientCert", ClientAuth::Request},
            {"RequireAnyClientCert", ClientAuth::RequireAny},
            {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
            {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
        }};
        bool found = false;
        for (const auto& [name, value] : types) {
            if (name == type) {
                tls.clientAuth = value;
                found = true;
            }
        }
        Expect(found, "unknown client_auth_type \"" + type + "\"");
    }
    // Client certificates are asked for with the authorities that may sign
    // them: every type but NoClientCert needs them here.
    Expect(tls.clientAuth == ClientAuth::None || !tls.clientCaFile.empty(),
           "client_auth_type other than NoClientCert needs client_ca_file");
    Expect(tls.clientAuth != ClientAuth::None || tls.clientCaFile.empty(),
           "client_ca_file needs a client_auth_type that asks for client certificates");
    if (node["min_version"]) {
        const std::string version = Scalar(node["min_version"], where + ".min_version");
        Expect(version == "TLS12" || version == "TLS13",
               "min_version must be TLS12 or TLS13, not \"" + version + "\"");
        tls.tls13Only = version == "TLS13";
    }
    return tls;
}

std::string ReadWhole(const std::filesystem::path& file, const std::string& what) {
    std::ifstream in(file, std::ios::binary);
    Expect(in.good(), "cannot read " + what + " " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    Expect(!in.bad(), "cannot read " + what + " " + file.string());
    return text.str();
}

gnutls_datum_t Datum(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
            static_cast<unsigned>(text.size())};
}

// The certificate and key load and belong together; the authorities load.
void CheckTls(const TlsSettings& tls) {
    using Credentials = std::unique_ptr<gnutls_certificate_credentials_st,
                                        void (*)(gnutls_certificate_credentials_t)>;
    gnutls_certificate_credentials_t raw = nullptr;
    Expect(gnutls_certificate_allocate_credentials(&raw) == GNUTLS_E_SUCCESS,
           "cannot check the TLS files");
    const Credentials credentials(raw, gnutls_certificate_free_credentials);
    const auto cert = Datum(tls.cert), key = Datum(tls.key);
    if (const int error =
            gnutls_certificate_set_x509_key_mem(raw, &cert, &key, GNUTLS_X509_FMT_PEM);
        error < 0)
        throw Refusal{"the certificate " + tls.certFile.string() + " and key " +
                      tls.keyFile.string() + " cannot be used: " + gnutls_strerror(error)};
    if (!tls.clientCa.empty()) {
        const auto ca = Datum(tls.clientCa);
        const int count = gnutls_certificate_set_x509_trust_mem(raw, &ca, GNUTLS_X509_FMT_PEM);
        Expect(count > 0, "client_ca_file " + tls.clientCaFile.string() + " holds no certificate" +
                              (count < 0 ? std::string(": ") + gnutls_strerror(count) : ""));
    }
}

} // namespace

ParsedWebConfig ParseWebConfig(std::string_view text, const std::filesystem::path& folder) {
    try {
        const YAML::Node root = YAML::Load(std::string(text));
        WebConfig config;
        if (root.IsNull()) return {config, {}};
        KnownKeys(root, "the file", {"tls_server_config", "basic_auth_users", "http_server_config"},
                  {"rate_limit"});
        if (const auto tls = root["tls_server_config"]; tls && !tls.IsNull())
            config.tls = ParseTls(tls, folder);
        if (const auto users = root["basic_auth_users"]; users && !users.IsNull()) {
            Expect(users.IsMap(), "basic_auth_users must be a map of user names to bcrypt hashes");
            for (const auto& entry : users) {
                const std::string user = Scalar(entry.first, "a user name");
                const std::string hash = Scalar(entry.second, "the hash of user " + user);
                Expect(!user.empty() && user.find(':') == std::string::npos,
                       "a user name must be given and hold no colon: \"" + user + "\"");
                Expect(IsBcryptHash(hash) && crypt_checksalt(hash.c_str()) == CRYPT_SALT_OK,
                       "the hash of user " + user + " is not a bcrypt hash");
                // Each step of the cost doubles the time of a check, made on
                // the thread that serves every connection: 12 is some 0.3 s
                // here, 31 would be days for one login.
                Expect(BcryptCost(hash) <= MaxBcryptCost,
                       "the hash of user " + user + " costs " + std::to_string(BcryptCost(hash)) +
                           ", more than " + std::to_string(MaxBcryptCost) +
                           ": make it again with a lower cost (10 is usual)");
                config.users.emplace(user, hash);
            }
        }
        if (const auto http = root["http_server_config"]; http && !http.IsNull()) {
            KnownKeys(http, "http_server_config", {"headers", "http2"});
            if (const auto headers = http["headers"]; headers && !headers.IsNull()) {
                Expect(headers.IsMap(), "http_server_config.headers must be a map");
                for (const auto& entry : headers) {
                    const std::string name = Scalar(entry.first, "a header name");
                    const std::string value = Scalar(entry.second, "the value of header " + name);
                    const AllowedHeader* allowed = nullptr;
                    for (const auto& each : AllowedHeaders())
                        if (SameWithoutCase(each.name, name)) allowed = &each;
                    Expect(allowed != nullptr, "the header " + name + " cannot be set");
                    bool valueAllowed = allowed->values.empty();
                    for (const auto each : allowed->values)
                        valueAllowed = valueAllowed || SameWithoutCase(each, value);
                    Expect(valueAllowed, "the header " + name + " cannot be \"" + value + "\"");
                    for (const char c : value)
                        Expect(c != '\r' && c != '\n' && c != '\0',
                               "the header " + name + " holds a line break");
                    config.headers.emplace_back(std::string(allowed->name), value);
                }
            }
        }
        return {config, {}};
    } catch (const Refusal& refusal) {
        return {std::nullopt, refusal.why};
    } catch (const YAML::Exception& error) {
        return {std::nullopt, std::string("not YAML: ") + error.what()};
    }
}

ParsedWebConfig LoadWebConfig(const std::filesystem::path& file) {
    try {
        const std::string text = ReadWhole(file, "the web configuration");
        auto parsed = ParseWebConfig(text, file.parent_path());
        if (!parsed.config || !parsed.config->tls) return parsed;
        TlsSettings& tls = *parsed.config->tls;
        tls.cert = ReadWhole(tls.certFile, "cert_file");
        tls.key = ReadWhole(tls.keyFile, "key_file");
        if (!tls.clientCaFile.empty()) tls.clientCa = ReadWhole(tls.clientCaFile, "client_ca_file");
        CheckTls(tls);
        return parsed;
    } catch (const Refusal& refusal) {
        return {std::nullopt, refusal.why};
    }
}

std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& file,
                                           const WebConfig& config) {
    std::vector<std::filesystem::path> files{file};
    if (config.tls) {
        files.push_back(config.tls->certFile);
        files.push_back(config.tls->keyFile);
        if (!config.tls->clientCaFile.empty()) files.push_back(config.tls->clientCaFile);
    }
    return files;
}

bool PasswordMatches(const std::string& hash, const std::string& password) {
    auto data = std::make_unique<crypt_data>();
    const char* got = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    if (got == nullptr || got[0] == '*') return false;
    const std::string_view computed(got);
    if (computed.size() != hash.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < hash.size(); ++i)
        differ |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    return differ == 0;
}

} // namespace Velkaro::Exporter
