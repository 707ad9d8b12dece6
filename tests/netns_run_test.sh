#!/bin/sh
# netns-run must never run its command without a private network namespace: with each
# way isolation can be missing it refuses, says what is missing and runs nothing.
#   netns_run_test.sh SOURCE_DIR
set -eu
netns_run=$1/scripts/netns-run
work=$(mktemp -d /tmp/lmxq-netns-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
# case name | commands faked into PATH ("refusing" ones exit 1) | words the message must hold
check() {
  name=$1 fakes=$2 expected=$3
  bin="$work/$name/bin"
  mkdir -p "$bin"
  ln -s "$(command -v bash)" "$bin/bash"
  ln -s "$(command -v id)" "$bin/id"
  for fake in $fakes; do printf '#!/bin/sh\nexit 1\n' > "$bin/$fake"; chmod +x "$bin/$fake"; done
  marker="$work/$name/ran"
  if env -u LMXQ_IN_NETNS PATH="$bin" "$bin/bash" "$netns_run" /usr/bin/touch "$marker" 2> "$work/$name/err"; then
    echo "$name: netns-run succeeded"; status=1
  fi
  [ ! -e "$marker" ] || { echo "$name: the command ran without isolation"; status=1; }
  grep -q "cannot isolate the network" "$work/$name/err" || { echo "$name: no refusal: $(cat "$work/$name/err")"; status=1; }
  grep -q "$expected" "$work/$name/err" || { echo "$name: does not name '$expected': $(cat "$work/$name/err")"; status=1; }
}
check no-unshare "ip" "unshare (util-linux) is not installed"
check no-ip "unshare" "ip (iproute2) is not installed"
check refused "unshare ip" "new network namespaces are refused"
exit $status
