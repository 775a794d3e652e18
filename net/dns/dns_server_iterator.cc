#include "net/dns/dns_server_iterator.h"

#include <optional>

#include "base/check.h"
#include "net/dns/resolve_context.h"

namespace net {

DnsServerIterator::DnsServerIterator(size_t nameservers_size,
                                     size_t starting_index,
                                     int32_t max_times_returned,
                                     int32_t max_failures,
                                     const ResolveContext* resolve_context,
                                     const DnsSession* session)
    : times_returned_(nameservers_size, 0),
      max_times_returned_(max_times_returned),
      max_failures_(max_failures),
      resolve_context_(resolve_context),
      next_index_(starting_index),
      session_(session) {
  CHECK(nameservers_size == 0 || starting_index < nameservers_size);
}

DnsServerIterator::~DnsServerIterator() = default;

size_t DnsServerIterator::NextIndex(bool is_doh) {
  const size_t start = next_index_;
  std::optional<size_t> fallback;
  do {
    const size_t current = next_index_;
    next_index_ = (next_index_ + 1) % times_returned_.size();
    if (times_returned_[current] >= max_times_returned_ || !Usable(current)) {
      continue;
    }
    const ResolveContext::ServerStats& stats =
        resolve_context_->GetServerStats(current, is_doh);
    if (stats.last_failure_count < max_failures_) {
      ++times_returned_[current];
      return current;
    }
    // Ties keep the server met first.
    if (!fallback || stats.last_failure <
                         resolve_context_->GetServerStats(*fallback, is_doh)
                             .last_failure) {
      fallback = current;
    }
  } while (next_index_ != start);
  CHECK(fallback) << "no server left; AttemptAvailable rules this out";
  ++times_returned_[*fallback];
  return *fallback;
}

bool DnsServerIterator::AnyUnused() const {
  for (size_t i = 0; i < times_returned_.size(); ++i) {
    if (times_returned_[i] < max_times_returned_ && Usable(i)) return true;
  }
  return false;
}

ClassicDnsServerIterator::~ClassicDnsServerIterator() = default;

size_t ClassicDnsServerIterator::GetNextAttemptIndex() {
  return NextIndex(/*is_doh=*/false);
}

bool ClassicDnsServerIterator::AttemptAvailable() {
  return resolve_context_->IsCurrentSession(session_) && AnyUnused();
}

DohDnsServerIterator::DohDnsServerIterator(
    size_t nameservers_size, size_t starting_index, int32_t max_times_returned,
    int32_t max_failures, SecureDnsMode secure_dns_mode,
    const ResolveContext* resolve_context, const DnsSession* session)
    : DnsServerIterator(nameservers_size, starting_index, max_times_returned,
                        max_failures, resolve_context, session),
      secure_dns_mode_(secure_dns_mode) {}

DohDnsServerIterator::~DohDnsServerIterator() = default;

size_t DohDnsServerIterator::GetNextAttemptIndex() {
  return NextIndex(/*is_doh=*/true);
}

bool DohDnsServerIterator::AttemptAvailable() {
  return resolve_context_->IsCurrentSession(session_) && AnyUnused();
}

bool DohDnsServerIterator::Usable(size_t index) const {
  return secure_dns_mode_ == SecureDnsMode::kSecure ||
         resolve_context_->GetDohServerAvailability(index, session_);
}

PlatformDnsServerIterator::PlatformDnsServerIterator()
    : DnsServerIterator(0, 0, 0, 0, nullptr, nullptr) {}

PlatformDnsServerIterator::~PlatformDnsServerIterator() = default;

size_t PlatformDnsServerIterator::GetNextAttemptIndex() {
  available_ = false;
  return 0;
}

}  // namespace net
