/*
 * Builds a two-level P-256 chain in memory: a self-signed authority, and a server certificate
 * signed with the authority's key. Both take the same path through generate(): makeCertificate
 * fills in the common fields, the issuer name and extensions follow, and signing comes last
 * because the signature covers all of them. The object owns its four OpenSSL pointers, so an early
 * return from generate() frees whatever had been made by then.
 */
#include "backend/Certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace olbackend {

namespace {

EVP_PKEY* makeKey() { return EVP_EC_gen("P-256"); }

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the certificate whose public key the "hash" value of the subject key
    // identifier is computed from, so the key must already be set.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    // X509_add_ext stores a copy, so the local extension is freed whether or not this worked.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

X509* makeCertificate(EVP_PKEY* key, const std::string& commonName) {
    X509* cert = X509_new();
    if (!cert) return nullptr;
    // Versions count from zero: 2 means X.509 v3, the first version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits in 16 DER bytes; a first byte of 0xff becomes 0x7f
    // and needs no leading zero to stay positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starts an hour back so that a client whose clock runs slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Loopback backend"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

}  // namespace

std::unique_ptr<Certificates> Certificates::generate(const std::vector<std::string>& hostNames) {
    std::unique_ptr<Certificates> c(new Certificates);
    c->caKey_ = makeKey();
    c->key_ = makeKey();
    if (!c->caKey_ || !c->key_) return nullptr;

    c->caCert_ = makeCertificate(c->caKey_, "Loopback backend test authority");
    if (!c->caCert_) return nullptr;
    X509_set_issuer_name(c->caCert_, X509_get_subject_name(c->caCert_));
    if (!addExtension(c->caCert_, c->caCert_, NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(c->caCert_, c->caCert_, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(c->caCert_, c->caCert_, NID_subject_key_identifier, "hash") ||
        X509_sign(c->caCert_, c->caKey_, EVP_sha256()) == 0)
        return nullptr;

    std::string first = hostNames.empty() ? std::string("localhost") : hostNames.front();
    c->cert_ = makeCertificate(c->key_, first);
    if (!c->cert_) return nullptr;
    X509_set_issuer_name(c->cert_, X509_get_subject_name(c->caCert_));
    // For the host "api.localhost" this list gains ",DNS:api.localhost,DNS:*.api.localhost".
    // "IP:::1" is the prefix "IP:" followed by the IPv6 address ::1.
    std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
    for (auto& h : hostNames) san += ",DNS:" + h + ",DNS:*." + h;
    if (!addExtension(c->cert_, c->caCert_, NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(c->cert_, c->caCert_, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(c->cert_, c->caCert_, NID_ext_key_usage, "serverAuth") ||
        !addExtension(c->cert_, c->caCert_, NID_subject_alt_name, san) ||
        X509_sign(c->cert_, c->caKey_, EVP_sha256()) == 0)
        return nullptr;
    return c;
}

// The OpenSSL free functions accept null, so a partly built object can be destroyed too.
Certificates::~Certificates() {
    X509_free(cert_);
    X509_free(caCert_);
    EVP_PKEY_free(key_);
    EVP_PKEY_free(caKey_);
}

std::string Certificates::authorityPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    PEM_write_bio_X509(bio, caCert_);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO, so the text is copied before the BIO is freed.
    std::string pem(data, len > 0 ? static_cast<size_t>(len) : 0);
    BIO_free(bio);
    return pem;
}

bool Certificates::writeAuthority(const std::string& path) const {
    std::string pem = authorityPem();
    if (pem.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << pem;
    // Flushing here brings out a late write error; a failed open also leaves the stream false.
    return static_cast<bool>(out.flush());
}

}  // namespace olbackend
