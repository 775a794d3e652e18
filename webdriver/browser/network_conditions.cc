#include "webdriver/browser/network_conditions.h"

#include <optional>
#include <string>

#include "base/json/json_reader.h"
#include "base/values.h"

namespace webdriver {

namespace {

// Throughputs in kilobytes per second, latencies in milliseconds.
constexpr char kNetworkList[] = R"([
  {"id": "offline", "title": "Offline", "throughput": 0, "latency": 0},
  {"id": "gprs", "title": "GPRS", "throughput": 50, "latency": 500},
  {"id": "edge", "title": "Regular 2G", "throughput": 250, "latency": 300},
  {"id": "2g+", "title": "Good 2G", "throughput": 450, "latency": 150},
  {"id": "3g", "title": "Regular 3G", "throughput": 750, "latency": 100},
  {"id": "3g+", "title": "Good 3G", "throughput": 1536.0, "latency": 40},
  {"id": "4g", "title": "Regular 4G", "throughput": 4096.0, "latency": 20},
  {"id": "dsl", "title": "DSL", "throughput": 2048.0, "latency": 5},
  {"id": "wifi", "title": "WiFi", "throughput": 30720.0, "latency": 2},
  {"id": "online", "title": "No throttling", "throughput": -1, "latency": 0}
])";

CommandStatus Malformed(const char* text) {
  return CommandStatus::UnknownError(text);
}

}  // namespace

CommandStatus FindNetworkConditions(const std::string& name,
                                    NetworkConditions* conditions) {
  base::JsonReadResult list =
      base::JsonReadWithErrorDefaultDepth(kNetworkList, 0);
  if (!list) {
    return CommandStatus::UnknownError("could not parse network list because " +
                                       list.error().message);
  }
  const base::ListValue* networks = base::ValueGetIfList(list.value());
  if (!networks)
    return Malformed("malformed networks list");
  for (const base::Value& item : *networks) {
    const base::DictValue* network = base::ValueGetIfDict(item);
    if (!network)
      return Malformed("malformed network in list: should be a dictionary");
    const std::string* title = base::DictFindString(*network, "title");
    if (!title)
      return Malformed("malformed network title: should be a string");
    if (*title != name)
      continue;
    std::optional<double> latency = base::DictFindDouble(*network, "latency");
    if (!latency)
      return Malformed("malformed network latency: should be a double");
    std::optional<double> throughput =
        base::DictFindDouble(*network, "throughput");
    if (!throughput)
      return Malformed("malformed network throughput: should be a double");
    *conditions = NetworkConditions();
    conditions->latency = *latency;
    conditions->download_throughput = *throughput * 1024;
    conditions->upload_throughput = *throughput * 1024;
    return CommandStatus();
  }
  return Malformed("must be a valid network");
}

}  // namespace webdriver
