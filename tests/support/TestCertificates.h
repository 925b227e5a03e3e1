#ifndef SENDRIFT_TESTS_SUPPORT_TESTCERTIFICATES_H
#define SENDRIFT_TESTS_SUPPORT_TESTCERTIFICATES_H

#include <string>

namespace testsupport {

// Throw-away certificates made with the openssl command in a folder of the test's:
//   ca.pem               a test authority (what SSL_CERT_FILE names to trust it)
//   server.pem/.key      signed by it, for 127.0.0.1 and localhost
//   other.pem/.key       signed by it, for other.example only (a wrong host name)
//   self.pem/.key        self-signed, for 127.0.0.1 (an untrusted certificate)
class TestCertificates {
 public:
  // False when the openssl command is missing or fails.
  bool Make(const std::string& dir);
  std::string File(const std::string& name) const { return mDir + "/" + name; }
  // The reference service's switches to serve `name` (server, other or self).
  std::string Cert(const std::string& name) const { return File(name + ".pem"); }
  std::string Key(const std::string& name) const { return File(name + ".key"); }

 private:
  std::string mDir;
};

}  // namespace testsupport

#endif
