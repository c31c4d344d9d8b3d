#include "quartzline/private_key.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace quartzline {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An encrypted key is refused rather than asked a passphrase for: nobody is there to answer.
int noPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

common::Result<std::shared_ptr<const RsaPrivateKey>> RsaPrivateKey::fromPEM(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr) : nullptr;
  // OpenSSL's queued reasons may quote the input's structure; none of it is shown.
  ERR_clear_error();
  if (key == nullptr) return common::fail("no RSA private key in PEM form");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return common::fail("not an RSA key");
  }
  return std::shared_ptr<const RsaPrivateKey>(new RsaPrivateKey(key));
}

RsaPrivateKey::~RsaPrivateKey() { EVP_PKEY_free(key_); }

common::Result<std::string> RsaPrivateKey::signRS256(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) != 1) {
    ERR_clear_error();
    return common::fail("signing the assertion failed");
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                     data.size()) != 1) {
    ERR_clear_error();
    return common::fail("signing the assertion failed");
  }
  signature.resize(size);
  return signature;
}

}  // namespace quartzline
