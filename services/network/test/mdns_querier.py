# The peer of the mDNS responder's namespace test: on real multicast inside
# the test's network namespace (the group on 192.0.2.1), python3-dnslib
# reads the responder's announcements, asks for the announced name, reads
# the answer and sends a conflicting answer. Each step that succeeds adds a
# line to the file named by the first argument; the first line, "ready",
# says the socket has joined the group.
import select
import socket
import sys
import time

import dnslib

GROUP = ('224.0.0.251', 5353)
ADDRESS = '192.0.2.9'
CACHE_FLUSH_IN = 0x8001

out = open(sys.argv[1], 'w', buffering=1)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
sock.bind(('', 5353))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                socket.inet_aton(GROUP[0]) + socket.inet_aton('192.0.2.1'))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                socket.inet_aton('192.0.2.1'))
print('ready', file=out)
deadline = time.monotonic() + 20


def next_answer(name=None):
    """The next response holding an A record of ADDRESS (for `name`)."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            sys.exit(1)
        data, _ = sock.recvfrom(9000)
        try:
            message = dnslib.DNSRecord.parse(data)
        except dnslib.DNSError:
            continue
        if not message.header.qr:
            continue  # a query, ours among them
        for record in message.rr:
            if (record.rtype == dnslib.QTYPE.A and str(record.rdata) == ADDRESS
                    and (name is None or str(record.rname) == name)):
                return message, record


message, record = next_answer()
name = str(record.rname)
if not message.header.aa or record.rclass != CACHE_FLUSH_IN:
    sys.exit(2)
print('announced %s %d' % (name.rstrip('.'), record.ttl), file=out)
next_answer(name)
print('announced again', file=out)

query = dnslib.DNSRecord(dnslib.DNSHeader(id=0, qr=0, rd=0),
                         q=dnslib.DNSQuestion(name, dnslib.QTYPE.A))
sock.sendto(query.pack(), GROUP)
message, record = next_answer(name)
print('answered %d' % record.ttl, file=out)

forged = dnslib.DNSRecord(dnslib.DNSHeader(id=0, qr=1, aa=1, rd=0))
forged.add_answer(dnslib.RR(name, dnslib.QTYPE.A, rclass=CACHE_FLUSH_IN,
                            ttl=120, rdata=dnslib.A('192.0.2.66')))
sock.sendto(forged.pack(), GROUP)
print('forged', file=out)
