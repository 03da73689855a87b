#!/usr/bin/env bash
# Remakes the captures the capture seeds come from (fuzz/README.md), as
# root, after `scripts/build plain`:
#
#   fuzz/corpus/captures/capture.sh [BUILD_DIR]      # default: build
#   python3 fuzz/corpus/seeds_from_captures.py
#
# Each capture is the station's own record (PC_PCAP) of one end-to-end
# test against real peers: Linux's ICMP, UDP and TCP, dnsmasq's DHCP and
# DNS, tftpd-hpa, libslirp's DHCP and TFTP. The tests that move a megabyte
# keep their first and last frames only. One run is not a test: the
# station takes a lease from dnsmasq, which is then restarted with other
# addresses and so refuses the renewal (DHCPNAK).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
bin=$(cd "${1:-$top/build}" && pwd)/bin
[ "$(id -u)" -eq 0 ] || { echo "capture.sh: needs root (network namespaces, TAP devices)" >&2; exit 2; }
work=$(mktemp -d /tmp/fuzz_captures_XXXXXX)
started=() space=""
# Stops what this script started, by its ids, and removes its namespace.
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  started=()
  [ -z "$space" ] || ip netns del "$space" 2>/dev/null || true
  space=""
}
trap 'cleanup; rm -rf "$work"' EXIT

# NAME PROGRAM FILTER [FIRST LAST]: runs one test of PROGRAM with the
# capture on and keeps it as NAME.pcap (its first FIRST and last LAST
# frames when given).
capture_test() {
  local name=$1 program=$2 filter=$3
  shift 3
  if ! PC_PCAP="$work/$name.pcap" "$bin/$program" --gtest_filter="$filter" >"$work/$name.log" 2>&1 ||
     ! grep -q '^\[  PASSED  \] 1 test' "$work/$name.log"; then
    echo "$name: $program $filter did not pass" >&2
    cat "$work/$name.log" >&2
    return 1
  fi
  python3 "$here/../trim_capture.py" "$work/$name.pcap" "$here/$name.pcap" "$@"
  echo "$name.pcap: $(stat -c %s "$here/$name.pcap") bytes"
}

# Waits up to 10 s for TEXT in FILE.
wait_for_text() {
  for _ in $(seq 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "capture.sh: no \"$2\" in $1" >&2
  return 1
}

# The refused renewal: TFTPXFER, without a configuration file, takes a
# lease of 4 s from dnsmasq and fetches a file slowly enough to renew it;
# dnsmasq comes back serving other addresses.
capture_refused_renewal() {
  local tap=fzcap$$ dir=$work/nak
  space=fuzz_capture_$$
  mkdir -p "$dir/root" "$dir/drive"
  head -c 60000 /dev/zero >"$dir/root/BIG.BIN"
  ip netns add "$space"
  local in=(ip netns exec "$space")
  "${in[@]}" ip link set lo up
  "${in[@]}" ip tuntap add dev "$tap" mode tap
  "${in[@]}" ip addr add 10.199.13.1/24 dev "$tap"
  "${in[@]}" ip link set "$tap" up
  "${in[@]}" in.tftpd -L -a 10.199.13.1:69 -c -p -u root -s "$dir/root" >"$dir/tftpd.out" 2>&1 &
  started+=($!)
  local dnsmasq=(dnsmasq --no-daemon --conf-file=/dev/null --user=root --bind-interfaces --interface="$tap"
                 --except-interface=lo --no-resolv --no-hosts --dhcp-authoritative --no-ping --port=0
                 --dhcp-option=option:T1,2 --dhcp-option=option:T2,4 --dhcp-leasefile="$dir/leases"
                 --pid-file= --log-dhcp)
  "${in[@]}" "${dnsmasq[@]}" --dhcp-range=10.199.13.50,10.199.13.60,255.255.255.0,2m \
    --log-facility="$dir/first.log" >"$dir/first.out" 2>&1 &
  local first=$!
  started+=($first)
  wait_for_text "$dir/first.log" "DHCP, IP range"
  (cd "$dir/drive" && exec env PC_PCAP="$work/dhcp_dnsmasq_nak.pcap" PC_NET="tap:$tap" PC_DRIVE_C="$dir/drive" \
     PC_DISPLAY=headless PC_COM1=none PC_COM2=none PC_COM3=none \
     "${in[@]}" "$bin/tftpxfer" GET 10.199.13.1 BIG.BIN >"$dir/console.txt" 2>&1 </dev/null) &
  started+=($!)
  wait_for_text "$dir/first.log" "DHCPACK"
  kill "$first"
  wait "$first" 2>/dev/null || true
  rm -f "$dir/leases"
  "${in[@]}" "${dnsmasq[@]}" --dhcp-range=10.199.13.100,10.199.13.110,255.255.255.0,2m \
    --log-facility="$dir/second.log" >"$dir/second.out" 2>&1 &
  started+=($!)
  wait_for_text "$dir/second.log" "DHCPNAK"
  sleep 3  # the renewals that follow, until the lease runs out
  cleanup
  python3 "$here/../trim_capture.py" "$work/dhcp_dnsmasq_nak.pcap" "$here/dhcp_dnsmasq_nak.pcap" 10 2 67 68
  echo "dhcp_dnsmasq_nak.pcap: $(stat -c %s "$here/dhcp_dnsmasq_nak.pcap") bytes"
}

rm -f "$here"/*.pcap
# ARP, ICMP and UDP with Linux.
capture_test ip_ping interop_ip_station_test '*.LinuxPingsTheStationAndIsAnswered'
capture_test ip_ping_fragmented interop_ip_station_test '*.AnEchoThatArrivesFragmentedIsReassembledAndAnsweredInOneFrame'
capture_test ip_station_pings interop_ip_station_test '*.TheStationPingsLinuxAndRecordsTheRoundTrip'
capture_test ip_udp interop_ip_station_test '*.UdpDatagramsGoBothWaysIncludingFragmentedOnes'
capture_test ip_udp_refused interop_ip_station_test '*.AStationSocketSendsToALinuxListener'
capture_test ip_udp_closed_port interop_ip_station_test '*.ADatagramToAClosedPortIsRefusedOnLinux'
# TCP with Linux: handshakes, data, FIN and RST, window updates.
capture_test tcp_reset interop_tcp_station_test '*.ALinuxResetEndsTheConnectionAndTheServiceListensAgain'
capture_test tcp_echo interop_tcp_station_test '*.AMegabyteSentToTheEchoComesBackIdenticalAndLinuxCloses' 60 16
capture_test tcp_source interop_tcp_station_test '*.TheStationSendsAMegabyteAndClosesFirst' 60 16
capture_test tcp_client interop_tcp_station_test '*.TheStationConnectsOutToALinuxEchoListener' 40 16
# DHCP and DNS from dnsmasq and libslirp.
capture_test dhcp_dnsmasq interop_config_startup_test '*.WithoutAFileTheStationTakesItsSettingsFromDnsmasqAndResolvesItsName'
capture_test dhcp_dnsmasq_renewal interop_config_startup_test '*.AShortLeaseIsRenewedAndTheAddressKept'
capture_test dhcp_slirp interop_config_startup_test '*.LibslirpGivesTheStationItsAddressRouterAndNameServer'
capture_refused_renewal
# TFTP from tftpd-hpa (with names from dnsmasq) and from libslirp.
capture_test tftp_hpa_by_name interop_tftp_program_interop_test '*.GetsAFileFromAServerFoundByName'
capture_test tftp_hpa_alias interop_tftp_program_interop_test '*.GetsAFileFromAServerFoundThroughAnAlias'
capture_test tftp_hpa_unresolvable interop_tftp_program_interop_test '*.AnUnresolvableHostSaysSoWithStatus3'
capture_test tftp_hpa_missing interop_tftp_program_interop_test '*.AMissingRemoteFileSaysFailedWithStatus2'
capture_test tftp_slirp_get interop_tftp_slirp_test 'Sizes/SlirpTftpSizes.GetArrivesByteForByte/4'
capture_test tftp_slirp_missing interop_tftp_slirp_test '*.AMissingRemoteFileFailsTheDownload'
echo "total: $(cat "$here"/*.pcap | wc -c) bytes"
