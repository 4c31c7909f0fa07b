/*
 * Builds three key and certificate pairs in memory with OpenSSL and writes the PEM files that a
 * TLS test needs. The authority comes first, since its name and key sign the trusted server
 * certificate; the untrusted one signs itself. Every step that fails through check throws, and the
 * unique_ptr aliases then free the keys and certificates already made. The authority's private key
 * is never written out, so it is gone once the constructor returns.
 */
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace TestSupport {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("making test certificates: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// The context lets OpenSSL look up issuer and subject while it parses the text value. X509_add_ext
// stores a copy, so the extension made here is still ours to free.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `subject` with `key`, signed by `issuerKey` under the
// name of `issuer` (itself when null).
Certificate newCertificate(const char* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                           long serial) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    X509* c = certificate.get();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Both offsets are seconds from now; starting 3600 in the past leaves room for a clock that
    // runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    // With no issuer, the certificate's own subject becomes its issuer name; the caller must then
    // pass its own key as issuerKey for the signature to match.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : c;
    if (authority) {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(c, signer, NID_ext_key_usage, "serverAuth");
        // TLS clients match the host they connect to against these names, so both localhost and
        // the loopback address have to be listed.
        addExtension(c, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(c, issuerKey, EVP_sha256()) > 0, "signature");
    return certificate;
}

// Certificates land in the file in list order; a server's chain file needs its own certificate
// first, followed by its issuer.
void writeCertificates(const std::string& path, std::initializer_list<X509*> chain) {
    FILE* out = std::fopen(path.c_str(), "w");
    check(out != nullptr, "certificate file");
    for (X509* certificate : chain)
        PEM_write_X509(out, certificate);
    std::fclose(out);
}

void writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* out = std::fopen(path.c_str(), "w");
    check(out != nullptr, "key file");
    // A null cipher writes the key unencrypted, so a server can load it without a passphrase.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
}

}  // namespace

// The folder must already exist, since fopen creates files but not their parent folders.
TestCertificates::TestCertificates(const std::string& folder)
    : authorityFile(folder + "/authority.pem"),
      trustedCertificateFile(folder + "/trusted.pem"),
      trustedKeyFile(folder + "/trusted-key.pem"),
      untrustedCertificateFile(folder + "/untrusted.pem"),
      untrustedKeyFile(folder + "/untrusted-key.pem") {
    Key authorityKey = newKey();
    Certificate authority = newCertificate("Test Authority", authorityKey.get(), nullptr, authorityKey.get(), true, 1);
    Key trustedKey = newKey();
    Certificate trusted = newCertificate("localhost", trustedKey.get(), authority.get(), authorityKey.get(), false, 2);
    Key untrustedKey = newKey();
    // Has the same subject and extensions as the trusted certificate, so a client that rejects it
    // does so over the signer and not the host name.
    Certificate untrusted =
        newCertificate("localhost", untrustedKey.get(), nullptr, untrustedKey.get(), false, 3);

    writeCertificates(authorityFile, {authority.get()});
    writeCertificates(trustedCertificateFile, {trusted.get(), authority.get()});
    writeKey(trustedKeyFile, trustedKey.get());
    writeCertificates(untrustedCertificateFile, {untrusted.get()});
    writeKey(untrustedKeyFile, untrustedKey.get());
}

}  // namespace TestSupport
