// The CAs the HTTP layer trusts: the operator's own, named by SSL_CERT_FILE, CURL_CA_BUNDLE or
// SSL_CERT_DIR as for the curl command line, against a local HTTPS server whose CA is made
// here; certificate checking stays on whatever they say.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/http.hpp"
#include "fakes/fake_server.hpp"
#include "support/matchers.hpp"

namespace {

namespace fs = std::filesystem;

// With this as the deleter, a key is released on each way out, including when one of the helpers
// below throws halfway through making a certificate.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("cannot make a key");
  return key;
}

// Both certificates go into the context because some values are worked out from them: "hash" for
// the subject key identifier is a digest of the subject's own public key. An unparsable value
// throws, which fails the test that asked for the certificate.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  // X509_add_ext appends (position -1) a copy of the extension, so this function still owns the
  // original and has to free it.
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1)
    throw std::runtime_error("bad extension");
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by the issuer (itself when none).
Cert newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, const char* altNames) {
  Cert cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The counter is shared by all calls in the process, so no two certificates from the same issuer
  // carry the same serial number.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Validity runs from one hour ago to 24 hours ahead, so a clock that steps back a little does
  // not make the certificate "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  // Without an issuer the certificate is its own signer, so its subject must be filled in before
  // the issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The alternative names also choose the kind of certificate: null makes a CA that may sign
  // others, anything else makes a server certificate valid for those names.
  if (altNames == nullptr) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  // The digest is taken from the public key, so this has to come after X509_set_pubkey.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers everything set above; a later change to the
  // certificate would invalidate it. The call returns the signature's size, or 0 on failure.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign");
  }
  return cert;
}

// Writes the certificate if there is one, otherwise the private key, unencrypted since no cipher
// or passphrase is given. Callers pass null for the other argument.
void writePem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  const bool written = cert != nullptr
                           ? PEM_write_X509(file, cert) == 1
                           : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  if (!written) throw std::runtime_error("cannot write " + path.string());
}

// A CA of the test's own, written as a file and as a folder of hashed names (as c_rehash
// makes), and the server certificate and key it signs for `altNames`.
struct TestCA {
  // The directory must exist already. File names are built from `name`, so two CAs in one
  // directory need different names: "unrelated" gives unrelated-ca.pem, unrelated-certs,
  // unrelated-server.pem and unrelated-server.key.
  explicit TestCA(const fs::path& dir, const char* name, const char* serverAltNames)
      : file(dir / (std::string(name) + "-ca.pem")), folder(dir / (std::string(name) + "-certs")) {
    // The CA's private key lives only as long as this constructor, so the one server certificate
    // has to be signed here.
    Key caKey = newKey();
    Cert ca = newCert(caKey.get(), name, nullptr, nullptr, nullptr);
    writePem(file, ca.get(), nullptr);
    fs::create_directories(folder);
    char hashed[16];
    // OpenSSL looks a CA up in a folder by file name: the subject's hash as eight hex digits, then
    // ".0" for the first certificate with that hash. Those ten characters and the terminator fit
    // the buffer.
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
    fs::copy_file(file, folder / hashed);
    Key serverKey = newKey();
    Cert server = newCert(serverKey.get(), "larkbridge test server", ca.get(), caKey.get(), serverAltNames);
    serverCert = dir / (std::string(name) + "-server.pem");
    serverKeyFile = dir / (std::string(name) + "-server.key");
    writePem(serverCert, server.get(), nullptr);
    writePem(serverKeyFile, nullptr, serverKey.get());
  }
  fs::path file;
  fs::path folder;
  fs::path serverCert;
  fs::path serverKeyFile;
};

// An HTTPS server on 127.0.0.1 answering "pong", and sending any request to /away on to
// `awayTarget` with a 307.
class HttpsServer {
 public:
  // Routes are set and the port is bound before the thread starts, so `port_` is final before
  // anyone reads it. The constructor returns only once the server is running, so a test can send
  // at once and the destructor's stop has a running server to act on.
  HttpsServer(const fs::path& cert, const fs::path& key, std::string awayTarget = {})
      : server_(cert.c_str(), key.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("cannot load the server certificate");
    server_.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    // The target is captured by value because the handler outlives the constructor's argument. A
    // 307 asks the client to repeat the same method and body, so a followed POST would send its
    // login again.
    const auto away = [awayTarget](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", awayTarget);
    };
    server_.Get("/away", away);
    server_.Post("/away", away);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Stopping makes listen_after_bind return, which lets the join finish. The join is required:
  // destroying a thread that is still joinable ends the process.
  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return origin() + "/ping"; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Set-up, tear-down and `get` all walk this list, so a variable added here is saved, cleared and
// restored with the rest.
constexpr const char* kVariables[] = {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"};

// The environment belongs to the whole process, so each test starts with these variables unset and
// puts back what it found.
class HttpTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // A name missing from `saved_` was unset, which keeps it distinct from one set to an empty
      // value when TearDown restores them.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    // The process id keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("larkbridge-tls-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const char* name : kVariables) {
      if (saved_.contains(name))
        setenv(name, saved_[name].c_str(), 1);
      else
        unsetenv(name);
    }
    fs::remove_all(dir_);
  }

  // One GET with a client made under these variables (the others unset).
  static common::Result<common::http::Response> get(const std::string& url,
                                                    const std::map<std::string, std::string>& variables) {
    // Clearing first drops what an earlier call left behind. The client is made after the
    // variables are set, so it sees them whether it reads them when made or when sending.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    common::http::Client client;
    return client.send({.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
  }

  fs::path dir_;
  std::map<std::string, std::string> saved_;
};

TEST_F(HttpTrust, TheOperatorsCAIsTrustedWhereverTheVariablesName) {
  // The URL uses the numeric address, so the certificate has to list it as an IP name; a failure
  // in the table below then comes from trust, not from the name.
  const TestCA ca(dir_, "inspecting-proxy", "IP:127.0.0.1,DNS:localhost");
  const TestCA other(dir_, "unrelated", "IP:127.0.0.1");
  HttpsServer server(ca.serverCert, ca.serverKeyFile);
  const struct {
    const char* name;
    std::map<std::string, std::string> variables;
    bool trusted;
  } cases[] = {
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", ca.file}}, true},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", ca.file}}, true},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", ca.folder}}, true},
      {"nothing: the system's CAs only", {}, false},
      {"empty is unset", {{"SSL_CERT_FILE", ""}}, false},
      {"another CA", {{"SSL_CERT_FILE", other.file}}, false},
      // As for curl: CURL_CA_BUNDLE, when set, is the one file taken.
      {"CURL_CA_BUNDLE before SSL_CERT_FILE",
       {{"CURL_CA_BUNDLE", other.file}, {"SSL_CERT_FILE", ca.file}},
       false},
      {"CURL_CA_BUNDLE before SSL_CERT_DIR",
       {{"CURL_CA_BUNDLE", other.file}, {"SSL_CERT_DIR", ca.folder}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = get(server.url(), c.variables);
    if (c.trusted) {
      ASSERT_THAT(response, testsupport::IsOk());
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "pong");
    } else {
      ASSERT_FALSE(response.has_value());
      // The failure has to be reported as one of sending, not merely as some error; the pointer is
      // checked before it is read.
      const auto* step = response.error().payload<common::http::FailedStep>();
      ASSERT_NE(step, nullptr);
      EXPECT_EQ(*step, common::http::FailedStep::Send) << response.error().message();
    }
  }
}

TEST_F(HttpTrust, ATrustedCADoesNotTurnOffTheNameCheck) {
  const TestCA ca(dir_, "proxy-ca", "DNS:other.example");  // not the address asked for
  HttpsServer server(ca.serverCert, ca.serverKeyFile);
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    auto response = get(server.url(), {{name, ca.file}});
    ASSERT_FALSE(response.has_value()) << name;
    EXPECT_EQ(*response.error().payload<common::http::FailedStep>(), common::http::FailedStep::Send) << name;
  }
}

// A redirect from https to http would put the request, its credentials and its answer on the
// wire in the clear: it is refused before anything reaches the http address, whether the
// request carries its key in a header or its body is a login, and the error names the two
// origins without the target's path or query.
TEST_F(HttpTrust, ARedirectFromHttpsToHttpIsNeverFollowed) {
  const TestCA ca(dir_, "redirecting", "IP:127.0.0.1");
  fakes::FakeServer plain(0);
  plain.reply("GET", "/collect", 200, "took it");
  plain.reply("POST", "/collect", 200, "took it");
  // The marker "s3cr3t" stands in both the path and the query, so one search of the error text
  // catches a leak of either.
  HttpsServer server(ca.serverCert, ca.serverKeyFile, plain.url() + "/collect/s3cr3t-path?sig=s3cr3t-query");
  // The HTTPS server has to be trusted here, or the request would fail on its certificate before
  // it met the redirect. TearDown restores the variable.
  setenv("SSL_CERT_FILE", ca.file.c_str(), 1);
  common::http::Client client;
  const std::string refusal = "redirect from " + server.origin() + " to " + plain.url() + " refused: ";
  const common::http::Request requests[] = {
      {.method = "GET",
       .url = server.origin() + "/away",
       .headers = {{"X-API-KEY", "key-0123456789"}, {"Authorization", "Bearer sk_live_ab12"}},
       .body = std::nullopt},
      {.method = "POST",
       .url = server.origin() + "/away",
       .headers = {{"Content-Type", "text/xml"}},
       .body = "<password>hunter2</password>",
       .credentialBody = true},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method);
    // Each request goes through `send` and then through `sendAll`, as both ways of sending have to
    // refuse the redirect.
    auto alone = client.send(request);
    ASSERT_FALSE(alone.has_value()) << alone->body;
    EXPECT_TRUE(alone.error().message().starts_with(refusal)) << alone.error().message();
    EXPECT_EQ(alone.error().message().find("s3cr3t"), std::string::npos) << alone.error().message();
    EXPECT_EQ(*alone.error().payload<common::http::FailedStep>(), common::http::FailedStep::Send);

    auto batch = client.sendAll(std::vector<common::http::Request>{request});
    ASSERT_EQ(batch.size(), 1u);
    ASSERT_FALSE(batch[0].has_value());
    EXPECT_TRUE(batch[0].error().message().starts_with(refusal)) << batch[0].error().message();
  }
  // Checked once after the loop, this covers all four sends.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
