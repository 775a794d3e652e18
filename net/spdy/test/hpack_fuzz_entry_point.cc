/*
 * Turns the input into a series of table size settings and header blocks and applies each to two
 * decoders that live for the whole run, so that dynamic table state carries over from block to
 * block. After each block the verdicts are compared first, then the headers, then the tables. Any
 * difference prints both sides and aborts, while a block both refuse ends the run quietly.
 */
#include "net/spdy/test/hpack_fuzz_entry_point.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/test/fuzz_input.h"
#include "net/spdy/hpack_decoder.h"

namespace net::test {
namespace {

using base::test::FuzzInput;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Table size settings worth trying: the edges of the 32-bit setting, the
// entry overhead around one entry and the protocol's default.
constexpr uint32_t kSettings[] = {0,    1,     31,    32,         33,
                                  64,   100,   4095,  4096,       4097,
                                  16384, 65536, 1u << 20, 0x7fffffff, 0xffffffff};

// Aborting makes a mismatch look like a crash, which is how a fuzzer notices it and keeps the
// input.
[[noreturn]] void Diverged(const char* what, const std::string& detail) {
  fprintf(stderr, "HPACK divergence from the peer decoder: %s: %s\n", what,
          detail.c_str());
  abort();
}

class Collector : public HpackHeaderHandler {
 public:
  void OnHeader(std::string_view name, std::string_view value) override {
    // Copied into strings because the list is compared only after the whole block has been
    // decoded.
    headers.emplace_back(std::string(name), std::string(value));
  }
  HeaderList headers;
};

// The peer: nghttp2's inflater, fed the same fragments.
class PeerDecoder {
 public:
  PeerDecoder() {
    // A failure here, or in ApplySetting(), aborts without a message: it is trouble in the harness
    // and not a divergence.
    if (nghttp2_hd_inflate_new(&inflater_) != 0) abort();
  }
  ~PeerDecoder() { nghttp2_hd_inflate_del(inflater_); }
  // A copy would free the same inflater twice.
  PeerDecoder(const PeerDecoder&) = delete;
  PeerDecoder& operator=(const PeerDecoder&) = delete;

  void ApplySetting(uint32_t size) {
    if (nghttp2_hd_inflate_change_table_size(inflater_, size) != 0) abort();
  }
  // False once the block is refused.
  bool Fragment(std::string_view in, bool final, HeaderList* out) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(in.data());
    size_t left = in.size();
    // One call yields at most one header, so the loop advances by the bytes used until the
    // fragment is finished.
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      const ssize_t used =
          nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, data, left, final);
      if (used < 0) return false;
      data += used;
      left -= static_cast<size_t>(used);
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        // The name and value point into memory the inflater manages, so they are copied before the
        // next call.
        out->emplace_back(
            std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
            std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        // Readies the inflater for the next block; without it the following block could not be
        // started.
        nghttp2_hd_inflate_end_headers(inflater_);
        return true;
      }
      // Having no input left is not enough to stop: after an emitted header another call is
      // needed, which on the last fragment is the one that reports FINAL.
      if (!(flags & NGHTTP2_HD_INFLATE_EMIT) && left == 0) return true;
    }
  }
  HeaderList DynamicEntries() const {
    HeaderList entries;
    const size_t count = nghttp2_hd_inflate_get_num_table_entries(inflater_);
    // HPACK's static table fills indices 1 to 61, and the entry count includes it. A count of 63
    // therefore means two dynamic entries, 62 and 63, and a count of 61 means none.
    for (size_t index = 62; index <= count; ++index) {
      const nghttp2_nv* nv = nghttp2_hd_inflate_get_table_entry(inflater_,
                                                                index);
      entries.emplace_back(
          std::string(reinterpret_cast<const char*>(nv->name), nv->namelen),
          std::string(reinterpret_cast<const char*>(nv->value), nv->valuelen));
    }
    return entries;
  }
  size_t DynamicSize() const {
    return nghttp2_hd_inflate_get_dynamic_table_size(inflater_);
  }

 private:
  nghttp2_hd_inflater* inflater_ = nullptr;
};

std::string Describe(const HeaderList& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    out += "[" + name + ": " + value + "]";
  }
  return out;
}

// Splits `block` at up to three points the input chooses, empty pieces
// included.
std::vector<std::string_view> Fragments(std::string_view block,
                                        FuzzInput& in) {
  // The two fixed ends guarantee at least one piece, even for an empty block. With 10 bytes and
  // extra cuts 4 and 4, the sorted list 0, 4, 4, 10 gives pieces of 4, 0 and 6 bytes.
  std::vector<size_t> cuts = {0, block.size()};
  const int extra = in.Byte() % 4;
  for (int i = 0; i < extra; ++i) cuts.push_back(in.UpTo(block.size()));
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> pieces;
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    pieces.push_back(block.substr(cuts[i], cuts[i + 1] - cuts[i]));
  return pieces;
}

// One block through both decoders; false when both refused it (the
// connection would end there).
bool DecodeBlock(HpackDecoder& ours, PeerDecoder& peer, FuzzInput& in) {
  const std::string_view block = in.Bytes(in.UpTo(in.remaining()));
  const std::vector<std::string_view> pieces = Fragments(block, in);
  Collector collector;
  ours.StartBlock(&collector);
  // Once a fragment is refused, the short-circuit keeps later ones and EndBlock() from being
  // called.
  bool ours_ok = true;
  for (std::string_view piece : pieces)
    ours_ok = ours_ok && ours.HandleFragment(piece);
  ours_ok = ours_ok && ours.EndBlock();

  HeaderList peer_headers;
  bool peer_ok = true;
  // Only the last piece is marked final, which is where the peer can refuse a truncated block, as
  // EndBlock() does for ours.
  for (size_t i = 0; peer_ok && i < pieces.size(); ++i)
    peer_ok = peer.Fragment(pieces[i], i + 1 == pieces.size(), &peer_headers);

  if (ours_ok != peer_ok) {
    Diverged(ours_ok ? "we accept a block the peer refuses"
                     : "we refuse a block the peer accepts",
             "ours " + Describe(collector.headers) + " peer " +
                 Describe(peer_headers));
  }
  // Headers and tables are compared only for accepted blocks; after a shared refusal the two may
  // have stopped at different points.
  if (!ours_ok) return false;
  if (collector.headers != peer_headers) {
    Diverged("header lists differ", "ours " + Describe(collector.headers) +
                                        " peer " + Describe(peer_headers));
  }
  HeaderList our_entries(ours.table().dynamic_entries().begin(),
                         ours.table().dynamic_entries().end());
  // Both lists are compared in order, newest entry first on the peer's side, and the sizes
  // separately.
  if (our_entries != peer.DynamicEntries() ||
      ours.table().size() != peer.DynamicSize()) {
    Diverged("dynamic tables differ", "ours " + Describe(our_entries) +
                                          " peer " +
                                          Describe(peer.DynamicEntries()));
  }
  return true;
}

}  // namespace

void FuzzHpackDecoder(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  HpackDecoder ours;
  PeerDecoder peer;
  while (!in.empty()) {
    // Every fourth value selects a setting, so 4 changes the table size while 5, 6 and 7 decode a
    // block.
    const uint8_t op = in.Byte();
    if (op % 4 == 0) {
      // A SETTINGS frame this side sent and the peer acknowledged.
      const uint8_t pick = in.Byte();
      // Picks 0 to 14 index the table, so 8 gives 4096; larger picks read a 16-bit size from the
      // input.
      const uint32_t setting =
          pick < std::size(kSettings) ? kSettings[pick] : in.U16();
      ours.ApplyHeaderTableSizeSetting(setting);
      peer.ApplySetting(setting);
      continue;
    }
    if (!DecodeBlock(ours, peer, in)) return;
  }
}

}  // namespace net::test
