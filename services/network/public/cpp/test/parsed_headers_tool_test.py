#!/usr/bin/env python3
"""Runs parsed_headers_tool on one response carrying every header kind and
checks the JSON record field by field."""

import json
import subprocess
import sys

BLOCK = "\r\n".join([
    "HTTP/1.1 200 OK",
    "Content-Security-Policy: script-src 'self' 'nonce-abc'; sandbox allow-scripts",
    "Content-Security-Policy-Report-Only: img-src *",
    "Allow-CSP-From: https://a.example:8443/x",
    "Cross-Origin-Embedder-Policy: credentialless; report-to=\"coep\"",
    "Cross-Origin-Opener-Policy: same-origin-allow-popups",
    "Document-Isolation-Policy: isolate-and-require-corp",
    "Connection-Allowlist: (response-origin \"https://*.b.example\");webrtc=allow",
    "Integrity-Policy: blocked-destinations=(script), endpoints=(ip)",
    "Integrity-Policy-Report-Only: sources=(eval)",
    "Origin-Agent-Cluster: ?0",
    "Accept-CH: sec-ch-ua-wow64, foo",
    "Critical-CH: (dpr)",
    "X-Frame-Options: sameorigin",
    "X-Frame-Options: deny",
    "Link: <s.js>; rel=modulepreload, <https://c.example>; rel=preconnect; crossorigin",
    "Timing-Allow-Origin: https://t.example, null",
    "Supports-Loading-Mode: prerender-cross-origin-frames",
    "Reporting-Endpoints: main=\"https://r.example/r\"",
    "No-Vary-Search: params=(\"utm\")",
    "Observe-Browsing-Topics: ?1",
    "Allow-Cross-Origin-Event-Reporting: ?0",
    "", ""])


def main():
    tool = sys.argv[1]
    result = subprocess.run([tool, "https://site.example/d/page"],
                            input=BLOCK.encode(), capture_output=True,
                            timeout=30, check=True)
    record = json.loads(result.stdout)
    errors = []

    def expect(path, value):
        node = record
        for key in path:
            node = node[key]
        if node != value:
            errors.append(f"{'/'.join(map(str, path))}: {node!r} != {value!r}")

    expect(["content_security_policy", 0, "source_lists", "script-src", "nonces"],
           ["abc"])
    expect(["content_security_policy", 0, "sandbox_flags"], 0xFFFFFFFF & ~0x90)
    expect(["content_security_policy", 1, "header", "type"], 0)
    expect(["allow_csp_from"], {"origin": "https://a.example:8443"})
    expect(["cross_origin_embedder_policy", "value"], 2)
    expect(["cross_origin_embedder_policy", "reporting_endpoint"], "coep")
    expect(["cross_origin_opener_policy", "value"], 1)
    expect(["document_isolation_policy", "value"], 1)
    expect(["connection_allowlists", "enforced", "patterns"],
           ["https://site.example", "https://*.b.example"])
    expect(["connection_allowlists", "enforced", "webrtc"], 0)
    expect(["connection_allowlists", "url"], "https://site.example/d/page")
    expect(["integrity_policy", "blocked_destinations"], [0])
    expect(["integrity_policy", "endpoints"], ["ip"])
    expect(["integrity_policy_report_only", "parsing_errors"],
           ["The Integrity-Policy-Report-Only source 'eval' is not supported."])
    expect(["origin_agent_cluster"], 2)
    expect(["accept_ch"], [25])
    expect(["critical_ch"], [1])
    expect(["xfo"], 5)
    expect(["link_headers", 0, "href"], "https://site.example/d/s.js")
    expect(["link_headers", 0, "rel"], 3)
    expect(["link_headers", 1, "cross_origin"], 1)
    expect(["timing_allow_origin"],
           {"serialized_origins": ["https://t.example", "null"]})
    expect(["supports_loading_mode"], [5])
    expect(["reporting_endpoints"], {"main": "https://r.example/r"})
    expect(["no_vary_search_with_parse_error", "no_vary_search"],
           {"no_vary_params": ["utm"], "vary_on_key_order": True})
    expect(["observe_browsing_topics"], True)
    expect(["allow_cross_origin_event_reporting"], False)
    expect(["cookie_indices"], None)
    expect(["performance_observer"], None)
    if errors:
        print("\n".join(errors))
        return 1
    print("every field as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
