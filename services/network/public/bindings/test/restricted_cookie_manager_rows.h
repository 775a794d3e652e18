/*
 * Exercises the RestrictedCookieManager interface row by row, in both directions. Call invokes a
 * row's method with sample arguments; Echoing serializes what it received, hands it to Keep and
 * answers with samples; the callback bound by Call then serializes that answer into replies.
 * WriteParams and WriteReply build the same two kinds of message without any call, so each message
 * from the round trip has a counterpart to be held against. One row number ties these together,
 * and five of the six methods answer.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RESTRICTED_COOKIE_MANAGER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RESTRICTED_COOKIE_MANAGER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/restricted_cookie_manager.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.RestrictedCookieManager" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct RestrictedCookieManagerRows {
  using Interface = RestrictedCookieManager;
  using Remote = RestrictedCookieManagerRemote;
  using Receiver = RestrictedCookieManagerReceiver;

  // A row's first number is the one passed to Keep, used as the key in replies and switched on
  // below. The last field is true exactly where the method takes a callback and WriteReply has a
  // case: rows 0, 1, 2, 4 and 5, but not row 3. Adding a method, or changing whether it answers,
  // means changing all of these places together.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x76CCAC29, "GetAllCookiesForUrl", true},
      {1, 0x67D6B944, "SetCookieFromParts", true},
      {2, 0x3DEE9173, "AddUrlChangeListener", true},
      {3, 0x15730F93, "SetCookieFromString", false},
      {4, 0x777D1B7A, "GetCookiesString", true},
      {5, 0x74FBE99E, "AreCookiesEnabled", true},
  };

  // Each method gives its serialized arguments to Keep before it runs the callback, so the params
  // are already handed over when the caller sees the reply. The callbacks run inside the method
  // itself, not later.
  class Echoing : public RestrictedCookieManager, public EchoLog {
   public:
    void GetAllCookiesForUrl(const URLRecord& url, const SiteForCookiesRecord& site_for_cookies, const OriginRecord& top_frame_origin, int32_t access_status, const CookieNameFilterRecord& options, bool has_storage_access, bool is_ad_tagged, bool force_disable_third_party_cookies, GetAllCookiesForUrlCallback callback) override {
      lumo::Message written(0, 0, 0);
      // Serializer names do not always follow the method names: row 0 uses ListCookiesForUrl, row
      // 1 SetStoredCookie, row 2 AddChangeListener and row 5 CheckCookieAccess. The row number is
      // what pairs them.
      SerializeRestrictedCookieManagerListCookiesForUrlParams(&written, url, site_for_cookies, top_frame_origin, access_status, options, has_storage_access, is_ad_tagged, force_disable_third_party_cookies);
      Keep(0, std::move(written));
      // The answer does not depend on the arguments: it is a list with one default-built record,
      // equal to what WriteReply samples for row 0. The callback is single use, which is why it is
      // moved to be run.
      std::move(callback).Run(Sample<std::vector<CookieWithAccessResultRecord>>());
    }
    void SetCookieFromParts(const RestrictedCookieRecord& cookie, const URLRecord& url, const SiteForCookiesRecord& site_for_cookies, const OriginRecord& top_frame_origin, int32_t access_status, bool has_storage_access, bool is_ad_tagged, SetCookieFromPartsCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeRestrictedCookieManagerSetStoredCookieParams(&written, cookie, url, site_for_cookies, top_frame_origin, access_status, has_storage_access, is_ad_tagged);
      Keep(1, std::move(written));
      // Sample<bool>() is true, so this reports success whatever cookie came in.
      std::move(callback).Run(Sample<bool>());
    }
    void AddUrlChangeListener(const URLRecord& url, const SiteForCookiesRecord& site_for_cookies, const OriginRecord& top_frame_origin, int32_t access_status, lumo::PendingRemoteHandle listener, AddUrlChangeListenerCallback callback) override {
      lumo::Message written(0, 0, 0);
      // The listener arrives by value and is moved on to the serializer, so it must not be used
      // after this line. The echo never sends it a change.
      SerializeRestrictedCookieManagerAddChangeListenerParams(&written, url, site_for_cookies, top_frame_origin, access_status, std::move(listener));
      Keep(2, std::move(written));
      std::move(callback).Run();
    }
    // The one method without a callback: the echo ends at Keep.
    void SetCookieFromString(const URLRecord& url, const SiteForCookiesRecord& site_for_cookies, const OriginRecord& top_frame_origin, int32_t access_status, bool has_storage_access, bool is_ad_tagged, const std::string& cookie) override {
      lumo::Message written(0, 0, 0);
      SerializeRestrictedCookieManagerSetCookieFromStringParams(&written, url, site_for_cookies, top_frame_origin, access_status, has_storage_access, is_ad_tagged, cookie);
      Keep(3, std::move(written));
    }
    void GetCookiesString(const URLRecord& url, const SiteForCookiesRecord& site_for_cookies, const OriginRecord& top_frame_origin, int32_t access_status, bool has_storage_access, bool get_version_shared_memory, bool is_ad_tagged, bool force_disable_third_party_cookies, GetCookiesStringCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeRestrictedCookieManagerGetCookiesStringParams(&written, url, site_for_cookies, top_frame_origin, access_status, has_storage_access, get_version_shared_memory, is_ad_tagged, force_disable_third_party_cookies);
      Keep(4, std::move(written));
      // The values must keep the order that the lambda in Call takes: version, buffer, cookies.
      // Here version is 0x0102030405060708, the buffer is present and holds a new pipe end, and
      // the text is "sample".
      std::move(callback).Run(Sample<uint64_t>(), Sample<std::optional<SharedMemoryRegionRecord>>(), Sample<std::string>());
    }
    void AreCookiesEnabled(const URLRecord& url, const SiteForCookiesRecord& site_for_cookies, const OriginRecord& top_frame_origin, int32_t access_status, bool has_storage_access, AreCookiesEnabledCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeRestrictedCookieManagerCheckCookieAccessParams(&written, url, site_for_cookies, top_frame_origin, access_status, has_storage_access);
      Keep(5, std::move(written));
      std::move(callback).Run(Sample<bool>());
    }
  };

  // Makes one call for the row; a row outside 0 to 5 does nothing. The callee may answer during
  // the call, as Echoing does, or afterwards, so replies has to outlive every callback still
  // pending, because the callbacks hold it as a bare pointer. For a row that answers, a missing
  // entry in replies means its callback has not run.
  static void Call(int row, RestrictedCookieManager& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        // Records without a sample of their own, here site_for_cookies and options, are
        // default-built. The url and origin name a.test, access_status is 1 and the three flags
        // are true.
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto options = Sample<CookieNameFilterRecord>();
        auto has_storage_access = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        auto force_disable_third_party_cookies = Sample<bool>();
        // The lambda captures nothing and gets replies as its bound first argument; the cookies
        // follow when the callback runs. Assigning through operator[] means that a second answer
        // for row 0 replaces the earlier message.
        callee.GetAllCookiesForUrl(url, site_for_cookies, top_frame_origin, access_status, options, has_storage_access, is_ad_tagged, force_disable_third_party_cookies, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<CookieWithAccessResultRecord>& cookies) { lumo::Message reply(0, 0, 0); SerializeRestrictedCookieManagerListCookiesForUrlResponseParams(&reply, cookies); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        auto cookie = Sample<RestrictedCookieRecord>();
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        // The literal key in the lambda has to match the case label. With the key of another row,
        // this answer would overwrite that row's reply and leave key 1 missing.
        callee.SetCookieFromParts(cookie, url, site_for_cookies, top_frame_origin, access_status, has_storage_access, is_ad_tagged, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool success) { lumo::Message reply(0, 0, 0); SerializeRestrictedCookieManagerSetStoredCookieResponseParams(&reply, success); (*replies)[1] = std::move(reply); }, replies));
        return;
      }
      case 2: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        // Sampling a handle makes a new pipe end each time, so this listener and the one
        // WriteParams makes for the same row are different ends.
        auto listener = Sample<lumo::PendingRemoteHandle>();
        // The reply carries no values, yet a message is still built and stored, so key 2 records
        // that the call was answered.
        callee.AddUrlChangeListener(url, site_for_cookies, top_frame_origin, access_status, std::move(listener), base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeRestrictedCookieManagerAddChangeListenerResponseParams(&reply); (*replies)[2] = std::move(reply); }, replies));
        return;
      }
      case 3: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        auto cookie = Sample<std::string>();
        // No callback is bound, so key 3 never appears in replies and a caller must not wait for
        // it.
        callee.SetCookieFromString(url, site_for_cookies, top_frame_origin, access_status, has_storage_access, is_ad_tagged, cookie);
        return;
      }
      case 4: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        auto get_version_shared_memory = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        auto force_disable_third_party_cookies = Sample<bool>();
        // Four bools stand side by side and all sample to true, so neither the compiler nor the
        // sample values tell them apart; keep them in the order of the method's declaration. The
        // lambda takes version_buffer by value and so owns the region while it serializes the
        // reply.
        callee.GetCookiesString(url, site_for_cookies, top_frame_origin, access_status, has_storage_access, get_version_shared_memory, is_ad_tagged, force_disable_third_party_cookies, base::BindSingleUse([](std::map<int, lumo::Message>* replies, uint64_t version, std::optional<SharedMemoryRegionRecord> version_buffer, const std::string& cookies) { lumo::Message reply(0, 0, 0); SerializeRestrictedCookieManagerGetCookiesStringResponseParams(&reply, version, version_buffer, cookies); (*replies)[4] = std::move(reply); }, replies));
        return;
      }
      case 5: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        callee.AreCookiesEnabled(url, site_for_cookies, top_frame_origin, access_status, has_storage_access, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool enabled) { lumo::Message reply(0, 0, 0); SerializeRestrictedCookieManagerCheckCookieAccessResponseParams(&reply, enabled); (*replies)[5] = std::move(reply); }, replies));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Builds a row's params with the samples Call would pass and the serializer Echoing uses. The
  // argument lists here and in Call must change together, or the two messages for a row no longer
  // correspond. A row outside 0 to 5 writes nothing, and the caller gets no sign of it.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto options = Sample<CookieNameFilterRecord>();
        auto has_storage_access = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        auto force_disable_third_party_cookies = Sample<bool>();
        SerializeRestrictedCookieManagerListCookiesForUrlParams(message, url, site_for_cookies, top_frame_origin, access_status, options, has_storage_access, is_ad_tagged, force_disable_third_party_cookies);
        return;
      }
      case 1: {
        auto cookie = Sample<RestrictedCookieRecord>();
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        // The cookie is a record and comes first in this row; in row 3 it is a string and comes
        // last.
        SerializeRestrictedCookieManagerSetStoredCookieParams(message, cookie, url, site_for_cookies, top_frame_origin, access_status, has_storage_access, is_ad_tagged);
        return;
      }
      case 2: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto listener = Sample<lumo::PendingRemoteHandle>();
        SerializeRestrictedCookieManagerAddChangeListenerParams(message, url, site_for_cookies, top_frame_origin, access_status, std::move(listener));
        return;
      }
      case 3: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        auto cookie = Sample<std::string>();
        SerializeRestrictedCookieManagerSetCookieFromStringParams(message, url, site_for_cookies, top_frame_origin, access_status, has_storage_access, is_ad_tagged, cookie);
        return;
      }
      case 4: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        auto get_version_shared_memory = Sample<bool>();
        auto is_ad_tagged = Sample<bool>();
        auto force_disable_third_party_cookies = Sample<bool>();
        SerializeRestrictedCookieManagerGetCookiesStringParams(message, url, site_for_cookies, top_frame_origin, access_status, has_storage_access, get_version_shared_memory, is_ad_tagged, force_disable_third_party_cookies);
        return;
      }
      case 5: {
        auto url = Sample<URLRecord>();
        auto site_for_cookies = Sample<SiteForCookiesRecord>();
        auto top_frame_origin = Sample<OriginRecord>();
        auto access_status = Sample<int32_t>();
        auto has_storage_access = Sample<bool>();
        SerializeRestrictedCookieManagerCheckCookieAccessParams(message, url, site_for_cookies, top_frame_origin, access_status, has_storage_access);
        return;
      }
    }
  }

  // Tells whether the row has a reply: true after writing one, false with message untouched. The
  // values equal those Echoing runs its callbacks with; for row 5, enabled is true in both.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto cookies = Sample<std::vector<CookieWithAccessResultRecord>>();
        SerializeRestrictedCookieManagerListCookiesForUrlResponseParams(message, cookies);
        return true;
      }
      case 1: {
        auto success = Sample<bool>();
        SerializeRestrictedCookieManagerSetStoredCookieResponseParams(message, success);
        return true;
      }
      case 2: {
        // An empty reply is still a reply, so this row returns true although the serializer gets
        // no values.
        SerializeRestrictedCookieManagerAddChangeListenerResponseParams(message);
        return true;
      }
      // The labels jump from 2 to 4 because row 3 has no reply.
      case 4: {
        auto version = Sample<uint64_t>();
        auto version_buffer = Sample<std::optional<SharedMemoryRegionRecord>>();
        auto cookies = Sample<std::string>();
        SerializeRestrictedCookieManagerGetCookiesStringResponseParams(message, version, version_buffer, cookies);
        return true;
      }
      case 5: {
        auto enabled = Sample<bool>();
        SerializeRestrictedCookieManagerCheckCookieAccessResponseParams(message, enabled);
        return true;
      }
    }
    // Reached by row 3 and by numbers outside the table; the result does not tell the two apart.
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RESTRICTED_COOKIE_MANAGER_ROWS_H_
