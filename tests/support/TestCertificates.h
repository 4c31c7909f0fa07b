#pragma once
// Certificates made for one test, written as PEM files into a folder: an
// authority, a server certificate it signed for "localhost" and 127.0.0.1,
// and a self-signed certificate for the same names that nobody trusts.
//
//     TestSupport::TempDir temp;
//     TestSupport::TestCertificates certificates(temp.path());
//     server.setExtraCertificateAuthority(certificates.authorityFile);
//     TestSupport::LocalHttpServer https(certificates.trusted());

#include <string>

namespace TestSupport {

struct TestCertificates {
    // A server's certificate (with the chain to send) and its private key.
    struct Identity {
        std::string certificateFile;
        std::string keyFile;
    };

    // Makes the keys and certificates (elliptic-curve keys, valid from an
    // hour ago for a day) and writes them into `folder`.
    explicit TestCertificates(const std::string& folder);

    Identity trusted() const { return {trustedCertificateFile, trustedKeyFile}; }
    Identity untrusted() const { return {untrustedCertificateFile, untrustedKeyFile}; }

    std::string authorityFile;
    std::string trustedCertificateFile;
    std::string trustedKeyFile;
    std::string untrustedCertificateFile;
    std::string untrustedKeyFile;
};

}  // namespace TestSupport
