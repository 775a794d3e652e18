/*
 * Announces on requests that shared storage may be written and turns the write header of a
 * response into a report to the client's observer. AddWritableHeader marks the request,
 * UpdateWritableEligible follows header changes, and ProcessResponse strips the response header,
 * parses it and sends the operations. The eligibility flag ties the three together, and a null
 * observer disables both the marking and the reporting. ProcessResponse returns true once a report
 * is sent, with `done` to follow on the observer's reply; on false, `done` is dropped without
 * being run.
 */
#include "services/network/attribution/shared_storage_request_helper.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/strings/utf_string_conversions.h"
#include "net/http/structured_headers.h"
#include "net/url_request/url_request.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

constinit const base::Feature kSharedStorageTransactionalBatchUpdate{
    "SharedStorageTransactionalBatchUpdate", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// The request hook that sets one extra header of a URL request.
void URLRequestSetExtraHeader(net::URLRequest& request, std::string_view name,
                              std::string_view value, bool overwrite) {
  request.SetExtraHeader(name, value, overwrite);
}

// The observer's report of the writes a response asked for, under the name
// the helper's callers know it by.
void OnSharedStorageWritesReceived(
    lumom::URLLoaderNetworkServiceObserver& observer,
    const lumom::OriginRecord& request_origin,
    const lumom::StorageMethodList& methods,
    const std::optional<lumom::LockNameRecord>& batch_lock,
    lumom::URLLoaderNetworkServiceObserver::ReportSharedStorageWritesCallback
        reply) {
  observer.ReportSharedStorageWrites(request_origin, methods, batch_lock,
                                     std::move(reply));
}

enum class Operation { kSet = 0, kDelete = 2, kAppend = 1, kClear = 3 };

// The match is exact and case-sensitive. "options" is not an operation and yields none here, which
// leads ParseSharedStorageWrites to its separate branch.
std::optional<Operation> OperationFromName(std::string_view name) {
  if (name == "append") return Operation::kAppend;
  if (name == "clear") return Operation::kClear;
  if (name == "delete") return Operation::kDelete;
  if (name == "set") return Operation::kSet;
  return std::nullopt;
}

// The three types that carry their payload in `text`, so `set` and `"set"` mean the same. Numbers
// and booleans are not accepted in their place.
bool IsText(const net::StructuredItem& item) {
  return item.type == net::StructuredItem::Type::kString ||
         item.type == net::StructuredItem::Type::kToken ||
         item.type == net::StructuredItem::Type::kByteSequence;
}

// A leading "-" is refused, as in the Web Locks API, where such names are reserved. An empty name
// passes.
bool IsUsableLock(const std::string& name) {
  return name.empty() || name[0] != '-';
}

lumom::StorageArgumentRecord ToArgument(const std::u16string& text) {
  lumom::StorageArgumentRecord argument;
  argument.text.units.assign(text.begin(), text.end());
  return argument;
}

// Builds the operation of one list item, or none when a needed part is
// missing.
std::optional<lumom::StorageMethodWithOptions> BuildMethod(
    Operation operation, const net::StructuredParameters& parameters) {
  // A parameter of the wrong type or with an unusable value is skipped as if it were absent, and
  // the item fails only if its operation needs that part.
  // `set;key="a";value="b";ignore_if_present` gives a set of "a" to "b" with the flag on, while
  // `append;key="a"` gives nothing.
  std::optional<std::u16string> key;
  std::optional<std::u16string> value;
  bool ignore_if_present = false;
  std::optional<std::string> lock;
  for (const auto& [name, item] : parameters) {
    // Has to come before the IsText check, which would skip a boolean. A bare `;ignore_if_present`
    // parses as true.
    if (name == "ignore_if_present") {
      if (item.type == net::StructuredItem::Type::kBoolean)
        ignore_if_present = item.boolean;
      continue;
    }
    if (!IsText(item))
      continue;
    if (name == "with_lock") {
      // An unusable lock name is dropped but the operation survives, without a lock.
      if (IsUsableLock(item.text))
        lock = item.text;
    } else if (name == "key" || name == "value") {
      std::u16string text;
      // Text that is not valid UTF-8, which a byte sequence can carry, leaves the key or value
      // unset.
      if (!base::ConvertUtf8ToUtf16(item.text, &text))
        continue;
      if (name == "key") {
        // Lengths are counted in UTF-16 units, so a character outside the basic plane counts as 2.
        // A key must not be empty, but a value may be.
        if (!text.empty() && text.size() <= kMaxSharedStorageKeyOrValueLength)
          key = std::move(text);
      } else if (text.size() <= kMaxSharedStorageKeyOrValueLength) {
        value = std::move(text);
      }
    }
  }

  lumom::StorageMethodWithOptions method;
  // Parameters that an operation does not use are ignored: a clear with a key is still a plain
  // clear.
  switch (operation) {
    case Operation::kSet:
      if (!key || !value)
        return std::nullopt;
      method.method = lumom::StorageSetRecord{ToArgument(*key),
                                              ToArgument(*value),
                                              ignore_if_present};
      break;
    case Operation::kAppend:
      if (!key || !value)
        return std::nullopt;
      method.method =
          lumom::StorageAppendRecord{ToArgument(*key), ToArgument(*value)};
      break;
    case Operation::kDelete:
      if (!key)
        return std::nullopt;
      method.method = lumom::StorageDeleteRecord{ToArgument(*key)};
      break;
    case Operation::kClear:
      method.method = lumom::StorageClearMarker{};
      break;
  }
  if (lock)
    method.with_lock = lumom::LockNameRecord{*lock};
  return method;
}

}  // namespace

// Only a value that is not a structured list gives no result. Unsuitable items are skipped and the
// others keep their order, so the batch can be present and yet empty.
std::optional<SharedStorageWriteBatch> ParseSharedStorageWrites(
    std::string_view value) {
  std::optional<net::StructuredList> list = net::ParseStructuredList(value);
  if (!list)
    return std::nullopt;
  SharedStorageWriteBatch batch;
  batch.methods.reserve(list->size());
  for (const net::StructuredMember& member : *list) {
    if (member.is_inner_list || member.items.size() != 1)
      continue;
    const net::ParameterizedItem& item = member.items[0];
    if (!IsText(item.item))
      continue;
    if (std::optional<Operation> operation = OperationFromName(item.item.text)) {
      if (std::optional<lumom::StorageMethodWithOptions> method =
              BuildMethod(*operation, item.parameters)) {
        batch.methods.push_back(std::move(*method));
      }
    } else if (item.item.text == "options") {
      // The last `options` item decides, even if it names no lock: `options;with_lock="a",
      // options` ends with no batch lock.
      batch.batch_lock.reset();
      for (const auto& [name, parameter] : item.parameters) {
        if (name == "with_lock" && IsText(parameter) &&
            IsUsableLock(parameter.text)) {
          batch.batch_lock = parameter.text;
          break;
        }
      }
    }
  }
  return batch;
}

// Accepts only the boolean true, written `?1`. An absent header is an ordinary false, but any
// other value, `?0` included, is also logged.
bool IsSharedStorageWritable(const net::HttpRequestHeaders& headers) {
  std::optional<std::string> value =
      headers.Lookup(kSecSharedStorageWritableHeader);
  if (!value)
    return false;
  std::optional<net::ParameterizedItem> item = net::ParseStructuredItem(*value);
  if (item && item->item.type == net::StructuredItem::Type::kBoolean &&
      item->item.boolean) {
    return true;
  }
  LOG(ERROR) << "Unexpected value '" << *value << "' found for '"
             << kSecSharedStorageWritableHeader << "' header.";
  return false;
}

SharedStorageRequestHelper::SharedStorageRequestHelper(
    bool shared_storage_writable_eligible,
    lumom::URLLoaderNetworkServiceObserver* observer)
    : shared_storage_writable_eligible_(shared_storage_writable_eligible),
      observer_(observer) {}

SharedStorageRequestHelper::~SharedStorageRequestHelper() = default;

void SharedStorageRequestHelper::AddWritableHeader(net::URLRequest& request) {
  if (!shared_storage_writable_eligible_ || observer_ == nullptr)
    return;
  // "?1" is the structured-field form of true, which IsSharedStorageWritable expects. Overwriting
  // replaces a value that was already set on the request.
  URLRequestSetExtraHeader(request, kSecSharedStorageWritableHeader, "?1",
                           /*overwrite=*/true);
}

void SharedStorageRequestHelper::UpdateWritableEligible(
    const std::vector<std::string>& removed_headers,
    const net::HttpRequestHeaders& modified_headers) {
  // A modified header wins over a removal: if the header is both removed and set again to `?1`,
  // the request stays eligible. When neither applies, the flag keeps its value.
  if (IsSharedStorageWritable(modified_headers)) {
    shared_storage_writable_eligible_ = true;
    return;
  }
  for (const std::string& name : removed_headers) {
    if (name == kSecSharedStorageWritableHeader) {
      shared_storage_writable_eligible_ = false;
      return;
    }
  }
}

bool SharedStorageRequestHelper::ProcessResponse(
    net::HttpResponseHeaders* response_headers,
    const url::SecurityOrigin& request_origin,
    base::SingleUseCallback<void()> done) {
  if (response_headers == nullptr)
    return false;
  // The value has to be copied out before the header is erased. Erasing comes before the
  // eligibility check so that an ineligible request's client does not see it either.
  std::optional<std::string> value =
      response_headers->JoinedValue(kSharedStorageWriteHeader);
  if (!value)
    return false;
  // The client never sees the header, processed or not.
  response_headers->Erase(kSharedStorageWriteHeader);
  if (!shared_storage_writable_eligible_ || observer_ == nullptr)
    return false;
  std::optional<SharedStorageWriteBatch> batch =
      ParseSharedStorageWrites(*value);
  // Malformed text ends here, but an empty batch goes on and is still reported.
  if (!batch)
    return false;
  // With the feature on, a lock on any single operation discards the whole batch. The scan
  // finishes before anything is sent, so no part of such a batch reaches the observer. The lock of
  // the batch itself, from `options`, remains allowed.
  if (base::IsFeatureEnabled(kSharedStorageTransactionalBatchUpdate)) {
    for (const lumom::StorageMethodWithOptions& method : batch->methods) {
      if (method.with_lock.has_value())
        return false;
    }
  }
  lumom::StorageMethodList methods;
  // Moves only the operations out of the batch; its lock is still intact for the lines below.
  methods.methods = std::move(batch->methods);
  std::optional<lumom::LockNameRecord> batch_lock;
  if (batch->batch_lock)
    batch_lock = lumom::LockNameRecord{*batch->batch_lock};
  // The reply may arrive after the helper is gone. The weak handle then yields null and `done` is
  // not run, so `done` may rely on the helper being alive.
  OnSharedStorageWritesReceived(
      *observer_, lumom::OriginToRecord(request_origin), methods, batch_lock,
      base::BindSingleUse(
          [](const base::WeakHandle<SharedStorageRequestHelper>& helper,
             base::SingleUseCallback<void()> done) {
            if (helper.get() != nullptr)
              std::move(done).Run();
          },
          weak_factory_.GetWeakHandle(), std::move(done)));
  return true;
}

}  // namespace network
