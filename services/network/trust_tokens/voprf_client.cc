/*
 * Runs the client's half of token issuance and redemption over byte messages, leaving curve
 * arithmetic to the shared P384 instance. A key must be added before a response under it can be
 * finished, since the response names its key by id. BeginIssuance parks nonces and blinds in
 * pending_, and FinishIssuance takes them out before parsing, so one request pairs with at most
 * one answer. Unblinding starts only once VerifyBatchedProof accepts the whole batch.
 * BeginRedemption keeps no state and frames the token it is given.
 */
#include "services/network/trust_tokens/voprf_client.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string_view>

#include "base/check.h"

namespace network::voprf {

namespace {

void Append(Bytes* out, std::span<const uint8_t> bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

void Append(Bytes* out, std::string_view text) {
  out->insert(out->end(), text.begin(), text.end());
}

// Most significant byte first: 300 in 2 bytes gives 0x01 0x2c. High bytes that do not fit are
// dropped silently, so callers bound the value beforehand.
void AppendUint(Bytes* out, uint64_t value, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t ReadUint(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// A reader over a message that hands out fixed-size fields.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::span<const uint8_t>> Take(size_t n) {
    // A short read consumes nothing and leaves the span as it was.
    if (bytes_.size() < n) return std::nullopt;
    std::span<const uint8_t> field = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return field;
  }
  bool empty() const { return bytes_.empty(); }
  size_t remaining() const { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
};

// sum e_i X_i over the points of `points` (wire form).
Point Composite(const P384& g, std::span<const Scalar> weights,
                std::span<const Bytes> points) {
  // Stays null until the first term is moved in, so an empty `points` gives null. `weights` must
  // be at least as long as `points`.
  Point sum;
  for (size_t i = 0; i < points.size(); ++i) {
    Point point = g.Decode(points[i]);
    if (!point) return nullptr;
    Point term = g.Multiply(weights[i].get(), point.get());
    if (!term) return nullptr;
    sum = sum ? g.Add(sum.get(), term.get()) : std::move(term);
    if (!sum) return nullptr;
  }
  return sum;
}

}  // namespace

// Rebuilds both commitments from c and s, hashes them again and compares with c. With k = 3, r = 9
// and c = 2, s = 9 - 6 = 3, and sG + cK = 3G + 6G = 9G = rG.
bool VerifyBatchedProof(const EC_POINT* key, std::span<const Bytes> blinded,
                        std::span<const Bytes> signed_points,
                        std::span<const uint8_t> proof) {
  const P384& g = P384::Get();
  // The 0xffff bound keeps the count and each index within their 2-byte fields, and the exact
  // proof length makes both slices below one scalar long.
  if (blinded.empty() || blinded.size() != signed_points.size() ||
      blinded.size() > 0xffff || proof.size() != kProofBytes) {
    return false;
  }
  std::optional<Bytes> key_bytes = g.Encode(key);
  if (!key_bytes) return false;

  Bytes transcript;
  Append(&transcript, "Seed");
  Append(&transcript, *key_bytes);
  AppendUint(&transcript, blinded.size(), 2);
  for (const Bytes& p : blinded) Append(&transcript, p);
  for (const Bytes& w : signed_points) Append(&transcript, w);
  uint8_t seed[SHA384_DIGEST_LENGTH];
  SHA384(transcript.data(), transcript.size(), seed);

  std::vector<Scalar> weights;
  weights.reserve(blinded.size());
  for (size_t i = 0; i < blinded.size(); ++i) {
    Bytes input;
    Append(&input, "Composite");
    // The seed covers every point, so changing one point changes all the weights and an error in
    // one pair cannot be planned to cancel another.
    Append(&input, seed);
    AppendUint(&input, i, 2);
    weights.push_back(g.HashToScalar(input));
  }
  // Both sums must use the same weights in the same order, or Z = kM would not follow from W_i =
  // kP_i.
  Point m = Composite(g, weights, blinded);
  Point z = Composite(g, weights, signed_points);
  if (!m || !z) return false;

  Scalar c = g.DecodeScalar(proof.first(kScalarBytes));
  Scalar s = g.DecodeScalar(proof.subspan(kScalarBytes));
  if (!c || !s) return false;
  // A = sG + cK and B = sM + cZ are the prover's commitments exactly when
  // Z = kM for the k of K = kG.
  Point a = g.MultiplyAdd(s.get(), nullptr, c.get(), key);
  Point b = g.MultiplyAdd(s.get(), m.get(), c.get(), z.get());
  if (!a || !b) return false;
  // Encode refuses infinity, so a sum or commitment that cancels out fails the proof here.
  std::optional<Bytes> m_bytes = g.Encode(m.get());
  std::optional<Bytes> z_bytes = g.Encode(z.get());
  std::optional<Bytes> a_bytes = g.Encode(a.get());
  std::optional<Bytes> b_bytes = g.Encode(b.get());
  if (!m_bytes || !z_bytes || !a_bytes || !b_bytes) return false;
  Bytes challenge;
  Append(&challenge, "Challenge");
  Append(&challenge, *key_bytes);
  Append(&challenge, *m_bytes);
  Append(&challenge, *z_bytes);
  Append(&challenge, *a_bytes);
  Append(&challenge, *b_bytes);
  Scalar expected = g.HashToScalar(challenge);
  // Both sides are already below the order, so comparing them as plain integers is enough.
  return BN_cmp(expected.get(), c.get()) == 0;
}

Client::Client(size_t max_batch_size)
    : max_batch_size_(std::min(max_batch_size, kMaxBatchSize)) {}

Client::~Client() = default;

// The pointer goes into keys_, so a later AddKey may invalidate it.
const Client::Key* Client::FindKey(uint32_t id) const {
  for (const Key& key : keys_) {
    if (key.id == id) return &key;
  }
  return nullptr;
}

std::optional<size_t> Client::AddKey(std::span<const uint8_t> key) {
  if (key.size() != kKeyBytes || keys_.size() >= kMaxKeys) return std::nullopt;
  const uint32_t id = static_cast<uint32_t>(ReadUint(key.first(kKeyIdBytes)));
  // FindKey stops at the first match, so a second key with the same id could never be reached.
  if (FindKey(id)) return std::nullopt;
  Point public_key = P384::Get().Decode(key.subspan(kKeyIdBytes));
  if (!public_key) return std::nullopt;
  keys_.push_back({id, std::move(public_key)});
  return keys_.size() - 1;
}

std::optional<Bytes> Client::BeginIssuance(size_t count) {
  const P384& g = P384::Get();
  // Cleared ahead of the count check, so even a refused call discards the earlier request's
  // blinds.
  pending_.clear();
  if (count == 0 || count > max_batch_size_) return std::nullopt;
  Bytes request;
  AppendUint(&request, count, 2);
  // Filled aside and moved into pending_ at the end, so a failure midway leaves no partial batch
  // behind.
  std::vector<Pretoken> pretokens;
  for (size_t i = 0; i < count; ++i) {
    Pretoken pretoken;
    pretoken.nonce.resize(kNonceBytes);
    CHECK(RAND_bytes(pretoken.nonce.data(), pretoken.nonce.size()));
    Point t = g.HashToGroup(pretoken.nonce);
    if (!t) return std::nullopt;
    pretoken.blind = g.RandomScalar();
    Point blinded = g.Multiply(pretoken.blind.get(), t.get());
    std::optional<Bytes> encoded = g.Encode(blinded.get());
    if (!encoded) return std::nullopt;
    pretoken.blinded = std::move(*encoded);
    Append(&request, pretoken.blinded);
    pretokens.push_back(std::move(pretoken));
  }
  pending_ = std::move(pretokens);
  return request;
}

std::optional<Client::Issued> Client::FinishIssuance(
    std::span<const uint8_t> response) {
  const P384& g = P384::Get();
  std::vector<Pretoken> pretokens = std::move(pending_);
  pending_.clear();
  Reader reader(response);
  std::optional<std::span<const uint8_t>> count_field = reader.Take(2);
  std::optional<std::span<const uint8_t>> id_field = reader.Take(kKeyIdBytes);
  if (!count_field || !id_field) return std::nullopt;
  const size_t count = ReadUint(*count_field);
  // With count 2, exactly 2 * 97 + 96 = 290 bytes must remain, which is why the later Take results
  // are dereferenced untested. With no request pending, pretokens is empty and any count is
  // refused.
  if (count == 0 || count > pretokens.size() ||
      reader.remaining() != count * kPointBytes + kProofBytes) {
    return std::nullopt;
  }
  const uint32_t id = static_cast<uint32_t>(ReadUint(*id_field));
  const Key* key = FindKey(id);
  if (!key) return std::nullopt;

  std::vector<Bytes> blinded;
  std::vector<Bytes> signed_points;
  for (size_t i = 0; i < count; ++i) {
    std::span<const uint8_t> w = *reader.Take(kPointBytes);
    signed_points.emplace_back(w.begin(), w.end());
    // Pairing is by position: a shorter answer must cover the first `count` points of the request.
    blinded.push_back(pretokens[i].blinded);
  }
  std::span<const uint8_t> proof = *reader.Take(kProofBytes);
  if (!VerifyBatchedProof(key->public_key.get(), blinded, signed_points, proof))
    return std::nullopt;

  Issued issued;
  issued.key_index = static_cast<size_t>(key - keys_.data());
  for (size_t i = 0; i < count; ++i) {
    // r^-1 W = r^-1 k r H(t) = k H(t). In a group of order 7 with r = 3 and k = 2, W is 6H(t),
    // r^-1 is 5, and 30 mod 7 = 2.
    Scalar unblind = g.InvertScalar(pretokens[i].blind.get());
    Point w = g.Decode(signed_points[i]);
    Point n = unblind && w ? g.Multiply(unblind.get(), w.get()) : nullptr;
    // A null n from a failed step above is caught here, as Encode gives nothing for null.
    std::optional<Bytes> n_bytes = g.Encode(n.get());
    if (!n_bytes) return std::nullopt;
    Bytes token;
    AppendUint(&token, id, kKeyIdBytes);
    Append(&token, pretokens[i].nonce);
    Append(&token, *n_bytes);
    issued.tokens.push_back(std::move(token));
  }
  return issued;
}

std::optional<Bytes> Client::BeginRedemption(std::span<const uint8_t> token,
                                             std::span<const uint8_t> data,
                                             uint64_t seconds) {
  // The length test runs first, so the subspan at offset 68 holds exactly the token's 97-byte
  // point.
  if (token.size() != kTokenBytes || data.size() > 0xffff ||
      !P384::Get().Decode(token.subspan(kKeyIdBytes + kNonceBytes))) {
    return std::nullopt;
  }
  Bytes request;
  Append(&request, token);
  AppendUint(&request, data.size(), 2);
  Append(&request, data);
  AppendUint(&request, seconds, 8);
  return request;
}

}  // namespace network::voprf
