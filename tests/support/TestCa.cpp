// Test CA and certificates through the openssl CLI (EC keys: quick to make).
#include "tests/support/TestCa.h"

#include <cstdio>

#include "commonlib/platform/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {
namespace {

// Makes a CA, a server certificate signed by it and an unrelated self-signed one through four
// openssl runs, stopping at the first that fails. The order matters: signing needs the CA pair and
// the request from the two runs before it. Both server certificates take their names from this one
// string, so they differ in who signed them and not in the hosts they cover. The path members are
// set before any file exists, so use them only after Create returns true.
const char* kNames =
    "subjectAltName=DNS:localhost,DNS:*.lmxq.test,DNS:lmxq.test,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,"
    "IP:127.0.0.4,IP:127.0.0.5,IP:127.0.0.6,IP:127.0.0.7,IP:127.0.0.8,IP:127.0.0.9,IP:127.0.0.10,IP:127.0.0.11";

// Needs at least three elements in argv, since the message quotes argv[1] and argv[2] to tell
// which step failed, for example "req -x509", followed by the log.
bool Run(const std::vector<std::string>& argv, const std::string& log, std::string& error) {
  if (RunProgram(argv, log) == 0) return true;
  error = "openssl failed: " + argv[1] + " " + argv[2] + "\n" + ReadFile(log);
  return false;
}

}  // namespace

bool TestCa::Create(const std::string& dir, std::string& error) {
  caCert = dir + "/ca.pem";
  std::string caKey = dir + "/ca.key";
  serverCert = dir + "/server.pem";
  serverKey = dir + "/server.key";
  selfSignedCert = dir + "/selfsigned.pem";
  selfSignedKey = dir + "/selfsigned.key";
  std::string csr = dir + "/server.csr";
  std::string ext = dir + "/server.ext";
  std::string log = dir + "/openssl.log";
  // These extensions reach the signed certificate through -extfile; openssl x509 -req does not
  // copy them from a request by default, and the request here carries no names beyond its subject.
  std::string extText = std::string(kNames) +
                        "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                        "extendedKeyUsage=serverAuth\n";
  FILE* f = fopen(ext.c_str(), "w");
  if (!f) {
    error = "cannot write " + ext;
    return false;
  }
  fputs(extText.c_str(), f);
  fclose(f);

  // -nodes leaves the private keys unencrypted, so neither openssl nor a server loading them asks
  // for a passphrase.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"openssl",
                                 "req",
                                 "-x509",
                                 "-days",
                                 "2",
                                 "-subj",
                                 "/CN=lmxq test CA",
                                 "-keyout",
                                 caKey,
                                 "-out",
                                 caCert,
                                 "-addext",
                                 "basicConstraints=critical,CA:TRUE",
                                 "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"};
  // Position 3 is just after "openssl req -x509", so the key options land before "-days" and no
  // option is parted from its value. The two later inserts rely on the same layout.
  ca.insert(ca.begin() + 3, ecKey.begin(), ecKey.end());
  if (!Run(ca, log, error)) return false;

  std::vector<std::string> req = {"openssl", "req",     "-new", "-subj", "/CN=localhost",
                                  "-keyout", serverKey, "-out", csr};
  req.insert(req.begin() + 3, ecKey.begin(), ecKey.end());
  if (!Run(req, log, error)) return false;
  // -CAcreateserial creates the CA's serial number file when there is none, as in a fresh
  // directory.
  if (!Run({"openssl", "x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", serverCert},
           log, error)) {
    return false;
  }

  // The CA has no part in this certificate, so checking it against caCert fails on trust although
  // the names match.
  std::vector<std::string> self = {"openssl",      "req",           "-x509",   "-days",       "2",
                                   "-subj",        "/CN=localhost", "-keyout", selfSignedKey, "-out",
                                   selfSignedCert, "-addext",       kNames};
  self.insert(self.begin() + 3, ecKey.begin(), ecKey.end());
  return Run(self, log, error);
}

}  // namespace testsupport
