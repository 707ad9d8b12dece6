// A throw-away certificate authority made with the openssl command-line tool at test
// time: a CA certificate, a server certificate signed by it for "localhost",
// "*.lmxq.test" and 127.0.0.1-127.0.0.11, and a self-signed server certificate for
// the same names that no bundle trusts.
#pragma once

#include <string>

namespace testsupport {

struct TestCa {
  std::string caCert;          // PEM: the CA; use it as the ca_bundle
  std::string serverCert;      // PEM: signed by the CA
  std::string serverKey;       // PEM: key of serverCert
  std::string selfSignedCert;  // PEM: self-signed, same names
  std::string selfSignedKey;

  // Writes all files into `dir`. False (and a message in `error`) when openssl fails.
  bool Create(const std::string& dir, std::string& error);
};

}  // namespace testsupport
