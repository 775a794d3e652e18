// The built-in table of DNS-over-HTTPS providers. The destinations are
// placeholders under reserved names and documentation addresses, so that
// nothing built from the table reaches a public server unless a
// configuration names one; ids, features and display flags are the
// providers' own.

#include <array>

#include "base/feature_list.h"
#include "net/dns/doh_provider_entry.h"

namespace net {

namespace {

// The switches are constant-initialised, so they are ready before any dynamic initialisation runs.
// A row stores the address of its switch and DohProviderEntry keeps a reference to it, so they
// need static storage. The quoted name is a string of its own which the unit test compares
// literally; renaming the variable does not change it.
constinit const base::Feature kDohProviderCleanBrowsingAdult{
    "DohProviderCleanBrowsingAdult", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderCleanBrowsingFamily{
    "DohProviderCleanBrowsingFamily", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderCleanBrowsingSecure{
    "DohProviderCleanBrowsingSecure", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderCloudflare{
    "DohProviderCloudflare", base::FEATURE_ENABLED_BY_DEFAULT};
// Off by default, yet its row is still built and listed: GetList() does not look at the switches.
// A caller that wants only active providers has to ask IsDohProviderEnabled() for each entry.
constinit const base::Feature kDohProviderCloudflareFamily{
    "DohProviderCloudflareFamily", base::FEATURE_DISABLED_BY_DEFAULT};
// Off as well, while plain Cloudflare is on; the three rows are switched independently of each
// other.
constinit const base::Feature kDohProviderCloudflareSecurity{
    "DohProviderCloudflareSecurity", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderComcast{
    "DohProviderComcast", base::FEATURE_ENABLED_BY_DEFAULT};
// The template in this provider's row has no "dns" variable, so its queries are sent as POST
// bodies. The rows of Quad9Cdn and Quad9Insecure do the same, and the remaining rows use GET.
constinit const base::Feature kDohProviderCox{
    "DohProviderCox", base::FEATURE_ENABLED_BY_DEFAULT};
// Its row leaves the global display flag off and names one country instead. The rows of DNS4EU,
// Dnssb, Iij and NextDns follow the same pattern with their own country lists.
constinit const base::Feature kDohProviderCznic{
    "DohProviderCznic", base::FEATURE_ENABLED_BY_DEFAULT};
// The switch name says "Dns4eu" while the provider id in the row is "DNS4EU". Both are compared
// exactly, so a switch name cannot be built by putting a prefix before the id.
constinit const base::Feature kDohProviderDns4eu{
    "DohProviderDns4eu", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderDnssb{
    "DohProviderDnssb", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderTalvio{
    "DohProviderTalvio", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderTalvioDns64{
    "DohProviderTalvioDns64", base::FEATURE_ENABLED_BY_DEFAULT};
// The row has no classic addresses, so it cannot be found by the address of a name server, but it
// does list two DNS-over-TLS host names.
constinit const base::Feature kDohProviderIij{
    "DohProviderIij", base::FEATURE_ENABLED_BY_DEFAULT};
// The row gives DNS-over-HTTPS server addresses with .21 ahead of .20. The order has no effect,
// because RowServerConfig() sorts them into a single group.
constinit const base::Feature kDohProviderLevonet{
    "DohProviderLevonet", base::FEATURE_ENABLED_BY_DEFAULT};
// The row has neither classic addresses nor DNS-over-TLS host names, which leaves nothing to match
// a configured name server against.
constinit const base::Feature kDohProviderNextDns{
    "DohProviderNextDns", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderOpenDNS{
    "DohProviderOpenDNS", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderOpenDNSFamily{
    "DohProviderOpenDNSFamily", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderQuad9Cdn{
    "DohProviderQuad9Cdn", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderQuad9Insecure{
    "DohProviderQuad9Insecure", base::FEATURE_ENABLED_BY_DEFAULT};
// Off by default although its row has a UI name, a policy and the global display flag. The display
// fields say nothing about the switch, so both have to be looked at.
constinit const base::Feature kDohProviderQuad9Secure{
    "DohProviderQuad9Secure", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderQuickline{
    "DohProviderQuickline", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDohProviderSpectrum1{
    "DohProviderSpectrum1", base::FEATURE_ENABLED_BY_DEFAULT};
// A new provider needs a switch here, a row in Rows() and an expected row at the same position in
// the unit test.
constinit const base::Feature kDohProviderSpectrum2{
    "DohProviderSpectrum2", base::FEATURE_ENABLED_BY_DEFAULT};

// Source data for GetList(), which reads it once. The texts are views of string literals and stay
// valid for the whole run, and DohProviderEntry makes its own copies of them.
const std::vector<DohProviderEntry::Row>& Rows() {
  // Fields are filled by position: id, switch, classic addresses, DNS-over-TLS host names,
  // template, server addresses, UI name, privacy policy, global flag, countries. Several
  // neighbours share a type, so the compiler accepts a swap. A host name among the addresses stops
  // the process when the list is built, but an address among the host names passes unnoticed. An
  // empty pair of braces means an empty list. The vector is allocated once and not freed, so no
  // destructor runs at exit.
  static const auto* const rows = new std::vector<DohProviderEntry::Row>{
    {"CleanBrowsingAdult", &kDohProviderCleanBrowsingAdult,
     {"192.0.2.2", "2001:db8::1:1"},
     {"dot.cleanbrowsingadult.doh.example"},
     "https://cleanbrowsingadult.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"CleanBrowsingFamily", &kDohProviderCleanBrowsingFamily,
     {"192.0.2.4", "2001:db8::2:1"},
     {"dot.cleanbrowsingfamily.doh.example", "dns.cleanbrowsingfamily.doh.example"},
     "https://cleanbrowsingfamily.doh.example/dns-query{?dns}",
     {},
     "CleanBrowsingFamily", "https://cleanbrowsingfamily.doh.example/privacy", true,
     {}},
    {"CleanBrowsingSecure", &kDohProviderCleanBrowsingSecure,
     {"192.0.2.6", "192.0.2.7", "2001:db8::3:1", "2001:db8::3:2"},
     {"dot.cleanbrowsingsecure.doh.example"},
     "https://cleanbrowsingsecure.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"Cloudflare", &kDohProviderCloudflare,
     {"192.0.2.8", "2001:db8::4:1"},
     {},
     "https://cloudflare.doh.example/dns-query{?dns}",
     {},
     "Cloudflare", "https://cloudflare.doh.example/privacy", true,
     {}},
    {"CloudflareFamily", &kDohProviderCloudflareFamily,
     {"192.0.2.10", "2001:db8::5:1"},
     {"dot.cloudflarefamily.doh.example"},
     "https://cloudflarefamily.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"CloudflareSecurity", &kDohProviderCloudflareSecurity,
     {"192.0.2.12", "192.0.2.13", "2001:db8::6:1", "2001:db8::6:2"},
     {"dot.cloudflaresecurity.doh.example", "dns.cloudflaresecurity.doh.example"},
     "https://cloudflaresecurity.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"Comcast", &kDohProviderComcast,
     {"192.0.2.14", "2001:db8::7:1"},
     {"dot.comcast.doh.example"},
     "https://comcast.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"Cox", &kDohProviderCox,
     {"192.0.2.16", "2001:db8::8:1"},
     {},
     "https://cox.doh.example/dns-query",
     {},
     "", "", false,
     {}},
    {"Cznic", &kDohProviderCznic,
     {"192.0.2.18", "192.0.2.19", "2001:db8::9:1", "2001:db8::9:2"},
     {"dot.cznic.doh.example"},
     "https://cznic.doh.example/dns-query{?dns}",
     {},
     "Cznic", "https://cznic.doh.example/privacy", false,
     {"CZ"}},
    {"DNS4EU", &kDohProviderDns4eu,
     {},
     {"dot.dns4eu.doh.example", "dns.dns4eu.doh.example"},
     "https://dns4eu.doh.example/dns-query{?dns}",
     {"198.51.100.10", "198.51.100.11", "2001:db8:100::10", "2001:db8:100::11"},
     "DNS4EU", "https://dns4eu.doh.example/privacy", false,
     {"AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE", "IT", "LV", "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE"}},
    {"Dnssb", &kDohProviderDnssb,
     {"192.0.2.22", "2001:db8::b:1"},
     {"dot.dnssb.doh.example"},
     "https://dnssb.doh.example/dns-query{?dns}",
     {},
     "Dnssb", "https://dnssb.doh.example/privacy", false,
     {"EE", "DE"}},
    {"Talvio", &kDohProviderTalvio,
     {"192.0.2.24", "192.0.2.25", "2001:db8::c:1", "2001:db8::c:2"},
     {},
     "https://talvio.doh.example/dns-query{?dns}",
     {},
     "Talvio", "https://talvio.doh.example/privacy", true,
     {}},
    {"TalvioDns64", &kDohProviderTalvioDns64,
     {"192.0.2.26", "2001:db8::d:1"},
     {"dot.talviodns64.doh.example"},
     "https://talviodns64.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"Iij", &kDohProviderIij,
     {},
     {"dot.iij.doh.example", "dns.iij.doh.example"},
     "https://iij.doh.example/dns-query{?dns}",
     {},
     "Iij", "https://iij.doh.example/privacy", false,
     {"JP"}},
    {"Levonet", &kDohProviderLevonet,
     {"192.0.2.30", "192.0.2.31", "2001:db8::f:1", "2001:db8::f:2"},
     {"dot.levonet.doh.example"},
     "https://levonet.doh.example/dns-query{?dns}",
     {"198.51.100.21", "198.51.100.20", "2001:db8:100::21", "2001:db8:100::20"},
     "", "", false,
     {}},
    {"NextDns", &kDohProviderNextDns,
     {},
     {},
     "https://nextdns.doh.example/dns-query{?dns}",
     {},
     "NextDns", "https://nextdns.doh.example/privacy", false,
     {"US"}},
    {"OpenDNS", &kDohProviderOpenDNS,
     {"192.0.2.34", "2001:db8::11:1"},
     {"dot.opendns.doh.example"},
     "https://opendns.doh.example/dns-query{?dns}",
     {},
     "OpenDNS", "https://opendns.doh.example/privacy", true,
     {}},
    {"OpenDNSFamily", &kDohProviderOpenDNSFamily,
     {"192.0.2.36", "192.0.2.37", "2001:db8::12:1", "2001:db8::12:2"},
     {"dot.opendnsfamily.doh.example", "dns.opendnsfamily.doh.example"},
     "https://opendnsfamily.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"Quad9Cdn", &kDohProviderQuad9Cdn,
     {"192.0.2.38", "2001:db8::13:1"},
     {"dot.quad9cdn.doh.example"},
     "https://quad9cdn.doh.example/dns-query",
     {},
     "", "", false,
     {}},
    {"Quad9Insecure", &kDohProviderQuad9Insecure,
     {"192.0.2.40", "2001:db8::14:1"},
     {},
     "https://quad9insecure.doh.example/dns-query",
     {},
     "", "", false,
     {}},
    {"Quad9Secure", &kDohProviderQuad9Secure,
     {"192.0.2.42", "192.0.2.43", "2001:db8::15:1", "2001:db8::15:2"},
     {"dot.quad9secure.doh.example"},
     "https://quad9secure.doh.example/dns-query{?dns}",
     {},
     "Quad9Secure", "https://quad9secure.doh.example/privacy", true,
     {}},
    {"Quickline", &kDohProviderQuickline,
     {"192.0.2.44", "2001:db8::16:1"},
     {"dot.quickline.doh.example", "dns.quickline.doh.example"},
     "https://quickline.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"Spectrum1", &kDohProviderSpectrum1,
     {"192.0.2.46", "2001:db8::17:1"},
     {"dot.spectrum1.doh.example"},
     "https://spectrum1.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
    {"Spectrum2", &kDohProviderSpectrum2,
     {"192.0.2.48", "192.0.2.49", "2001:db8::18:1", "2001:db8::18:2"},
     {},
     "https://spectrum2.doh.example/dns-query{?dns}",
     {},
     "", "", false,
     {}},
  };
  return *rows;
}

}  // namespace

// The first call converts the whole table, so one malformed row stops the process even if that
// provider is switched off. Later calls just return the stored list.
const DohProviderEntry::List& DohProviderEntry::GetList() {
  // Built once, thread-safe, and never freed: entries are referenced for
  // the life of the process.
  static const List* const list = [] {
    auto* entries = new List;
    // Entries cannot be copied, so each is allocated on its own and the list holds pointers.
    // Appending in row order keeps index i of the list equal to row i, which the unit test relies
    // on.
    for (const Row& row : Rows()) entries->push_back(new DohProviderEntry(row));
    return entries;
  }();
  // The same object each time, so callers may keep the reference or pointers to single entries.
  return *list;
}

}  // namespace net
