// A fuzz entry point over the HTTP cache's transactions: the input is a
// store and a sequence of operations on one HttpCache (start transactions
// with methods, load flags, queries, ranges and a connected callback; read
// with lengths from 1 to 2^31-1; restart them past an error or with
// credentials; destroy them at any step; doom entries; hold and release
// the store's and the network's answers; move the clocks; switch the
// cache's own settings and record logical clears; run the task loop), and
// the scripted network below answers each request from the next input
// bytes, "No-Vary-Search" rules among its headers.
// Every byte a caller reads is held against the resource it asked for.
// Replayed over the committed corpus by the unit tests and usable as a
// libFuzzer target.

#ifndef NET_HTTP_CACHE_TEST_HTTP_CACHE_FUZZ_ENTRY_POINTS_H_
#define NET_HTTP_CACHE_TEST_HTTP_CACHE_FUZZ_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

namespace net::test {

// Byte 0 picks the store (the memory store at one of several limits, or a
// memory store that passes for a disk store or a memory one and can hold
// its answers); the rest is read as operations. A byte a caller reads that
// the network never sent for its URL at that offset, a 304 for a caller
// that sent no validator (the network answers 304 only to conditional
// requests), a callback that runs twice or without a pending call, or a
// crash is a fatal check.
void FuzzHttpCache(const uint8_t* data, size_t size);

}  // namespace net::test

#endif  // NET_HTTP_CACHE_TEST_HTTP_CACHE_FUZZ_ENTRY_POINTS_H_
