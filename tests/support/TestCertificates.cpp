/*
 * Makes four throw-away certificate and key pairs with the openssl command line, all as one shell
 * command chained with &&, so the first failing step stops the rest and Make returns false. Each
 * pair uses a P-256 key with no passphrase and is valid for two days. The authority comes first
 * because server and other are signed with its key; self is signed by itself.
 */
#include "tests/support/TestCertificates.h"

#include "tests/support/TestSupport.h"

namespace testsupport {

bool TestCertificates::Make(const std::string& dir) {
  mDir = dir;
  const std::string req =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ";
  const std::string leaf = " -addext basicConstraints=critical,CA:FALSE -addext subjectAltName=";
  // Each path is shell-quoted, so a folder with spaces or quotes survives the shell.
  auto q = [&](const char* name) { return ShellQuote(dir + "/" + name); };
  std::string commands =
      req + "-keyout " + q("ca.key") + " -out " + q("ca.pem") + " -subj '/CN=Sendrift Test CA'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
      " && " + req + "-keyout " + q("server.key") + " -out " + q("server.pem") +
      " -subj /CN=127.0.0.1 -CA " + q("ca.pem") + " -CAkey " + q("ca.key") + leaf +
      "IP:127.0.0.1,DNS:localhost" + " && " + req + "-keyout " + q("other.key") + " -out " +
      q("other.pem") + " -subj /CN=other -CA " + q("ca.pem") + " -CAkey " + q("ca.key") + leaf +
      "DNS:other.example" + " && " + req + "-keyout " + q("self.key") + " -out " + q("self.pem") +
      " -subj /CN=127.0.0.1" + leaf + "IP:127.0.0.1";
  // The parentheses make the redirect cover the whole chain, so openssl's messages are discarded
  // and a failure gives no reason.
  return Run("(" + commands + ") >/dev/null 2>&1") == 0;
}

}  // namespace testsupport
