// RSA key pairs made for a test: the private key and a self-signed certificate of its public
// key, both PEM, as an operator makes them with openssl req -x509.
#pragma once

#include <string>

namespace fakes {

struct RsaKeyPair {
  std::string privateKeyPEM;   // "-----BEGIN PRIVATE KEY-----" (PKCS #8)
  std::string certificatePEM;  // "-----BEGIN CERTIFICATE-----"
};

// A fresh 2048-bit pair; throws when OpenSSL cannot make one.
RsaKeyPair makeRsaKeyPair();

// An EC private key (P-256), PEM: a key of the wrong kind.
std::string makeEcPrivateKeyPEM();

}  // namespace fakes
