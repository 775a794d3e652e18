// The URL loader's body road: partial decoding for sniffing and
// response blocking, reading from the request and writing the body pipe.

#include "services/network/loader/url_loader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/time/time.h"
#include "base/token.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/mime_sniffer.h"
#include "net/base/net_errors.h"
#include "net/http/http_connection_info.h"
#include "net/base/user_credentials.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/url_request/url_request_context.h"
#include "net/url_request/stack/url_request_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/message_signatures.h"
#include "services/network/loader/parsed_headers_record.h"
#include "services/network/loader/request_setup.h"
#include "services/network/sockets/tls_client_socket.h"
#include "services/network/loader/client_key_proxy.h"
#include "services/network/network_context/network_context.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"
#include "services/network/public/cpp/parsed_headers.h"
#include "services/network/public/cpp/synthetic_response.h"
#include "services/network/public/bindings/body_fields.h"

namespace network {

// Feeds the sniffers from partial_decoder until they have seen enough. A pending read leaves the
// loop, and OnPartialDecoderRead picks the work up later. After each finished read,
// CheckPartialDecoderResult signals through members: partial_decoder_result set means start the
// body. Both members empty means the load failed or was blocked, and the loop ends.
void URLLoader::RunPartialDecoding() {
  while (partial_decoder) {
    const int result = partial_decoder->Read(base::BindSingleUse(
        &URLLoader::OnPartialDecoderRead, weak_factory_.GetWeakHandle()));
    if (result == net::ERR_IO_PENDING) return;
    CheckPartialDecoderResult(result);
    if (partial_decoder_result) {
      StartReading();
      return;
    }
  }
}

// The asynchronous half of RunPartialDecoding. If the check leaves neither a result nor a decoder,
// an error or a block has already been dealt with and nothing more is started here.
void URLLoader::OnPartialDecoderRead(int result) {
  CheckPartialDecoderResult(result);
  if (partial_decoder_result) {
    StartReading();
  } else if (partial_decoder) {
    RunPartialDecoding();
  }
}

// Takes one decoder read: negative is an error, zero the end of the input, positive means more
// decoded bytes. The decoder is kept while a sniffer still wants data. Otherwise it is dropped,
// and its result is taken first if the load goes on.
void URLLoader::CheckPartialDecoderResult(int result) {
  if (result < 0) {
    partial_decoder.reset();
    // Completion is posted because RunPartialDecoding and OnPartialDecoderRead still look at the
    // loader's members once this returns.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("CheckPartialDecoderResult", __FILE__, __LINE__),
        base::BindSingleUse(&URLLoader::NotifyCompleted,
                            weak_factory_.GetWeakHandle(), result));
    return;
  }
  // A full decode buffer ends sniffing just as the end of the body does, since no further bytes
  // could be added for the sniffers to judge.
  const bool finished = result == 0 || !partial_decoder->HasRemainingBuffer();
  const std::span<const uint8_t> decoded = partial_decoder->DecodedData();
  // The sniffers get the whole decoded prefix again, not just the new part, cut at kSniffLimit:
  // 3000 decoded bytes are passed as 1024.
  const size_t k = std::min<size_t>(decoded.size(), kSniffLimit);
  const std::string_view data(reinterpret_cast<const char*>(decoded.data()), k);
  if (mime_sniffing_needed) SniffBodyMimeType(data, finished);
  if (orb_sniffing_needed) {
    // At the end of the input there are no new bytes to judge, so the analyzer is not given the
    // same prefix again but goes straight to its end-of-sniffing verdict below.
    OrbDecision decision =
        result == 0 ? OrbDecision::kNeedMoreData
                    : orb_analyzer->EvaluateBodyPrefix(decoded.first(k));
    if (finished && decision == OrbDecision::kNeedMoreData) {
      decision = orb_analyzer->EvaluateEndOfSniffing();
    }
    if (HandleOrbDecision(decision)) {
      partial_decoder.reset();
      return;
    }
    if (orb_sniffing_needed) return;
  }
  // Reached once ORB is settled or was not needed. MIME sniffing may still want data, and then the
  // decoder stays for another read.
  if (!mime_sniffing_needed) {
    partial_decoder_result = partial_decoder->TakeResult();
    partial_decoder.reset();
  }
}

// Returns true if the response was blocked, in which case the caller must stop working on the body
// at once. kNeedMoreData leaves the analyzer and the flag in place for the next read.
bool URLLoader::HandleOrbDecision(OrbDecision decision) {
  switch (decision) {
    case OrbDecision::kAllow:
      orb_analyzer.reset();
      orb_sniffing_needed = false;
      return false;
    case OrbDecision::kBlock:
      BlockResponseForOrb();
      // BlockResponseForOrb returns early, with the analyzer still set, when it cannot make a
      // pipe; this reset covers that path too.
      orb_analyzer.reset();
      orb_sniffing_needed = false;
      return true;
    case OrbDecision::kNeedMoreData:
      return false;
  }
  return false;
}

// Ends a blocked load in one of two ways: the client gets a stripped head with an empty body and
// net::OK, or no head from here and ERR_BLOCKED_BY_ORB. orb_analyzer must still be set on entry,
// because it decides between the two.
void URLLoader::BlockResponseForOrb() {
  // Nothing more goes into the body pipe.
  writable_watcher.Cancel();
  peer_closed_watcher.Cancel();
  StripBlockedResponseHead(response.get());
  const bool empty_response = orb_analyzer->GetBlockedResponseHandling() ==
                              OrbBlockedResponseHandling::kEmptyResponse;
  if (empty_response) {
    lumo::ScopedHandle producer, consumer;
    // Nothing will be written to this pipe, so one byte of capacity is enough.
    if (CreateBodyPipe(1, &producer, &consumer) != LUMO_RESULT_OK) {
      base::GetCurrentSequencedTaskRunner()->PostTask(
          base::SourceLocation("BlockResponseForOrb", __FILE__, __LINE__),
          base::BindSingleUse(&URLLoader::NotifyCompleted,
                              weak_factory_.GetWeakHandle(),
                              static_cast<int>(net::ERR_INSUFFICIENT_RESOURCES)));
      return;
    }
    // Closing the producer before the head goes out makes the client see the end of an empty body
    // instead of waiting for data.
    producer.reset();
    client()->OnResponse(*response, std::move(consumer), std::nullopt);
  }
  // Read before the reset on the next line, since the analyzer holds the answer.
  const bool should_report = orb_analyzer->ShouldReportBlock();
  orb_analyzer.reset();
  CompleteBlockedResponse(empty_response ? net::OK : net::ERR_BLOCKED_BY_ORB,
                          should_report, std::nullopt);
  url_request_->AbortAndCloseConnection();
  // Deletion is posted because HandleOrbDecision and its callers still touch members after this
  // returns.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("BlockResponseForOrb", __FILE__, __LINE__),
      base::BindSingleUse(&URLLoader::DeleteSelf,
                          weak_factory_.GetWeakHandle()));
}

// Replaces the load's answer with a generated HTML page. The network request is cancelled first,
// then a new head is built, the page is written to the body pipe, and the head is sent with the
// pipe's reading end. If the pipe or the write fails, the load completes with
// ERR_INSUFFICIENT_RESOURCES and no head is sent from here.
void URLLoader::PerformSyntheticResponseFallback() {
  TRACE_EVENT("loading", "URLLoader::PerformSyntheticResponseFallback");
  url_request_->CancelWithError(net::ERR_ABORTED);
  // The page is not the answer to the upload: progress still owed to the
  // client is dropped, not reported after the page's head.
  upload_progress_tracker.reset();
  response = std::make_unique<lumom::URLResponseInfo>();
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      net::HttpResponseHeaders::TryCreate(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
  // This refers into headers, which must stay alive until the bytes have been copied into the
  // record below.
  const std::string& raw = headers->raw_headers();
  response->headers =
      lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
  // The load got no body pipe from its caller and has made none yet: the
  // page needs one.
  if (!response_body_stream.is_valid() &&
      CreateBodyPipe(DataPipeCapacity(1), &response_body_stream,
                     &consumer_handle) != LUMO_RESULT_OK) {
    NotifyCompleted(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  // The body is written before the client holds the reading end; the pipe keeps the bytes until
  // SendResponseToClient hands that end over.
  const SyntheticFallbackWriteResult written =
      WriteSyntheticFallbackBody(response_body_stream.get());
  if (written.result != LUMO_RESULT_OK) {
    NotifyCompleted(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  total_written_bytes += written.bytes_written;
  SendResponseToClient();
  NotifyCompleted(net::OK);
}

// Without sniffing, the head goes out before the first body read. With sniffing still open it is
// held back, and DidRead sends it once the sniffers are done.
void URLLoader::StartReading() {
  if (!mime_sniffing_needed && !orb_sniffing_needed) {
    // Feed types are shown to the client as plain text. DidRead makes the same change for heads
    // that waited for sniffing.
    if (response->mime_type == "application/atom+xml" ||
        response->mime_type == "application/rss+xml") {
      response->mime_type = "text/plain";
    }
    SendResponseToClient();
  }
  ReadMore();
}

// Must run once per load, because consumer_handle is moved away here. response_sent_ is what tells
// DidRead to stop sniffing and start reporting transfer sizes.
void URLLoader::SendResponseToClient() {
  CHECK(response);
  const uint64_t trace_id =
      url_request_impl_ ? url_request_impl_->net_log().TraceId() : 0;
  TRACE_EVENT("loading", "network::URLLoader::SendResponseToClient",
              base::trace_event::Flow::ProcessScoped(trace_id), "url",
              url_request_->current_url().spec());
  response->emitted_extra_info = emitted_raw_request_info;
  response_sent_ = true;
  SendDurableMessageDecodingTypes();
  client()->OnResponse(*response, std::move(consumer_handle), std::nullopt);
}

// Moves the body one step on. Sources are used in a fixed order so the bytes stay in sequence: raw
// bytes left by the partial decoder, then the slop bucket, then new reads from the request. It may
// be entered idle or from a posted task, but not while a read is in progress.
void URLLoader::ReadMore() {
  CHECK_NE(read_state, kReadInProgress);
  read_state = kReadIdle;
  // The raw bytes the partial decoder read go first; when they end the
  // body, so does the load.
  while (partial_decoder_result) {
    if (!partial_decoder_result->HasRawData()) {
      // A stored final status means the request already ended during partial decoding, so it is
      // reported instead of reading again. Without one, the result is dropped and reading goes on
      // from the request.
      if (partial_decoder_result->has_final_status) {
        FinishDurableMessages();
        NotifyCompleted(partial_decoder_result->final_status);
        return;
      }
      partial_decoder_result.reset();
      break;
    }
    const LumoResult result =
        PipeWriteRegion::Begin(&response_body_stream, &pending_write);
    // The unsent raw bytes stay in partial_decoder_result. read_state is idle here, so
    // OnBodyPipeWritable will call ReadMore again when there is room.
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      writable_watcher.ArmOrNotify();
      return;
    }
    if (result != LUMO_RESULT_OK) {
      NotifyCompleted(net::ERR_FAILED);
      return;
    }
    pending_write_size = pending_write->size();
    const size_t copied = partial_decoder_result->ConsumeRawData(
        pending_write->data(), pending_write_size);
    // A copy of zero bytes would commit nothing and make this loop spin without end.
    CHECK_GT(copied, 0u) << "a partial-decoder result that gave no byte";
    RecordBody(pending_write->data(), copied);
    FeedDurableMessages(pending_write->data(), copied);
    pending_write_offset = static_cast<uint32_t>(copied);
    CompletePendingWrite(true);
  }
  // The body is read into a scratch buffer and the pipe is left alone, so a full pipe cannot hold
  // this kind of load up.
  if (options_ & ReadAndDiscardBody) {
    read_state = kReadInProgress;
    const int rv =
        url_request_->Read(discard_buffer.get(), discard_buffer->size());
    if (rv != net::ERR_IO_PENDING) DidRead(rv, true, false);
    return;
  }
  if (!pending_write) {
    ++write_attempts;
    const LumoResult result =
        PipeWriteRegion::Begin(&response_body_stream, &pending_write);
    // The pipe is full. With a slop bucket the request can still be read into memory meanwhile;
    // without one, reading pauses until the watcher fires.
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      SlopBucket* pool = SlopBucket::Get();
      if (pool->feature_enabled() && !slop_bucket) {
        slop_bucket = pool->MaybeCreateRequestBuffer(url_request_.get());
        slop_bucket_used = true;
      }
      // Stays empty when there is no bucket, its read is still pending, or it has already seen the
      // end of the body. The attempt then counts as a blocked write.
      std::optional<int32_t> slop_result;
      if (slop_bucket && !slop_bucket->read_pending() &&
          !slop_bucket->read_finished()) {
        slop_result = slop_bucket->ReadIntoChunk();
      }
      if (slop_result) {
        read_state = kReadInProgress;
        if (*slop_result != net::ERR_IO_PENDING) {
          // DidRead can lead to the loader being destroyed, so this is tested before
          // writable_watcher is touched.
          base::WeakHandle<URLLoader> alive = weak_factory_.GetWeakHandle();
          DidRead(*slop_result, true, true);
          if (!alive) return;
        }
      } else {
        ++blocked_writes;
      }
      writable_watcher.ArmOrNotify();
      return;
    }
    if (result != LUMO_RESULT_OK) {
      NotifyCompleted(net::ERR_FAILED);
      return;
    }
    pending_write_size = pending_write->size();
    if (slop_bucket) {
      // Bytes held in the bucket are older than anything still to be read from the request, so
      // they go into the pipe first.
      const size_t drained =
          slop_bucket->Drain(pending_write->data(), pending_write_size);
      // Only what was drained is committed: 4000 bytes drained into a 65536-byte region commit
      // 4000. The next step is posted and may drain more.
      if (drained > 0) {
        RecordBody(pending_write->data(), drained);
        FeedDurableMessages(pending_write->data(), drained);
        pending_write_offset = static_cast<uint32_t>(drained);
        CompletePendingWrite(true);
        ReadMoreAsync();
        return;
      }
      if (slop_bucket->read_pending()) {
        CompletePendingWrite(true);
        return;
      }
      // The bucket is empty and its last read ended the body or failed. DidRead held that result
      // back so that the buffered bytes could reach the pipe before completion is reported.
      if (slop_bucket->read_finished()) {
        if (body_recorder) body_recorder->OnBodyEnd();
        FinishDurableMessages();
        CompletePendingWrite(true);
        NotifyCompleted(slop_bucket->read_result());
        return;
      }
    }
  }
  read_state = kReadInProgress;
  // The request reads straight into the open pipe region after the bytes already there, so
  // pending_write must stay open until the read completes.
  auto buffer =
      net::MakeNetBuffer<PipeRegionNetBuffer>(pending_write, pending_write_offset);
  const int rv = url_request_->Read(
      buffer.get(), static_cast<int>(pending_write_size - pending_write_offset));
  if (rv != net::ERR_IO_PENDING) DidRead(rv, true, false);
}

// While the state is kReadPosted, OnBodyPipeWritable ignores its signal, so ReadMore does not also
// run ahead of the posted task.
void URLLoader::ReadMoreAsync() {
  CHECK_EQ(read_state, kReadIdle);
  read_state = kReadPosted;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("ReadMoreAsync", __FILE__, __LINE__),
      base::BindSingleUse(&URLLoader::ReadMore,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::OnReadCompleted(net::URLRequest* request, int bytes_read) {
  DelegateReadCompleted(request, bytes_read);
}

// Hands an asynchronous read result to whichever reader started it: the partial decoder's source,
// the slop bucket, or the plain read into the pipe or scratch buffer.
void URLLoader::DelegateReadCompleted(net::URLRequest* request,
                                      int bytes_read) {
  CHECK_EQ(request, url_request_.get());
  // A blocked load has told its client and only waits for its posted
  // deletion; the cancelled request's last word is not needed.
  if (client_dropped_) return;
  if (partial_decoder && partial_decoder->raw_source()->has_pending_read()) {
    partial_decoder->raw_source()->CompletePendingRead(bytes_read);
    return;
  }
  if (slop_bucket && slop_bucket->read_pending()) {
    // The bucket must learn its byte count first, because DidRead may go straight into ReadMore,
    // which drains it.
    slop_bucket->OnReadCompleted(bytes_read);
    DidRead(bytes_read, false, true);
    return;
  }
  DidRead(bytes_read, false, false);
}

// Each call overwrites the type with the best guess so far. With 300 bytes, no final answer and
// more body to come, sniffing stays on; if finished is true, the guess stands.
void URLLoader::SniffBodyMimeType(std::string_view data, bool finished) {
  std::string sniffed;
  const bool final = net::SniffContentType(data, url_request_->current_url(),
                                           mime_type_hint_, false, &sniffed);
  response->mime_type = sniffed;
  response->did_mime_sniff = true;
  mime_sniffing_needed = !final && !finished;
}

void URLLoader::RecordBody(const char* data, size_t size) {
  if (body_recorder) body_recorder->OnBodyChunk(std::string_view(data, size));
}

// Handles every completed read that does not belong to the partial decoder. num_bytes is a count,
// zero for the end of the body, or a negative net error. The order matters: observers see the new
// bytes, the offset moves, the head is sent if sniffing is over, and then the write is committed.
void URLLoader::DidRead(int num_bytes, bool completed_synchronously,
                        bool into_slop_bucket) {
  CHECK_EQ(read_state, kReadInProgress);
  read_state = kReadIdle;
  // Marks where this read's bytes begin. With 600 bytes already held and 300 read, the new ones
  // start at 600 and the offset becomes 900.
  const uint32_t offset_before = pending_write_offset;
  // Bytes read into the slop bucket are recorded when they are drained into
  // the pipe, so the recorder sees the body once and in order.
  if (body_recorder && pending_write && !into_slop_bucket) {
    if (num_bytes <= 0) {
      body_recorder->OnBodyEnd();
    } else {
      RecordBody(pending_write->data() + offset_before,
                 static_cast<size_t>(num_bytes));
    }
  }
  // Bytes read into the slop bucket reach the collectors when drained.
  if (!into_slop_bucket) FeedDurableMessagesFromRead(num_bytes, offset_before);
  if (num_bytes > 0 && !into_slop_bucket && pending_write) {
    pending_write_offset += static_cast<uint32_t>(num_bytes);
  }
  if (num_bytes > 0 && response_sent_) {
    // The client gets the growth since the last count, not the total: 5000 now against 3000 before
    // reports 2000. The stored count moves on even when nothing is reported.
    const int64_t total = url_request_->GetTotalReceivedBytes();
    if ((dizirire_request_id || is_ad_request_) &&
        total != reported_total_encoded_bytes) {
      client()->OnTransferSize(
          static_cast<int32_t>(total - reported_total_encoded_bytes));
    }
    reported_total_encoded_bytes = total;
  }
  if (!response_sent_) {
    CHECK(!into_slop_bucket) << "a slop-bucket read before the head was sent";
    if (pending_write) {
      const uint32_t k = std::min(pending_write_offset, kSniffLimit);
      // Sniffing ends at 1024 bytes, at the end of the body, or when the
      // open write has no room left.
      const bool finished = pending_write_offset >= kSniffLimit ||
                            num_bytes <= 0 ||
                            pending_write_offset >= pending_write_size;
      const std::string_view data(pending_write->data(), k);
      if (mime_sniffing_needed) SniffBodyMimeType(data, finished);
      if (orb_sniffing_needed) {
        // The analyzer is asked only if this read added bytes within the sniffed prefix. At the
        // end of the body k equals offset_before, so the end-of-sniffing verdict decides instead.
        OrbDecision decision =
            k > offset_before
                ? orb_analyzer->EvaluateBodyPrefix(std::span<const uint8_t>(
                      reinterpret_cast<const uint8_t*>(data.data()), k))
                : OrbDecision::kNeedMoreData;
        if (finished && decision == OrbDecision::kNeedMoreData) {
          decision = orb_analyzer->EvaluateEndOfSniffing();
        }
        if (HandleOrbDecision(decision)) return;
      }
    }
    if ((mime_sniffing_needed || orb_sniffing_needed) && num_bytes > 0) {
      // The sniffed bytes stay in the open write while more arrive.
      read_state = kReadInProgress;
      auto buffer = net::MakeNetBuffer<PipeRegionNetBuffer>(
          pending_write, pending_write_offset);
      const int rv = url_request_->Read(
          buffer.get(),
          static_cast<int>(pending_write_size - pending_write_offset));
      if (rv != net::ERR_IO_PENDING) DidRead(rv, true, false);
      return;
    }
    // Reached with no new bytes or with both sniffers done. Clearing the flags settles the matter,
    // and the head is sent even if the read failed, ahead of the completion below.
    mime_sniffing_needed = false;
    orb_sniffing_needed = false;
    if (response->mime_type == "application/atom+xml" ||
        response->mime_type == "application/rss+xml") {
      response->mime_type = "text/plain";
    }
    SendResponseToClient();
  }
  if (num_bytes > 0) {
    if (!into_slop_bucket) CompletePendingWrite(true);
    // A body whose data is always ready would otherwise nest ReadMore and DidRead one level deeper
    // per read. An asynchronous completion starts from a fresh stack and can go on directly.
    if (completed_synchronously) {
      ReadMoreAsync();
    } else {
      ReadMore();
    }
    return;
  }
  if (pending_write) {
    // At a clean end, bytes still held from sniffing are committed. After an error the open write
    // is dropped uncommitted.
    CompletePendingWrite(num_bytes == 0);
    NotifyCompleted(num_bytes);
    return;
  }
  // An end or error seen by the slop bucket is not reported yet, as older bytes may still wait
  // there. ReadMore reports it after draining them.
  if (!into_slop_bucket) NotifyCompleted(num_bytes);
}

// Closes the open pipe write, if there is one. Success commits pending_write_offset bytes, gets
// the producer handle back into response_body_stream and counts the bytes. Failure does none of
// these, so the stream cannot be written through this member afterwards.
void URLLoader::CompletePendingWrite(bool success) {
  if (!pending_write) return;
  if (success) {
    response_body_stream = pending_write->Complete(pending_write_offset);
    total_written_bytes += pending_write_offset;
  }
  pending_write.reset();
  pending_write_offset = 0;
  pending_write_size = 0;
}

void URLLoader::OnBodyPipeWritable(LumoResult result) {
  if (result != LUMO_RESULT_OK) {
    NotifyCompleted(net::ERR_FAILED);
    return;
  }
  // In any other state a read is running or a ReadMore task is posted, and that will carry the
  // body on.
  if (read_state == kReadIdle) ReadMore();
}

// Once the reading end is gone the body cannot be delivered, so the load fails.
void URLLoader::OnBodyPipeClosed() { NotifyCompleted(net::ERR_FAILED); }

// Needs both a throttling profile and a request id. Otherwise durable_messages_ stays unset and
// the durable-message functions below do nothing.
void URLLoader::MakeDurableMessageFanOut(
    URLLoaderContext& context, const lumom::URLRequestRecord& request) {
  if (!request.throttling_profile || !dizirire_request_id) return;
  durable_messages_ = GetDurableMessageAccumulator(
      context.GetDurableMessageCollectorManager(),
      base::RandomToken(request.throttling_profile->high,
                        request.throttling_profile->low),
      *dizirire_request_id);
}

// Must run while the read's buffer is still open, before the pending write is committed. Zero and
// negative counts both end the collection.
void URLLoader::FeedDurableMessagesFromRead(int num_bytes, uint32_t offset) {
  if (!durable_messages_) return;
  if (num_bytes < 1) {
    FinishDurableMessages();
    return;
  }
  const char* buffer = nullptr;
  size_t room = 0;
  if (pending_write) {
    buffer = pending_write->data();
    room = pending_write_size;
  } else if (discard_buffer) {
    buffer = discard_buffer->data();
    room = discard_buffer->size();
    // The scratch buffer is filled from its start on each read, so the pipe offset does not apply
    // to it.
    offset = 0;
  } else {
    return;
  }
  // The sum is made in size_t so it cannot wrap at 32 bits. An offset of 600 with 300 bytes read
  // needs at least 900 bytes of room.
  CHECK_LE(size_t{offset} + static_cast<size_t>(num_bytes), room)
      << "a body read past the end of its buffer";
  FeedDurableMessages(buffer + offset, static_cast<size_t>(num_bytes));
}

void URLLoader::FeedDurableMessages(const char* data, size_t size) {
  if (!durable_messages_ || size == 0) return;
  durable_messages_->OnBodyBytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), size));
}

void URLLoader::FinishDurableMessages() {
  if (durable_messages_) durable_messages_->OnComplete();
}

// Takes effect only after MakeDurableMessageFanOut has set the accumulator, and must come before
// the head is sent, when the list is passed on. A later call replaces the list instead of adding
// to it.
void URLLoader::KeepDurableMessageDecodingTypes(
    const std::vector<net::ContentCodingType>& codings) {
  if (!durable_messages_) return;
  durable_decoding_types_.clear();
  for (const net::ContentCodingType coding : codings)
    durable_decoding_types_.push_back(static_cast<int32_t>(coding));
}

// Called just before the head goes to the client. An empty list is passed on as well.
void URLLoader::SendDurableMessageDecodingTypes() {
  if (durable_messages_) durable_messages_->OnDecodingTypes(durable_decoding_types_);
}

}  // namespace network
