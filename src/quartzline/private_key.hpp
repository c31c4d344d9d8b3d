// An RSA private key, read from PEM text, that signs with RS256 (RSASSA-PKCS1-v1_5, SHA-256).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

struct evp_pkey_st;

namespace quartzline {

class RsaPrivateKey {
 public:
  // The key of PEM text ("PRIVATE KEY" or "RSA PRIVATE KEY", unencrypted). Fails with "no
  // RSA private key in PEM form" (an encrypted key, a certificate, another text), or "not an
  // RSA key" (an EC key, say); the error never holds any of the text.
  static common::Result<std::shared_ptr<const RsaPrivateKey>> fromPEM(std::string_view pem);

  ~RsaPrivateKey();
  RsaPrivateKey(const RsaPrivateKey&) = delete;
  RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;

  // The RS256 signature of `data`, as raw bytes. Safe to call from several threads.
  common::Result<std::string> signRS256(std::string_view data) const;

 private:
  explicit RsaPrivateKey(evp_pkey_st* key) : key_(key) {}
  evp_pkey_st* key_;
};

}  // namespace quartzline
