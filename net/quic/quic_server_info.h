// QuicServerInfo: what a client learned from one QUIC server's crypto
// handshake (server config, source-address token, certificate chain and
// its signed timestamps, the client-hello hash and the config signature),
// kept so that a later connection can start from it.
// PropertiesQuicServerInfo keeps it inside the HTTP server properties,
// which persist it with the rest of what they know of each server.

#ifndef NET_QUIC_QUIC_SERVER_INFO_H_
#define NET_QUIC_QUIC_SERVER_INFO_H_

#include <string>
#include <vector>

#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/quic/quic_server_id.h"

namespace net {

class HttpServerProperties;

// The library's cached state of one server after a valid proof. Only QUIC
// crypto (pre-IETF versions) produces it: the ngtcp2 backend never reports
// one.
struct QuicCryptoCachedState {
  std::string server_config;
  std::string source_address_token;
  std::string cert_sct;
  std::string chlo_hash;
  std::string server_config_sig;
  // Leaf first.
  std::vector<std::string> certs;
};

class QuicServerInfo {
 public:
  struct State {
    State();
    State(const State&);
    State& operator=(const State&);
    ~State();
    void Clear();
    bool IsEmpty() const;
    friend bool operator==(const State&, const State&) = default;

    std::string server_config;
    std::string source_address_token;
    std::string cert_sct;
    std::string chlo_hash;
    std::vector<std::string> certs;
    std::string server_config_sig;
  };

  explicit QuicServerInfo(const QuicServerId& server_id);
  QuicServerInfo(const QuicServerInfo&) = delete;
  QuicServerInfo& operator=(const QuicServerInfo&) = delete;
  virtual ~QuicServerInfo();

  // Fills the state from storage; false (state empty) when nothing usable
  // is stored.
  [[nodiscard]] virtual bool Load() = 0;
  // Writes the state to storage; the state is empty afterwards.
  virtual void Persist() = 0;

  // Clears the state and decodes `data` into it; false, with the state
  // cleared, when `data` is not a serialised state.
  [[nodiscard]] bool Parse(const std::string& data);
  // The serialised state (the empty string when it cannot be encoded);
  // the state is cleared.
  std::string Serialize();

  const QuicServerId& server_id() const { return server_id_; }
  const State& state() const { return state_; }
  State* mutable_state() { return &state_; }

 private:
  [[nodiscard]] bool ParseInner(const std::string& data);
  std::string SerializeInner() const;

  const QuicServerId server_id_;
  State state_;
};

// Failure reasons of a load ("Net.QuicDiskCache.FailureReason.
// PropertiesBasedCache"); only these three are recorded here.
enum class QuicServerInfoFailureReason : int32_t {
  kNoData = 4,
  kParseFailure = 5,
  kParseDataDecodeFailure = 11,
  kMaxValue = 11,
};

class PropertiesQuicServerInfo : public QuicServerInfo {
 public:
  // `http_server_properties` outlives this object.
  PropertiesQuicServerInfo(const QuicServerId& server_id,
                           PrivacyMode privacy_mode,
                           const NetworkAnonymizationKey& key,
                           HttpServerProperties* http_server_properties);
  ~PropertiesQuicServerInfo() override;

  [[nodiscard]] bool Load() override;
  // An empty state leaves what is stored in place: a session that learned
  // nothing does not wipe what an earlier one saved.
  void Persist() override;

 private:
  const PrivacyMode privacy_mode_;
  const NetworkAnonymizationKey network_anonymization_key_;
  HttpServerProperties* const http_server_properties_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SERVER_INFO_H_
