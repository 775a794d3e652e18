#include "webdriver/extension_loader.h"

#include <optional>

#include "base/base_paths.h"
#include "base/base64.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "extension_package/crypto.h"
#include "extension_package/package_id.h"
#include "extension_package/vpk3_verifier.h"
#include "url/canonical_url.h"
#include "zip/zip.h"

namespace webdriver {
namespace {

constexpr std::string_view kVpk3Magic = "Vp24";
constexpr size_t kMaxManifestDepth = 200;

CommandStatus Failure(const std::string& details) {
  return CommandStatus::UnknownError(details);
}

// The package's key (DER bytes and base64 text) and the id made from it.
struct PackageKey {
  std::string base64;
  ExtensionId id;
  bool from_vpk_header = false;
};

CommandStatus VerifyPackage(const base::FilePath& package, PackageKey* key) {
  extension_package::VpkVerifyOutput output;
  const extension_package::VpkVerifyResult result =
      extension_package::VerifyVpk3(package, extension_package::VpkFormat::kVpk3,
                                    {}, {}, &output);
  switch (result) {
    case extension_package::VpkVerifyResult::kOkFull:
      break;
    case extension_package::VpkVerifyResult::kErrorHeaderInvalid:
      return Failure(
          "VPK verification failed to parse extension header. Vellum "
          "supports only VPK3 format. Does the extension need to be "
          "updated?");
    default:
      return Failure("VPK verification failed: " +
                     std::to_string(static_cast<int>(result)));
  }
  key->base64 = output.public_key;
  key->id = output.package_id;
  key->from_vpk_header = true;
  return CommandStatus();
}

// A plain zip carries no key: the extension gets a fresh one, whose
// private half is never needed.
CommandStatus MakeKey(PackageKey* key) {
  const extension_package::PrivateKey private_key =
      extension_package::GenerateRsa2048();
  const std::string public_key =
      private_key ? extension_package::ExportEVPPublicKey(*private_key)
                  : std::string();
  if (public_key.empty()) return Failure("cannot generate extension key");
  key->base64 = base::EncodeBase64(public_key);
  key->id = ExtensionIdFromKey(public_key);
  return CommandStatus();
}

// Adds the package's key to a manifest without one; otherwise the
// manifest's key decides the id.
CommandStatus ApplyManifestKey(const base::FilePath& manifest_path,
                               base::DictValue& manifest,
                               const PackageKey& key, ExtensionId* id) {
  *id = key.id;
  const std::string* manifest_key = base::DictFindString(manifest, "key");
  if (!manifest_key) {
    base::DictSetStringView(manifest, "key", key.base64);
    const std::optional<std::string> text =
        base::JsonWriteToString(kMaxManifestDepth, manifest);
    if (!text || !base::WriteFile(manifest_path, *text)) {
      return Failure("cannot add 'key' to manifest");
    }
    return CommandStatus();
  }
  std::string manifest_key_bytes;
  if (!base::DecodeBase64(*manifest_key, &manifest_key_bytes)) {
    return Failure("'key' in manifest is not base64 encoded");
  }
  const ExtensionId manifest_id = ExtensionIdFromKey(manifest_key_bytes);
  if (manifest_id == key.id) return CommandStatus();
  *id = manifest_id;
  if (key.from_vpk_header) {
    LOG(WARNING)
        << "Public key in vpk header is different from key in manifest"
        << "\nkey from header:   " << key.base64
        << "\nkey from manifest: " << *manifest_key
        << "\ngenerated extension id from header key:   " << key.id
        << "\ngenerated extension id from manifest key: " << manifest_id;
  }
  return CommandStatus();
}

}  // namespace

ExtensionId ExtensionIdFromKey(std::string_view public_key_der) {
  return extension_package::PackageIdFromPublicKey(public_key_der);
}

CommandStatus ExtensionBackgroundPage(const base::DictValue& manifest,
                                      const ExtensionId& id,
                                      std::string* url) {
  url->clear();
  const std::optional<bool> persistent =
      base::DictFindBoolByPath(manifest, "background.persistent");
  std::string page;
  if (base::DictFindByPath(manifest, "background.scripts")) {
    page = "_generated_background_page.html";
  }
  if (const std::string* named =
          base::DictFindStringByPath(manifest, "background.page")) {
    page = *named;
  }
  if (page.empty() || persistent == false) return CommandStatus();
  *url = url::CanonicalURL("vellum-extension://" + id + "/")
             .ResolveRelative(page)
             .ValidSpec();
  return CommandStatus();
}

CommandStatus UnpackExtension(const std::string& base64_package,
                              const base::FilePath& temp_dir,
                              base::FilePath* extension_dir,
                              std::string* background_page) {
  std::string text;
  base::RemoveCharsInSet(base64_package, "\n", &text);
  std::string package;
  if (!base::DecodeBase64(text, &package)) {
    return Failure("cannot base64 decode");
  }

  base::ScopedTempDir package_dir;
  if (!package_dir.CreateUniqueTempDir(base::ScopedTempDirPrefix())) {
    return Failure("cannot create temp dir");
  }
  const base::FilePath package_path = package_dir.GetPath().Append("temp.vpk");
  if (!base::WriteFile(package_path, package)) {
    return Failure("cannot write file");
  }
  if (package.size() < kVpk3Magic.size()) {
    return Failure("cannot extract magic number");
  }

  PackageKey key;
  const CommandStatus keyed =
      std::string_view(package).substr(0, kVpk3Magic.size()) == kVpk3Magic
          ? VerifyPackage(package_path, &key)
          : MakeKey(&key);
  if (keyed.IsError()) return keyed;

  // A VPK3 file is unzipped as it is: the archive is found behind the
  // header.
  const base::FilePath directory = temp_dir.Append("extension_" + key.id);
  if (!zip::Unzip(package_path, directory)) {
    return Failure("cannot unzip");
  }

  const base::FilePath manifest_path = directory.Append("manifest.json");
  std::string manifest_text;
  if (!base::ReadFileToString(manifest_path, &manifest_text)) {
    return Failure("cannot read manifest");
  }
  std::optional<base::Value> parsed = base::JsonReadValue(
      manifest_text, base::JSON_READ_STRICT, kMaxManifestDepth);
  base::DictValue* manifest = parsed ? base::ValueGetIfDict(*parsed) : nullptr;
  if (!manifest) return Failure("invalid manifest");

  ExtensionId id;
  CommandStatus status = ApplyManifestKey(manifest_path, *manifest, key, &id);
  if (status.IsError()) return status;
  std::string page;
  status = ExtensionBackgroundPage(*manifest, id, &page);
  if (status.IsError()) return status;
  *extension_dir = directory;
  *background_page = page;
  return CommandStatus();
}

CommandStatus ProcessExtensions(const std::vector<std::string>& extensions,
                                const base::FilePath& temp_dir,
                                Switches* switches,
                                std::vector<std::string>* background_pages) {
  if (extensions.empty()) return CommandStatus();
  std::vector<std::string> pages;
  std::string directories;
  for (size_t i = 0; i < extensions.size(); ++i) {
    base::FilePath directory;
    std::string page;
    const CommandStatus status =
        UnpackExtension(extensions[i], temp_dir, &directory, &page);
    if (status.IsError()) {
      return CommandStatus(
          kSessionNotCreated,
          "cannot process extension #" + std::to_string(i + 1), status);
    }
    if (!directories.empty()) directories += ",";
    directories += directory.value();
    if (!page.empty()) pages.push_back(std::move(page));
  }
  AppendToSwitchList(switches, "load-extension", directories);
  *background_pages = std::move(pages);
  return CommandStatus();
}

void AppendToSwitchList(Switches* switches, const std::string& name,
                        const std::string& value) {
  std::string list = switches->GetSwitchValue(name);
  if (!list.empty()) list += ",";
  list += value;
  switches->SetSwitch(name, list);
}

}  // namespace webdriver
