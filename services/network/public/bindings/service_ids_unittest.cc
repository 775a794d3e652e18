// The message ids that the network service's validation tables give the
// socket and small-service interfaces: they are wire format.

#include "gtest/gtest.h"
#include "services/network/public/bindings/connection_change_observer_client.lumom.h"
#include "services/network/public/bindings/first_party_sets.lumom.h"
#include "services/network/public/bindings/proxy_lookup_client.lumom.h"
#include "services/network/public/bindings/proxy_resolving_socket.lumom.h"
#include "services/network/public/bindings/proxy_resolving_socket_factory.lumom.h"
#include "services/network/public/bindings/restricted_udp_socket.lumom.h"
#include "services/network/public/bindings/small_services.lumom.h"
#include "services/network/public/bindings/socket_observer.lumom.h"
#include "services/network/public/bindings/tcp_bound_socket.lumom.h"
#include "services/network/public/bindings/tcp_connected_socket.lumom.h"
#include "services/network/public/bindings/tcp_server_socket.lumom.h"
#include "services/network/public/bindings/udp_socket.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/public/bindings/web_transport.lumom.h"

namespace network::lumom {
namespace {

// Compares the ids compiled into the bindings with numbers written out by hand. A sender puts the
// id in the message header and the receiver picks the method by it, so both ends must agree on the
// number. An id counts only within its interface: SendTo is 0x1245FFF6 for RestrictedUDPSocket and
// 0x5F6E94D8 for UDPSocket, and the two must not be exchanged. Renaming or reordering methods is
// harmless to peers as long as these numbers stay; a changed number makes the two ends disagree
// about the message.
TEST(ServiceIdsTest, IdsAreTheValidationTablesOnes) {
  const struct {
    // Interface and, in most rows, the method's position counted from 0: SendTo is the fifth
    // method of RestrictedUDPSocket, hence 4. Positions may have gaps, since not every method is
    // listed. The text is used only in the failure output.
    const char* name;
    // Taken from the interface's own constant, the same one that callers use when they build a
    // message, as the RestrictedUDPSocket tests do with kSendToName.
    uint32_t id;
    // A literal on purpose of the comparison: if it were derived from the constant beside it, the
    // check would hold for any number. When a row fails, copying the new id here would silence the
    // test while peers built with the old id still send the old number.
    uint32_t want;
  } ids[] = {
      {"ConnectionChangeObserverClient 0",
       ConnectionChangeObserverClient::kReportFlagName, 0x6951F272},
      {"ConnectionChangeObserverClient 1",
       ConnectionChangeObserverClient::kReportEventName, 0x2344BA63},
      {"ConnectionChangeObserverClient 2",
       ConnectionChangeObserverClient::kReportChangeName, 0x3C4DF232},
      {"FirstPartySetsAccessDelegate 0",
       FirstPartySetsAccessDelegate::kDeliverSetsDataName, 0x22A3A554},
      {"MdnsResponder 0", MdnsResponder::kCreateNameForAddressName,
       0x5F43F165},
      {"MdnsResponder 1", MdnsResponder::kRemoveNameForAddressName,
       0x7B533E1B},
      {"NetLogExporter 0", NetLogExporter::kStartName, 0x7BC48F7E},
      {"NetLogExporter 1", NetLogExporter::kStopName, 0x6130A1F0},
      {"ProxyResolvingSocket 0", ProxyResolvingSocket::kUpgradeToTLSName,
       0x541DDC7C},
      {"ProxyResolvingSocketFactory 0",
       ProxyResolvingSocketFactory::kCreateProxyResolvingSocketName,
       0x11F4C6DA},
      {"RestrictedUDPSocket 0", RestrictedUDPSocket::kJoinGroupName,
       0x74DFAABA},
      {"RestrictedUDPSocket 1", RestrictedUDPSocket::kLeaveGroupName,
       0x2F155E3F},
      {"RestrictedUDPSocket 4", RestrictedUDPSocket::kSendToName, 0x1245FFF6},
      {"TCPBoundSocket 0", TCPBoundSocket::kListenName, 0x7E5C3721},
      {"TCPBoundSocket 1", TCPBoundSocket::kConnectName, 0x32D6600A},
      {"SocketObserver 0", SocketObserver::kOnReadErrorName, 0x1CFC80D0},
      {"SocketObserver 1", SocketObserver::kOnWriteErrorName, 0x191AF015},
      {"ProxyLookupClient 0", ProxyLookupClient::kOnProxyLookupCompleteName,
       0x23B0E767},
      {"TCPConnectedSocket 0", TCPConnectedSocket::kUpgradeToTLSName,
       0x3D73E894},
      {"TCPServerSocket 0", TCPServerSocket::kAcceptName, 0x7A83971A},
      {"TrustedHeaderClient 0", TrustedHeaderClient::kOnRequestHeadersName,
       0x55A89639},
      {"TrustedHeaderClient 1", TrustedHeaderClient::kOnHeadersReceivedName,
       0x7C429CCA},
      {"UDPSocket 0", UDPSocket::kBindName, 0x4C50FCFB},
      {"UDPSocket 1", UDPSocket::kConnectName, 0x71E1E5FE},
      {"UDPSocket 5", UDPSocket::kJoinGroupName, 0x0B58F6F8},
      {"UDPSocket 6", UDPSocket::kLeaveGroupName, 0x5BD99CC2},
      {"UDPSocket 9", UDPSocket::kSendToName, 0x5F6E94D8},
      {"UDPSocket 10", UDPSocket::kSendName, 0x6AE4187D},
      {"URLLoaderFactory 0", URLLoaderFactory::kCreateLoaderAndStartName,
       0x082E03E7},
      {"WebTransport 0", WebTransport::kTransmitDatagramName, 0x43982D01},
      {"WebTransport 1", WebTransport::kOpenStreamName, 0x739769E6},
      {"WebTransport 2", WebTransport::kTakeBidirectionalStreamName,
       0x772039D5},
      {"WebTransport 3", WebTransport::kTakeUnidirectionalStreamName,
       0x41EDED3E},
      {"WebTransport 4", WebTransport::kFinishStreamName, 0x2000763F},
      {"WebTransport 5", WebTransport::kResetStreamName, 0x3143C966},
      {"WebTransport 6", WebTransport::kStopStreamReadingName, 0x49516C34},
      {"WebTransport 7", WebTransport::kSetDatagramLifetimeName, 0x2F93859E},
      {"WebTransport 8", WebTransport::kQueryStatsName, 0x59679656},
      {"WebTransport 9", WebTransport::kCloseSessionName, 0x05930839},
      {"WebTransportClient datagram", WebTransportClient::kDatagramArrivedName,
       0x25CCE75E},
      {"WebTransportHandshakeClient address",
       WebTransportHandshakeClient::kConnectingToName, 0x788361A7},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all the ids that differ. The
  // name is needed in the output because all rows share this line and the numbers are printed in
  // decimal, not in the hex used above.
  for (const auto& i : ids) EXPECT_EQ(i.id, i.want) << i.name;
}

}  // namespace
}  // namespace network::lumom
