/*
 * Parses a response's signature headers into accepted signatures plus a list of issues, checks
 * them, and yields a blocking reason when a check fails. CheckResponseMessageSignatures drives
 * this: ParseMessageSignatures fills a MessageSignatureSet, then VerifyMessageSignatures rebuilds
 * the signed text for each signature and runs Ed25519 over it, and expected keys are compared
 * last. The set is the shared state: each step appends its issues, and the observer gets the list
 * at the end. Parsing must come first, as it limits the components the base builder meets and
 * stores the last line of the base. Separate functions write the request header that asks for
 * signatures.
 */
#include "services/network/loader/message_signatures.h"

#include <openssl/curve25519.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/base64.h"
#include "base/check.h"
#include "base/strings/string_util.h"
#include "net/base/query_param_iterator.h"
#include "net/http/http_util.h"
#include "net/url_request/url_request.h"

namespace network {

namespace {

using Code = MessageSignatureIssueCode;
using Kind = SignatureComponentParam::Kind;

// A signature is accepted only if it covers this header. AcceptSignatureHeaderValue spells the
// name out in its own text, so the two must change together.
constexpr char kUnencodedDigest[] = "unencoded-digest";

// Derived components that take exactly one boolean-true "req".
constexpr std::array<std::string_view, 6> kRequestDerivedComponents = {
    "@path", "@query", "@authority", "@target-uri", "@method", "@scheme"};

bool IsTrue(const net::StructuredItem& item) {
  return item.type == net::StructuredItem::Type::kBoolean && item.boolean;
}

bool IsString(const net::StructuredItem& item) {
  return item.type == net::StructuredItem::Type::kString;
}

bool IsIntegrityTag(const net::StructuredItem& item) {
  return IsString(item) &&
         (item.text == "ed25519-integrity" || item.text == "sri");
}

// Writes parameters in the order received. Boolean true becomes the bare key, as structured fields
// require: a true sf comes out as ";sf", while the integer 1 under created comes out as
// ";created=1".
std::string ParameterText(const net::StructuredParameters& parameters) {
  std::string text;
  for (const auto& [key, value] : parameters) {
    text += ";";
    text += key;
    if (IsTrue(value)) continue;
    text += "=";
    text += net::SerializeStructuredBareItem(value).value_or("");
  }
  return text;
}

// Checks one item of the inner list; the component or the issue.
std::variant<SignatureComponent, Code> ReadComponent(
    const net::ParameterizedItem& item) {
  if (!IsString(item.item)) return Code::kSignatureInputHeaderInvalidComponentType;
  SignatureComponent component;
  component.name = item.item.text;
  const net::StructuredParameters& params = item.parameters;
  // Checked before the general header rule below, which accepts bs and req but not sf. The size
  // test comes first, so params[0] is never read from an empty list.
  if (component.name == kUnencodedDigest) {
    if (params.size() != 1 || params[0].first != "sf" ||
        !IsTrue(params[0].second)) {
      return Code::kSignatureInputHeaderInvalidHeaderComponentParameter;
    }
    component.params.push_back({Kind::kSf, std::nullopt});
    return component;
  }
  if (component.name.starts_with('@')) {
    const bool request_derived =
        std::find(kRequestDerivedComponents.begin(),
                  kRequestDerivedComponents.end(),
                  component.name) != kRequestDerivedComponents.end();
    if (request_derived) {
      if (params.size() != 1 || params[0].first != "req" ||
          !IsTrue(params[0].second)) {
        return Code::kSignatureInputHeaderInvalidDerivedComponentParameter;
      }
      component.params.push_back({Kind::kReq, std::nullopt});
      return component;
    }
    if (component.name == "@status") {
      if (!params.empty()) {
        return Code::kSignatureInputHeaderInvalidDerivedComponentParameter;
      }
      return component;
    }
    // The order is fixed as name, then req, and is kept in component.params because
    // BuildSignatureBase writes parameters in that order. A swapped pair is refused.
    if (component.name == "@query-param") {
      if (params.size() != 2 || params[0].first != "name" ||
          !IsString(params[0].second) || params[1].first != "req" ||
          !IsTrue(params[1].second)) {
        return Code::kSignatureInputHeaderInvalidDerivedComponentParameter;
      }
      component.params.push_back({Kind::kName, params[0].second.text});
      component.params.push_back({Kind::kReq, std::nullopt});
      return component;
    }
    return Code::kSignatureInputHeaderInvalidComponentName;
  }
  if (!net::HttpText::IsHeaderName(component.name) ||
      component.name != base::LowercaseAscii(component.name)) {
    return Code::kSignatureInputHeaderInvalidComponentName;
  }
  // bs and req may come alone, together or not at all. An sf here is refused, so a parsed
  // component carries kSf only for unencoded-digest.
  for (const auto& [key, value] : params) {
    if (!IsTrue(value) || (key != "bs" && key != "req")) {
      return Code::kSignatureInputHeaderInvalidHeaderComponentParameter;
    }
    component.params.push_back({key == "bs" ? Kind::kBs : Kind::kReq,
                                std::nullopt});
  }
  return component;
}

// Fills `signature` from the "Signature-Input" member; none when the
// member is dropped without an issue, else the result (an issue or none).
std::optional<std::optional<Code>> ReadSignatureInput(
    const net::StructuredMember& input, MessageSignature* signature,
    MessageSignatureSet* set) {
  // Looks for the tag before anything else is validated, so a member meant for another purpose
  // raises no issue here, even if its list or parameters would be refused.
  const auto has_tag = std::any_of(
      input.parameters.begin(), input.parameters.end(),
      [](const auto& param) {
        return param.first == "tag" && IsIntegrityTag(param.second);
      });
  if (!has_tag) return std::nullopt;
  if (input.items.empty()) {
    return Code::kSignatureInputHeaderValueMissingComponents;
  }
  bool covers_digest = false;
  for (const net::ParameterizedItem& item : input.items) {
    std::variant<SignatureComponent, Code> component = ReadComponent(item);
    if (const Code* issue = std::get_if<Code>(&component)) {
      // The precise issue is recorded here and the general one is returned for the caller to add,
      // so one bad item yields two issues in that order. The number 12 in the list gives invalid
      // component type, then missing components.
      set->issues.push_back({*issue, std::nullopt, std::nullopt});
      return Code::kSignatureInputHeaderValueMissingComponents;
    }
    SignatureComponent& read = std::get<SignatureComponent>(component);
    covers_digest |= read.name == kUnencodedDigest;
    signature->components.push_back(std::move(read));
  }
  if (!covers_digest) return Code::kSignatureInputHeaderValueMissingComponents;

  // Parameters with other names are passed over here, yet they still go into signature_params
  // below and are thus part of the signed text.
  for (const auto& [key, value] : input.parameters) {
    const bool is_string = IsString(value);
    const bool is_count = value.type == net::StructuredItem::Type::kInteger &&
                          value.integer >= 0;
    if (key == "tag") {
      if (!IsIntegrityTag(value)) return Code::kSignatureInputHeaderInvalidParameter;
      signature->tag = value.text;
    } else if (key == "keyid") {
      if (!is_string) return Code::kSignatureInputHeaderInvalidParameter;
      std::optional<std::vector<uint8_t>> key_bytes =
          base::DecodeBase64(value.text);
      // Undecodable text and a wrong length give the same issue: "AAAA" decodes to 3 bytes, not
      // 32.
      if (!key_bytes || key_bytes->size() != 32) {
        return Code::kSignatureInputHeaderKeyIdLength;
      }
      signature->keyid = std::move(key_bytes);
    } else if (key == "nonce") {
      if (!is_string) return Code::kSignatureInputHeaderInvalidParameter;
      signature->nonce = value.text;
    } else if (key == "created" || key == "expires") {
      if (!is_count) return Code::kSignatureInputHeaderInvalidParameter;
      (key == "created" ? signature->created : signature->expires) =
          value.integer;
    } else if (key == "alg") {
      return Code::kSignatureInputHeaderInvalidParameter;
    }
  }
  if (!signature->keyid || !signature->tag) {
    return Code::kSignatureInputHeaderMissingRequiredParameters;
  }
  // Built from the member as received rather than from the fields filled above, so the order and
  // extra parameters survive. The signer signed them in that order, and a difference would make
  // verification fail.
  signature->signature_params = SerializeSignatureParams(input);
  // An outer value holding no code means success. Returning std::nullopt instead would give an
  // empty outer optional, which the caller takes as a dropped member, and the good signature would
  // vanish without an issue.
  return std::optional<Code>();
}

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Goes through unsigned char because a plain char may be negative, and its shifted value would
    // then index outside kHex. A space, 0x20, becomes "%20".
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (c >= 'a' && c <= 'z') ||
                              (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

bool HasParam(const SignatureComponent& component, Kind kind) {
  return std::any_of(component.params.begin(), component.params.end(),
                     [kind](const auto& p) { return p.kind == kind; });
}

// Request components come from `request`, @status from the response. This must handle each derived
// name that ReadComponent accepts, as a name without a branch here ends in
// kInvalidDerivedComponent.
std::variant<std::string, Code> DerivedValue(
    const SignatureComponent& component, const SignedRequestInfo& request,
    const net::HttpResponseHeaders& headers) {
  const url::CanonicalURL& url = request.url;
  const std::string& name = component.name;
  if (name == "@path") return std::string(url.ComponentView(url::PATH));
  if (name == "@query") {
    return "?" + std::string(url.ComponentView(url::QUERY));
  }
  if (name == "@authority") {
    // Built from host and port alone, so user info in the URL stays out. A port is added when the
    // URL has one, as in "signed.test:8443".
    std::string authority(url.ComponentView(url::HOST));
    if (url.IntPort() != -1) {
      authority += ":" + std::string(url.ComponentView(url::PORT));
    }
    return authority;
  }
  if (name == "@target-uri") return net::HttpText::SpecForRequest(url);
  if (name == "@method") return request.method;
  if (name == "@scheme") return std::string(url.ComponentView(url::SCHEME));
  if (name == "@status") return std::to_string(headers.response_code());
  if (name == "@query-param") {
    // FindQueryValue hands back the decoded value, which is encoded again into one fixed form:
    // a%20b+c in the URL is read as "a b c" and signed as "a%20b%20c".
    std::string value;
    for (const SignatureComponentParam& param : component.params) {
      if (param.kind != Kind::kName || !param.value) continue;
      // A parameter the URL lacks signs as the empty value.
      (void)net::FindQueryValue(url, *param.value, &value);
      break;
    }
    return PercentEncode(value);
  }
  return Code::kInvalidDerivedComponent;
}

std::variant<std::string, Code> HeaderValue(
    const SignatureComponent& component, const SignedRequestInfo& request,
    const net::HttpResponseHeaders& headers) {
  // The req parameter decides which message is read: with it the request's headers, without it the
  // response's.
  std::optional<std::string> value =
      HasParam(component, Kind::kReq) ? request.headers.Lookup(component.name)
                                       : headers.JoinedValue(component.name);
  if (!value) return Code::kMissingHeader;
  if (HasParam(component, Kind::kBs)) {
    return net::SerializeStructuredBareItem(
               net::StructuredItem::ByteSequence(*value))
        .value_or("");
  }
  // The digest is parsed and written out again, so the signed text is the canonical form of the
  // dictionary, not the raw header text.
  if (HasParam(component, Kind::kSf)) {
    if (component.name != kUnencodedDigest) {
      return Code::kInvalidStructuredFieldParameter;
    }
    const std::optional<net::StructuredDictionary> dictionary =
        net::ParseStructuredDictionary(*value);
    if (!dictionary) return Code::kInvalidUnencodedDigest;
    std::optional<std::string> serialized =
        net::SerializeStructuredDictionary(*dictionary);
    if (!serialized) return Code::kInvalidStructuredFieldParameter;
    return std::move(*serialized);
  }
  return std::move(*value);
}

int64_t UnixSeconds(base::WallTime time) {
  return (time - base::WallTime::UnixEpoch()).InSeconds();
}

}  // namespace

SignedRequestInfo SignedRequestInfoFrom(const net::URLRequest& request) {
  return {request.current_url(), request.method(),
          request.extra_request_headers()};
}

std::string AcceptSignatureHeaderValue(
    const std::vector<std::vector<uint8_t>>& expected_keys) {
  std::string text;
  int index = 0;
  for (const std::vector<uint8_t>& key : expected_keys) {
    // A skipped key uses up no label: keys of 32, 31 and 32 bytes give sig0 and sig1.
    if (key.size() != 32) continue;
    if (index > 0) text += ", ";
    text += "sig" + std::to_string(index) +
            "=(\"unencoded-digest\";sf);keyid=\"" + base::EncodeBase64(key) +
            "\";tag=\"ed25519-integrity\"";
    ++index;
  }
  return text;
}

void AddAcceptSignatureHeader(
    net::URLRequest* request,
    const std::vector<std::vector<uint8_t>>& expected_keys) {
  const std::string value = AcceptSignatureHeaderValue(expected_keys);
  if (!value.empty()) request->SetExtraHeader("accept-signature", value, true);
}

// Expects an inner list whose items are strings, which ReadComponent has checked by the time
// ReadSignatureInput calls this. The digest and @status with created=1 give "@signature-params":
// ("unencoded-digest";sf "@status");created=1.
std::string SerializeSignatureParams(const net::StructuredMember& member) {
  std::string text = "\"@signature-params\": (";
  for (size_t i = 0; i < member.items.size(); ++i) {
    if (i > 0) text += " ";
    text += "\"" + member.items[i].item.text + "\"" +
            ParameterText(member.items[i].parameters);
  }
  text += ")" + ParameterText(member.parameters);
  return text;
}

MessageSignatureSet ParseMessageSignatures(
    const net::HttpResponseHeaders& headers) {
  MessageSignatureSet set;
  const std::string signature_text =
      headers.JoinedValue("Signature").value_or("");
  const std::string input_text =
      headers.JoinedValue("Signature-Input").value_or("");
  // Having neither header is the ordinary unsigned response and raises no issue; having one
  // without the other does. An empty header counts as absent.
  if (signature_text.empty() && input_text.empty()) return set;
  auto add_issue = [&set](Code code) {
    set.issues.push_back({code, std::nullopt, std::nullopt});
  };
  if (signature_text.empty()) {
    add_issue(Code::kMissingSignatureHeader);
    return set;
  }
  if (input_text.empty()) {
    add_issue(Code::kMissingSignatureInputHeader);
    return set;
  }
  // A header that does not parse as a whole ends the work with one issue. Faults inside a member,
  // further down, skip just that member.
  const std::optional<net::StructuredDictionary> signatures =
      net::ParseStructuredDictionary(signature_text);
  if (!signatures) {
    add_issue(Code::kInvalidSignatureHeader);
    return set;
  }
  const std::optional<net::StructuredDictionary> inputs =
      net::ParseStructuredDictionary(input_text);
  if (!inputs) {
    add_issue(Code::kInvalidSignatureInputHeader);
    return set;
  }

  // Runs over the "Signature" members, so a label found only in "Signature-Input" is not looked at
  // and raises no issue.
  for (const auto& [member_label, member] : *signatures) {
    // A plain name: C++20 lambdas cannot capture a structured binding.
    const auto& label = member_label;
    MessageSignature signature;
    signature.label = label;
    // The inner-list test comes first because an inner list may be empty, and items[0] would then
    // not exist.
    if (member.is_inner_list ||
        member.items[0].item.type !=
            net::StructuredItem::Type::kByteSequence) {
      add_issue(Code::kSignatureHeaderValueIsNotByteSequence);
      continue;
    }
    if (!member.items[0].parameters.empty()) {
      add_issue(Code::kSignatureHeaderValueIsParameterized);
      continue;
    }
    const std::string& bytes = member.items[0].item.text;
    if (bytes.size() != 64) {
      add_issue(Code::kSignatureHeaderValueIsIncorrectLength);
      continue;
    }
    signature.signature.assign(bytes.begin(), bytes.end());
    const auto input = std::find_if(
        inputs->begin(), inputs->end(),
        [&label](const auto& entry) { return entry.first == label; });
    if (input == inputs->end()) {
      add_issue(Code::kSignatureInputHeaderMissingLabel);
      continue;
    }
    if (!input->second.is_inner_list) {
      add_issue(Code::kSignatureInputHeaderValueNotInnerList);
      continue;
    }
    const std::optional<std::optional<Code>> result =
        ReadSignatureInput(input->second, &signature, &set);
    if (!result) continue;
    if (*result) {
      add_issue(**result);
      continue;
    }
    // Reached only when the member passed each check. One that failed halfway leaves nothing but
    // its issues, since its partly filled `signature` is dropped.
    set.signatures.push_back(std::move(signature));
  }
  return set;
}

// Writes one line per component in list order: quoted name, parameters, colon, space, value, such
// as "@path";req: /p/a. The first component without a value ends the work, and no partial base is
// returned.
std::variant<std::string, MessageSignatureIssueCode> BuildSignatureBase(
    const MessageSignature& signature, const SignedRequestInfo& request,
    const net::HttpResponseHeaders& headers) {
  std::string base;
  for (const SignatureComponent& component : signature.components) {
    std::variant<std::string, Code> value =
        component.name.starts_with('@')
            ? DerivedValue(component, request, headers)
            : HeaderValue(component, request, headers);
    if (const Code* issue = std::get_if<Code>(&value)) return *issue;
    base += "\"" + component.name + "\"";
    for (const SignatureComponentParam& param : component.params) {
      switch (param.kind) {
        case Kind::kName:
          base += ";name=\"" + param.value.value_or("") + "\"";
          break;
        case Kind::kReq:
          base += ";req";
          break;
        case Kind::kSf:
          base += ";sf";
          break;
        case Kind::kBs:
          base += ";bs";
          break;
      }
    }
    base += ": " + std::get<std::string>(value) + "\n";
  }
  // No line break follows the last line. The signature covers these exact bytes, so an extra one
  // would break verification.
  base += signature.signature_params;
  return base;
}

// Stops at the first failure, so signatures after it go unchecked and at most one issue is added.
// Issues go into a different vector from the one being looped over, so the loop stays valid.
bool VerifyMessageSignatures(MessageSignatureSet* set,
                             const SignedRequestInfo& request,
                             const net::HttpResponseHeaders& headers,
                             base::WallClockSource* clock) {
  const int64_t now = UnixSeconds(clock->Now());
  for (const MessageSignature& signature : set->signatures) {
    // A signature still holds in its expiry second: with now at 1700000000, expires=1700000000
    // passes and 1699999999 fails. Without expires there is no time limit.
    if (signature.expires && *signature.expires < now) {
      set->issues.push_back(
          {Code::kValidationFailedSignatureExpired, std::nullopt, std::nullopt});
      return false;
    }
    std::variant<std::string, Code> base =
        BuildSignatureBase(signature, request, headers);
    if (const Code* issue = std::get_if<Code>(&base)) {
      set->issues.push_back({*issue, std::nullopt, std::nullopt});
      return false;
    }
    // ED25519_verify takes bare pointers and reads 32 key bytes and 64 signature bytes. The parser
    // ensures these sizes, but a caller can hand in a set built otherwise.
    if (!signature.keyid || signature.keyid->size() != 32 ||
        signature.signature.size() != 64) {
      set->issues.push_back(
          {Code::kValidationFailedInvalidLength, std::nullopt, std::nullopt});
      return false;
    }
    const std::string& text = std::get<std::string>(base);
    if (ED25519_verify(reinterpret_cast<const uint8_t*>(text.data()),
                       text.size(), signature.signature.data(),
                       signature.keyid->data()) != 1) {
      set->issues.push_back(
          {Code::kValidationFailedSignatureMismatch, text, std::nullopt});
      return false;
    }
  }
  return true;
}

std::optional<int32_t> CheckResponseMessageSignatures(
    const SignedRequestInfo& request, const net::HttpResponseHeaders* headers,
    const std::vector<std::vector<uint8_t>>& expected_keys,
    MessageSignatureIssueObserver* observer, const std::string& request_id,
    base::WallClockSource* clock) {
  // Returns before the observer is told, so these two cases produce no report.
  if (!headers || !request.url.is_valid()) return std::nullopt;
  MessageSignatureSet set = ParseMessageSignatures(*headers);
  bool passed = true;
  if (!set.signatures.empty()) {
    passed = VerifyMessageSignatures(&set, request, *headers, clock);
    // Keys are compared only after every signature has verified, since until then a keyid is a
    // mere claim. Verification also ensures that keyid is set, which the dereference below relies
    // on.
    if (passed && !expected_keys.empty()) {
      const bool matched = std::any_of(
          set.signatures.begin(), set.signatures.end(),
          [&expected_keys](const MessageSignature& signature) {
            return std::find(expected_keys.begin(), expected_keys.end(),
                             *signature.keyid) != expected_keys.end();
          });
      if (!matched) {
        std::vector<std::string> assertions;
        for (const std::vector<uint8_t>& key : expected_keys) {
          assertions.push_back(base::EncodeBase64(key));
        }
        set.issues.push_back({Code::kValidationFailedIntegrityMismatch,
                              std::nullopt, std::move(assertions)});
        passed = false;
      }
    }
  }
  // Runs for passing responses too, possibly with an empty list, and before the result is
  // returned, so a blocked response is also reported.
  if (observer && !request_id.empty()) {
    observer->OnMessageSignatureIssues(request_id, request.url, set.issues);
  }
  // The signatures parsed here are the response's own signature set: a
  // response that passed is let through.
  if (passed) return std::nullopt;
  return kMessageSignatureBlockedReason;
}

}  // namespace network
