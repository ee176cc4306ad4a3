// A test PKI made for each run with openssl: a root CA, an intermediate that signs the client's
// certificate, a server certificate for "localhost" and 127.0.0.1, a server certificate for
// another name, and an unrelated CA.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

#include "host_tools.h"

namespace testpki {

// Root CA, an intermediate that signs the client's certificate, the server's certificate for
// "localhost", and an unrelated CA.
inline constexpr char kMakeCerts[] = R"(set -e
cd "$1"
ext() { printf 'basicConstraints=CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n' > ca.ext; }
ext
for ca in root other; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Test $ca CA" -keyout $ca.key -out $ca.pem 2>/dev/null
done
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Test signing CA" \
  -keyout inter.key -out inter.csr 2>/dev/null
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
  -extfile ca.ext -out inter.pem 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > srv.ext
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout srv.key -out srv.csr 2>/dev/null
openssl x509 -req -in srv.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
  -extfile srv.ext -out srv.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=device" \
  -keyout dev.key -out dev.csr 2>/dev/null
openssl x509 -req -in dev.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 2 \
  -out dev.pem 2>/dev/null
cat dev.pem inter.pem > chain.pem
printf 'subjectAltName=DNS:elsewhere.test\n' > away.ext
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=elsewhere.test" \
  -keyout away.key -out away.csr 2>/dev/null
openssl x509 -req -in away.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
  -extfile away.ext -out away.pem 2>/dev/null
)";

}  // namespace testpki

// Writes into `dir`: root.pem/key, other.pem/key, inter.pem/key, srv.pem/key (localhost),
// away.pem/key (elsewhere.test), dev.pem/key (signed by inter) and chain.pem (dev + inter).
// Returns "" on success, else openssl's output.
inline std::string make_test_pki(const std::string& dir) {
    {
        std::ofstream f(dir + "/make.sh");
        f << testpki::kMakeCerts;
    }
    HostCommand make("sh " + dir + "/make.sh " + dir, dir + "/make.out");
    while (!make.done())
        usleep(10000);
    return make.status() == 0 ? "" : "making the test PKI failed: " + make.output();
}
