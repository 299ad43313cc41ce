#!/usr/bin/env bash
# Makes the test PKI of the development support server with the openssl CLI:
#   make-test-pki.sh DIR CRL_URL
# DIR receives
#   ca.pem ca.key                 the test CA (a new key each time)
#   server.pem server.key         localhost, 127.0.0.1, ::1; serverAuth
#   expired.pem expired.key       the same names, validity ended in 2020
#   revoked.pem revoked.key       the same names, listed in the CRL
#   crl.der crl.pem               the CA's CRL; CRL_URL is the distribution
#                                 point written into every server certificate
#   other-ca.pem other-server.pem other-server.key
#                                 a second CA nobody trusts and a server
#                                 certificate from it
# Each run makes a new CA, so a CRL cached from an earlier run (Windows keeps
# fetched CRLs) never answers for this one.
set -euo pipefail
dir=${1:?usage: make-test-pki.sh DIR CRL_URL}
crl_url=${2:?usage: make-test-pki.sh DIR CRL_URL}
mkdir -p "$dir"
cd "$dir"
rm -rf ca-db
mkdir -p ca-db/new
: > ca-db/index.txt
echo "unique_subject = no" > ca-db/index.txt.attr
openssl rand -hex 16 > ca-db/serial
echo 1000 > ca-db/crlnumber
run_id=$(openssl rand -hex 4)

cat > ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = ca-db
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
default_crl_days = 30
policy = any_name
copy_extensions = none
[ any_name ]
commonName = supplied
[ server_cert ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
crlDistributionPoints = URI:$crl_url
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
[ ca_cert ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF

quiet() { "$@" >/dev/null 2>&1 || { echo "make-test-pki: failed: $*" >&2; "$@" >&2; exit 1; }; }

new_ca() { # name subject
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 \
    -subj "$2" -config ca.cnf -extensions ca_cert -sha256
}

issue() { # name [start end] — signed by the test CA
  local name=$1
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=localhost"
  if [ $# -ge 3 ]; then
    quiet openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -extensions server_cert \
      -startdate "$2" -enddate "$3" -in "$name.csr" -out "$name.pem" -notext
  else
    quiet openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -extensions server_cert \
      -days 30 -in "$name.csr" -out "$name.pem" -notext
  fi
  rm -f "$name.csr"
}

new_ca ca "/CN=VLN Dev Test CA $run_id"
issue server
issue expired 20200101000000Z 20200201000000Z
issue revoked
quiet openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -revoke revoked.pem -crl_reason keyCompromise
quiet openssl ca -gencrl -config ca.cnf -cert ca.pem -keyfile ca.key -out crl.pem
quiet openssl crl -in crl.pem -outform DER -out crl.der

new_ca other-ca "/CN=VLN Untrusted Test CA $run_id"
quiet openssl req -new -newkey rsa:2048 -nodes -keyout other-server.key -out other-server.csr -subj "/CN=localhost"
quiet openssl x509 -req -in other-server.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial \
  -days 30 -sha256 -extfile ca.cnf -extensions server_cert -out other-server.pem
rm -f other-server.csr other-ca.srl
chmod 600 ./*.key
