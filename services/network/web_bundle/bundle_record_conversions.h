// The bundle parser's answers as the records of its interface and back:
// the parser's end writes records, the bundle's factory reads values.

#ifndef SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_RECORD_CONVERSIONS_H_
#define SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_RECORD_CONVERSIONS_H_

#include <optional>

#include "components/web_package/bundle_records.h"
#include "services/network/public/bindings/web_bundle_parser.lumom.h"

namespace network {

web_package::lumom::IntegrityBlockRecord ToRecord(
    const web_package::BundleIntegrityBlock& block);
web_package::lumom::BundleMetadataRecord ToRecord(
    const web_package::BundleMetadata& metadata);
web_package::lumom::BundleResponseRecord ToRecord(
    const web_package::BundleResponse& response);
web_package::lumom::BundleParseErrorRecord ToRecord(
    const web_package::BundleParseError& error);

// Nothing when a key or signature is refused by its checked factory (a
// record that was read has passed those checks already).
std::optional<web_package::BundleIntegrityBlock> FromRecord(
    const web_package::lumom::IntegrityBlockRecord& record);
web_package::BundleMetadata FromRecord(
    const web_package::lumom::BundleMetadataRecord& record);
web_package::BundleResponse FromRecord(
    const web_package::lumom::BundleResponseRecord& record);
web_package::BundleParseError FromRecord(
    const web_package::lumom::BundleParseErrorRecord& record);

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_BUNDLE_BUNDLE_RECORD_CONVERSIONS_H_
