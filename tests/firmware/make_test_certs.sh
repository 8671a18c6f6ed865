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
[ local ]
subjectAltName = IP:127.0.0.1,DNS:localhost
basicConstraints = CA:FALSE
[ wrong ]
subjectAltName = DNS:wrong.example
basicConstraints = CA:FALSE
CNF

ossl() { openssl "$@" 2>/dev/null; }

make_ca() {  # name
  ossl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 -subj "/CN=Corvane test $1"
}
make_leaf() {  # name ca extensions [start end]
  ossl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  local dates=(-days 30)
  [ $# -ge 5 ] && dates=(-startdate "$4" -enddate "$5")
  ossl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" -notext \
    -extensions "$3" "${dates[@]}"
}

make_ca ca
make_ca otherca
make_leaf good ca local
make_leaf wronghost ca wrong
make_leaf expired ca local 20200101000000Z 20200201000000Z
make_leaf other otherca local

if [ ${#site_hosts[@]} -gt 0 ]; then
  names=()
  for host in "${site_hosts[@]}"; do names+=("DNS:$host"); done
  (IFS=,; printf '[ site ]\nsubjectAltName = %s\nbasicConstraints = CA:FALSE\n' "${names[*]}") >> ca.cnf
  make_leaf site ca site
fi
