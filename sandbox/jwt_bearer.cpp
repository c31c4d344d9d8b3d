#include "sandbox/jwt_bearer.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/base64url.hpp"

namespace sandbox {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const OAuthRefusal kInvalidAssertion{"invalid_grant", "invalid assertion"};

// The JSON object a base64url part encodes; a null value when it is none.
nlohmann::json decodedObject(std::string_view part) {
  const auto bytes = common::fromBase64url(part);
  if (!bytes) return nullptr;
  nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
  return value.is_object() ? value : nlohmann::json(nullptr);
}

std::string text(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::expected<std::shared_ptr<const JwtBearerCheck>, std::string> JwtBearerCheck::fromCertificatePEM(
    std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<X509, CertFree> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                           : nullptr);
  EVP_PKEY* key = cert ? X509_get_pubkey(cert.get()) : nullptr;
  ERR_clear_error();
  if (key == nullptr) return std::unexpected("no PEM certificate");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return std::unexpected("the certificate's key is not an RSA key");
  }
  return std::shared_ptr<const JwtBearerCheck>(new JwtBearerCheck(key));
}

JwtBearerCheck::~JwtBearerCheck() { EVP_PKEY_free(key_); }

bool JwtBearerCheck::signedByKey(std::string_view signingInput, std::string_view signature) const {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  const bool valid =
      context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(signingInput.data()),
                       signingInput.size()) == 1;
  ERR_clear_error();
  return valid;
}

std::optional<OAuthRefusal> JwtBearerCheck::refusal(std::string_view assertion,
                                                    const JwtExpectations& expected,
                                                    std::chrono::system_clock::time_point now) const {
  const std::size_t first = assertion.find('.');
  const std::size_t second = first == std::string_view::npos ? first : assertion.find('.', first + 1);
  if (second == std::string_view::npos || assertion.find('.', second + 1) != std::string_view::npos)
    return kInvalidAssertion;
  const nlohmann::json header = decodedObject(assertion.substr(0, first));
  const nlohmann::json claims = decodedObject(assertion.substr(first + 1, second - first - 1));
  const auto signature = common::fromBase64url(assertion.substr(second + 1));
  if (header.is_null() || claims.is_null() || !signature || text(header, "alg") != "RS256")
    return kInvalidAssertion;
  if (!signedByKey(assertion.substr(0, second), *signature)) return kInvalidAssertion;

  if (text(claims, "iss") != expected.clientId)
    return OAuthRefusal{"invalid_client_id", "client identifier invalid"};
  if (text(claims, "aud") != expected.audience) return OAuthRefusal{"invalid_grant", "audience is invalid"};
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number_integer()) return kInvalidAssertion;
  // Compared in seconds, where no value of the claim can overflow.
  const std::int64_t nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const bool farAhead = exp->is_number_unsigned() && exp->get<std::uint64_t>() > std::uint64_t{INT64_MAX};
  const std::int64_t expires = farAhead ? INT64_MAX : exp->get<std::int64_t>();
  if (expires <= nowSeconds) return OAuthRefusal{"invalid_grant", "expired authorization code"};
  if (expires - nowSeconds > std::chrono::seconds(kLongestAssertionLife).count()) return kInvalidAssertion;
  if (text(claims, "sub") != expected.user)
    return OAuthRefusal{"invalid_grant", "user hasn't approved this consumer"};
  return std::nullopt;
}

}  // namespace sandbox
