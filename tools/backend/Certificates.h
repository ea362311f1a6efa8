// A throw-away certificate authority and a server certificate signed by it,
// made in memory when a backend starts over https. Only the authority's
// certificate (public) is ever written out, for clients to trust.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace olbackend {

class Certificates {
public:
    // Makes the authority and a server certificate for `hostNames` (each also
    // covered with its "*." form) and the loopback addresses. Null on failure.
    static std::unique_ptr<Certificates> generate(const std::vector<std::string>& hostNames);
    ~Certificates();

    X509* serverCertificate() const { return cert_; }
    EVP_PKEY* serverKey() const { return key_; }
    // PEM text of the authority's certificate.
    std::string authorityPem() const;
    // Writes the authority's certificate; false on failure.
    bool writeAuthority(const std::string& path) const;

private:
    Certificates() = default;
    X509* caCert_ = nullptr;
    EVP_PKEY* caKey_ = nullptr;
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
};

}  // namespace olbackend
