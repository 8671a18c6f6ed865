#!/usr/bin/env bash
# Makes a throwaway PKI for the HTTPS tests in directory $1:
#   ca.pem                    the CA the client trusts
#   good.pem/.key             127.0.0.1 and localhost, signed by ca
#   wronghost.pem/.key        wrong.example only, signed by ca
#   expired.pem/.key          127.0.0.1 and localhost, signed by ca, expired in 2020
#   other.pem/.key            127.0.0.1 and localhost, signed by a CA the client does not know
# With host names after the directory, also:
#   site.pem/.key             those host names, signed by ca
set -euo pipefail
dir=$1
shift
site_hosts=("$@")
cd "$dir"
mkdir -p db
: > db/index.txt
echo 01 > db/serial

cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
database = db/index.txt
new_certs_dir = db
serial = db/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
# Made as real ones are, which strict verifiers (Python 3.13's ssl) require: the CA's
# constraints and key usage critical, and each server certificate with its own key
# usage, its purpose and both key identifiers.
[ ca_cert ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = $ENV::CERT_NAMES
CNF

ossl() { openssl "$@" 2>/dev/null; }

make_ca() {  # name
  CERT_NAMES= ossl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 \
    -subj "/CN=Corvane test $1" -config ca.cnf -extensions ca_cert
}
make_leaf() {  # name ca subject-alt-names [start end]
  ossl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  local dates=(-days 30)
  [ $# -ge 5 ] && dates=(-startdate "$4" -enddate "$5")
  CERT_NAMES=$3 ossl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" \
    -notext -extensions server "${dates[@]}"
}

local_names=IP:127.0.0.1,DNS:localhost
make_ca ca
make_ca otherca
make_leaf good ca "$local_names"
make_leaf wronghost ca DNS:wrong.example
make_leaf expired ca "$local_names" 20200101000000Z 20200201000000Z
make_leaf other otherca "$local_names"

if [ ${#site_hosts[@]} -gt 0 ]; then
  names=()
  for host in "${site_hosts[@]}"; do names+=("DNS:$host"); done
  make_leaf site ca "$(IFS=,; echo "${names[*]}")"
fi
