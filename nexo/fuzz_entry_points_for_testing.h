#ifndef NEXO_FUZZ_ENTRY_POINTS_FOR_TESTING_H_
#define NEXO_FUZZ_ENTRY_POINTS_FOR_TESTING_H_

#include <cstddef>
#include <cstdint>

namespace nexo::test {

// Input byte 0 picks the receiving side (bit 0: the broker) and how many
// stray driver handles come along (bits 1-2); the rest is one raw node
// message delivered to a freshly connected pair of nodes, whose replies are
// delivered too. Nothing a peer sends may crash or leak.
void FuzzAcceptRawMessage(const uint8_t* data, size_t size);

// A sequence of node messages over the routes of a freshly connected pair
// of nodes, each built from the input: parcel deliveries (sublink,
// sequence number, subparcel index and count at their edges, a fragment
// descriptor, inline bytes, attached-object types, route records and
// driver objects), their separate objects, route closures, losses and
// flushes, to either side, interleaved with puts and gets on the portals.
// Whatever a peer sends, nothing may crash or leak.
void FuzzParcelDeliveries(const uint8_t* data, size_t size);

// Each pair of bytes is one operation on a parcel queue (push at an offset
// from its base, pop, set a final length, force-terminate), checked
// against a plain model of the same sequence.
void FuzzParcelQueue(const uint8_t* data, size_t size);

// A broker and two normal nodes whose route ends move between them inside
// parcels, are merged and closed, with puts, gets and the nodes' messages
// delivered in an order the input chooses, and links that may fail, so
// that proxies and bridges form and are bypassed with parcels in flight.
// Every get is checked against a model of the routes: each end's parcels
// arrive once and in order, none lost unless an end closed or a link
// failed, and no node refuses what another sent.
void FuzzPortalRoutes(const uint8_t* data, size_t size);

}  // namespace nexo::test

#endif  // NEXO_FUZZ_ENTRY_POINTS_FOR_TESTING_H_
