#include "webdriver/browser/mobile_device.h"

#include <optional>
#include <string_view>

#include "base/json/json_reader.h"
#include "base/logging.h"
#include "base/values.h"

namespace webdriver {

namespace {

// The compiled-in presets: device name to {"userAgent", "deviceMetrics",
// "type", optional "clientHints"}. "%s" in a user agent stands for the
// browser version; the type decides the inferred mobile flag of a preset
// without client hints.
constexpr char kMobileDevicePresets[] = R"json({
  "Ostrel Mira 3": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 640, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Ostrel Mira 3", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira 4": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 740, "deviceScaleFactor": 4, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Ostrel Mira 4", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira 5": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 780, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Ostrel Mira 5", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira 6": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 384, "height": 854, "deviceScaleFactor": 2.8125, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Ostrel Mira 6", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira 7": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 393, "height": 851, "deviceScaleFactor": 2.75, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Ostrel Mira 7", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira 8": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 393, "height": 873, "deviceScaleFactor": 2.75, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "14", "architecture": "", "model": "Ostrel Mira 8", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira 9": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 732, "deviceScaleFactor": 3.5, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Ostrel Mira 9", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira Plus 5": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 892, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Ostrel Mira Plus 5", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira Plus 6": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 915, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Ostrel Mira Plus 6", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira Plus 7": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 800, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Ostrel Mira Plus 7", "bitness": "", "mobile": true, "wow64": false}
  },
  "Ostrel Mira Plus 8": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 384, "height": 824, "deviceScaleFactor": 2.8125, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Ostrel Mira Plus 8", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc 10": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 411, "height": 731, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "14", "architecture": "", "model": "Quennet Arc 10", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc 11": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 720, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Quennet Arc 11", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc 12": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 846, "deviceScaleFactor": 3.5, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Quennet Arc 12", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc 13": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 320, "height": 658, "deviceScaleFactor": 4.5, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Quennet Arc 13", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc 14": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 640, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Quennet Arc 14", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc Lite 11": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 740, "deviceScaleFactor": 4, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Quennet Arc Lite 11", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc Lite 12": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 780, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "14", "architecture": "", "model": "Quennet Arc Lite 12", "bitness": "", "mobile": true, "wow64": false}
  },
  "Quennet Arc Lite 13": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 384, "height": 854, "deviceScaleFactor": 2.8125, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Quennet Arc Lite 13", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo One 1": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 393, "height": 851, "deviceScaleFactor": 2.75, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Tarvo One 1", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo One 2": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 393, "height": 873, "deviceScaleFactor": 2.75, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Tarvo One 2", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo One 3": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 732, "deviceScaleFactor": 3.5, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Tarvo One 3", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo One 4": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 892, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Tarvo One 4", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo One 5": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 915, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "14", "architecture": "", "model": "Tarvo One 5", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo Fold 2": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 800, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Tarvo Fold 2", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo Fold 3": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 384, "height": 824, "deviceScaleFactor": 2.8125, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Tarvo Fold 3", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo Fold 4": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 411, "height": 731, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Tarvo Fold 4", "bitness": "", "mobile": true, "wow64": false}
  },
  "Tarvo Fold 5": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 720, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Tarvo Fold 5", "bitness": "", "mobile": true, "wow64": false}
  },
  "Lumisk Pocket 2": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 846, "deviceScaleFactor": 3.5, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Lumisk Pocket 2", "bitness": "", "mobile": true, "wow64": false}
  },
  "Lumisk Pocket 3": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 320, "height": 658, "deviceScaleFactor": 4.5, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "14", "architecture": "", "model": "Lumisk Pocket 3", "bitness": "", "mobile": true, "wow64": false}
  },
  "Lumisk Pocket 4": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 640, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Lumisk Pocket 4", "bitness": "", "mobile": true, "wow64": false}
  },
  "Lumisk Pocket 5": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 740, "deviceScaleFactor": 4, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Lumisk Pocket 5", "bitness": "", "mobile": true, "wow64": false}
  },
  "Lumisk Pocket 6": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 780, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Lumisk Pocket 6", "bitness": "", "mobile": true, "wow64": false}
  },
  "Lumisk Pocket 7": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 384, "height": 854, "deviceScaleFactor": 2.8125, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Lumisk Pocket 7", "bitness": "", "mobile": true, "wow64": false}
  },
  "Brevan Go 8": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 393, "height": 851, "deviceScaleFactor": 2.75, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Brevan Go 8", "bitness": "", "mobile": true, "wow64": false}
  },
  "Brevan Go 9": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 393, "height": 873, "deviceScaleFactor": 2.75, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "14", "architecture": "", "model": "Brevan Go 9", "bitness": "", "mobile": true, "wow64": false}
  },
  "Brevan Go 10": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 732, "deviceScaleFactor": 3.5, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Brevan Go 10", "bitness": "", "mobile": true, "wow64": false}
  },
  "Brevan Go 11": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 892, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Brevan Go 11", "bitness": "", "mobile": true, "wow64": false}
  },
  "Corvale Note 4": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 412, "height": 915, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Corvale Note 4", "bitness": "", "mobile": true, "wow64": false}
  },
  "Corvale Note 5": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 800, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Corvale Note 5", "bitness": "", "mobile": true, "wow64": false}
  },
  "Corvale Note 6": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 384, "height": 824, "deviceScaleFactor": 2.8125, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Corvale Note 6", "bitness": "", "mobile": true, "wow64": false}
  },
  "Corvale Note 7": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 411, "height": 731, "deviceScaleFactor": 2.625, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "14", "architecture": "", "model": "Corvale Note 7", "bitness": "", "mobile": true, "wow64": false}
  },
  "Corvale Note 8": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 720, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "9", "architecture": "", "model": "Corvale Note 8", "bitness": "", "mobile": true, "wow64": false}
  },
  "Vesk Phone 5": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 320, "height": 568, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Phone 6": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 375, "height": 667, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Phone 6 Plus": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 414, "height": 736, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Phone 8": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 375, "height": 667, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Phone 10": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 375, "height": 812, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Phone 12": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Phone 12 Max": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 428, "height": 926, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Phone 14": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 393, "height": 852, "deviceScaleFactor": 3, "mobile": true, "touch": true},
    "type": "phone"
  },
  "Vesk Slate": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 768, "height": 1024, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet"
  },
  "Vesk Slate Pro": {
    "userAgent": "Mozilla/5.0 (Mauvine; Mauvine 17) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 1024, "height": 1366, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet"
  },
  "Ostrel Tab 7": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 600, "height": 960, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Ostrel Tab 7", "bitness": "", "mobile": false, "wow64": false}
  },
  "Ostrel Tab 8": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 800, "height": 1280, "deviceScaleFactor": 1.5, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Ostrel Tab 8", "bitness": "", "mobile": false, "wow64": false}
  },
  "Ostrel Tab 10": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 800, "height": 1280, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Ostrel Tab 10", "bitness": "", "mobile": false, "wow64": false}
  },
  "Quennet Pad": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 768, "height": 1024, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Quennet Pad", "bitness": "", "mobile": false, "wow64": false}
  },
  "Quennet Pad Mini": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 744, "height": 1133, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Quennet Pad Mini", "bitness": "", "mobile": false, "wow64": false}
  },
  "Quennet Pad Air": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 820, "height": 1180, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Quennet Pad Air", "bitness": "", "mobile": false, "wow64": false}
  },
  "Tarvo Tab": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 712, "height": 1138, "deviceScaleFactor": 2.25, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "12", "architecture": "", "model": "Tarvo Tab", "bitness": "", "mobile": false, "wow64": false}
  },
  "Lumisk Board": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 800, "height": 1280, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "13", "architecture": "", "model": "Lumisk Board", "bitness": "", "mobile": false, "wow64": false}
  },
  "Brevan Tab S": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 912, "height": 1368, "deviceScaleFactor": 2.5, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10", "architecture": "", "model": "Brevan Tab S", "bitness": "", "mobile": false, "wow64": false}
  },
  "Corvale Slate 11": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 1024, "height": 1366, "deviceScaleFactor": 2, "mobile": true, "touch": true},
    "type": "tablet",
    "clientHints": {"platform": "Pelorin", "platformVersion": "11", "architecture": "", "model": "Corvale Slate 11", "bitness": "", "mobile": false, "wow64": false}
  },
  "Lumisk Book 13": {
    "userAgent": "Mozilla/5.0 (X11; VeOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": false, "touch": true},
    "type": "notebook",
    "clientHints": {"platform": "Vellum OS", "platformVersion": "14541.0.0", "architecture": "", "model": "", "bitness": "", "mobile": false, "wow64": false}
  },
  "Lumisk Book 15": {
    "userAgent": "Mozilla/5.0 (X11; VeOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 1440, "height": 900, "deviceScaleFactor": 2, "mobile": false, "touch": true},
    "type": "notebook",
    "clientHints": {"platform": "Vellum OS", "platformVersion": "14541.0.0", "architecture": "", "model": "", "bitness": "", "mobile": false, "wow64": false}
  },
  "Corvale Laptop Touch": {
    "userAgent": "",
    "deviceMetrics": {"width": 1280, "height": 950, "deviceScaleFactor": 1, "mobile": false, "touch": true},
    "type": "notebook",
    "clientHints": {"platform": "Vellum OS", "platformVersion": "14541.0.0", "architecture": "", "model": "", "bitness": "", "mobile": false, "wow64": false}
  }
})json";

struct UserAgentPrefix {
  std::string_view prefix;
  const char* platform;
};

constexpr UserAgentPrefix kUserAgentPrefixes[] = {
    {"Mozilla/5.0 (Lin", "Pelorin"},
    {"Mozilla/5.0 (Win", "Windows"},
    {"Mozilla/5.0 (Mac", "macOS"},
    {"Mozilla/5.0 (X11; C", "Vellum OS"},
    // The presets' own user agent for the platform ("X11; VeOS ...").
    {"Mozilla/5.0 (X11; VeOS", "Vellum OS"},
    {"Mozilla/5.0 (X11; L", "Linux"},
    {"Mozilla/5.0 (Mauvine", "Mauvine"},
};

constexpr const char* kUserAgentPlatforms[] = {
    "Pelorin", "Vellum OS", "Argentor OS", "macOS",
    "Windows", "Mauvine",   "Linux"};

CommandStatus Malformed(const char* what) {
  return CommandStatus::UnknownError(what);
}

CommandStatus ReadMetrics(const base::DictValue& preset,
                          DeviceMetrics* metrics) {
  const base::DictValue* dict = base::DictFindDict(preset, "deviceMetrics");
  if (!dict)
    return Malformed("malformed deviceMetrics: should be a dictionary");
  std::optional<int32_t> width = base::DictFindInt(*dict, "width");
  if (!width) return Malformed("malformed device width: should be an integer");
  std::optional<int32_t> height = base::DictFindInt(*dict, "height");
  if (!height)
    return Malformed("malformed device height: should be an integer");
  std::optional<double> scale =
      base::DictFindDouble(*dict, "deviceScaleFactor");
  if (!scale)
    return Malformed("malformed device scale factor: should be a double");
  std::optional<bool> touch = base::DictFindBool(*dict, "touch");
  if (!touch) return Malformed("malformed touch: should be a bool");
  std::optional<bool> mobile = base::DictFindBool(*dict, "mobile");
  if (!mobile) return Malformed("malformed mobile: should be a bool");
  *metrics = {*width, *height, *scale, *touch, *mobile};
  return CommandStatus();
}

CommandStatus ReadClientHints(const base::DictValue& preset,
                              ClientHints* hints) {
  const base::Value* value = base::DictFind(preset, "clientHints");
  if (!value) {
    const std::string* type = base::DictFindString(preset, "type");
    hints->brands.emplace();
    hints->full_version_list.emplace();
    hints->mobile = !type || *type == "phone";
    VLOG(0) << "No 'clientHints' found. Emulation might be inadequate. "
            << "Inferring clientHints as: {architecture='', bitness='', "
            << "brands=[], fullVersionList=[], mobile="
            << (hints->mobile ? "true" : "false")
            << ", model='', platform='', platformVersion='', wow64=false}";
    return CommandStatus();
  }
  const base::DictValue* dict = base::ValueGetIfDict(*value);
  if (!dict) return Malformed("malformed clientHints: should be a dictionary");
  std::optional<bool> mobile = base::DictFindBool(*dict, "mobile");
  if (!mobile)
    return Malformed("malformed clientHints.mobile: should be a boolean");
  hints->mobile = *mobile;
  struct StringField {
    const char* key;
    const char* error;
    std::string* field;
  };
  const StringField fields[] = {
      {"platform", "malformed clientHints.platform: should be a string",
       &hints->platform},
      {"platformVersion",
       "malformed clientHints.platformVersion: should be a string",
       &hints->platform_version},
      {"architecture", "malformed clientHints.architecture: should be a string",
       &hints->architecture},
      {"model", "malformed clientHints.model: should be a string",
       &hints->model},
      {"bitness", "malformed clientHints.bitness: should be a string",
       &hints->bitness},
  };
  for (const StringField& field : fields) {
    const std::string* text = base::DictFindString(*dict, field.key);
    if (!text) return Malformed(field.error);
    *field.field = *text;
  }
  std::optional<bool> wow64 = base::DictFindBool(*dict, "wow64");
  if (!wow64)
    return Malformed("malformed clientHints.wow64: should be a boolean");
  hints->wow64 = *wow64;
  return CommandStatus();
}

}  // namespace

CommandStatus FindMobileDevice(const std::string& device_name,
                               MobileDevice* device) {
  base::JsonReadResult parsed = base::JsonReadWithErrorDefaultDepth(
      kMobileDevicePresets, base::JSON_READ_STRICT);
  if (!parsed.has_value())
    return CommandStatus::UnknownError(
        "could not parse mobile device list because " + parsed.error().message);
  const base::DictValue* presets = base::ValueGetIfDict(parsed.value());
  if (!presets) return Malformed("malformed device metrics dictionary");
  const base::DictValue* preset = base::DictFindDict(*presets, device_name);
  if (!preset) return Malformed("must be a valid device");

  MobileDevice found;
  const std::string* user_agent = base::DictFindString(*preset, "userAgent");
  if (!user_agent)
    return Malformed("malformed device user agent: should be a string");
  found.user_agent = *user_agent;
  DeviceMetrics metrics;
  CommandStatus status = ReadMetrics(*preset, &metrics);
  if (status.IsError()) return status;
  found.device_metrics = metrics;
  ClientHints hints;
  status = ReadClientHints(*preset, &hints);
  if (status.IsError()) return status;
  found.client_hints = std::move(hints);
  *device = std::move(found);
  return CommandStatus();
}

std::vector<std::string> MobileDevicePresetNames() {
  base::JsonReadResult parsed = base::JsonReadWithErrorDefaultDepth(
      kMobileDevicePresets, base::JSON_READ_STRICT);
  std::vector<std::string> names;
  const base::DictValue* presets =
      parsed.has_value() ? base::ValueGetIfDict(parsed.value()) : nullptr;
  if (!presets) return names;
  for (const auto& [name, preset] : *presets) names.push_back(name);
  return names;
}

bool PlatformFromUserAgent(const std::string& user_agent,
                           std::string* platform) {
  for (const UserAgentPrefix& row : kUserAgentPrefixes) {
    if (user_agent.starts_with(row.prefix)) {
      *platform = row.platform;
      return true;
    }
  }
  return false;
}

std::vector<std::string> UserAgentPlatformNames() {
  return std::vector<std::string>(std::begin(kUserAgentPlatforms),
                                  std::end(kUserAgentPlatforms));
}

}  // namespace webdriver
