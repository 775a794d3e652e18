/*
 * Drives a list of fetches with a set number in flight and returns their counts, bytes and time.
 * FetchAll starts the first batch, then blocks in a run loop while delegate callbacks carry the
 * work: a response leads to reads, the last read to End, and End posts a task that destroys the
 * request and starts the next URL. The loop quits once the list is used up and the last request is
 * destroyed.
 */
#include "bench/network/fetch_loop.h"

#include <memory>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "bench/network/bench_support.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "url/canonical_url.h"

namespace bench {
namespace {

// Runs the fetches: starts the next URL whenever one ends.
class FetchRun : public net::URLRequestDelegate {
 public:
  FetchRun(net::URLRequestContextImpl* context,
           const std::vector<std::string>& urls,
           net::NetRequestPriority priority, bool incremental,
           base::RunLoop* loop)
      : context_(context),
        urls_(urls),
        priority_(priority),
        incremental_(incremental),
        loop_(loop) {}

  void StartNext() {
    // With 3 URLs and 2 in flight, the first to end starts the third; the next finds the list used
    // up but alive_ at 1 and just returns; the last finds 0 and quits the loop.
    if (next_ >= urls_.size()) {
      if (alive_ == 0) loop_->Quit();
      return;
    }
    const std::string& url = urls_[next_++];
    ++alive_;
    auto request = net::CreateURLRequest(
        context_, url::CanonicalURL(url), priority_,
        this, net::TrafficAnnotation{});
    net::URLRequestImpl* raw = request.get();
    raw->SetPriorityIncremental(incremental_);
    // Stored before Start, because End looks the request up here to take ownership of it.
    requests_.push_back(std::move(request));
    raw->Start();
  }

  void OnResponseStarted(net::URLRequest* request, int net_error) override {
    if (net_error != net::OK || request->GetResponseCode() != 200) {
      // A status other than 200 arrives with net_error OK, which End would count as completed, so
      // ERR_FAILED stands in.
      End(request, net_error != net::OK ? net_error : net::ERR_FAILED);
      return;
    }
    ReadLoop(request);
  }

  void OnReadCompleted(net::URLRequest* request, int bytes_read) override {
    // 0 is the end of the body and equals net::OK, so End counts it as completed; a negative value
    // is the error.
    if (bytes_read <= 0) {
      End(request, bytes_read);
      return;
    }
    totals.bytes += static_cast<uint64_t>(bytes_read);
    ReadLoop(request);
  }

  FetchTotals totals;

 private:
  void ReadLoop(net::URLRequest* request) {
    for (;;) {
      const int rv = request->Read(buffer_.get(), buffer_->size());
      if (rv == net::ERR_IO_PENDING) return;
      if (rv <= 0) {
        End(request, rv);
        return;
      }
      totals.bytes += static_cast<uint64_t>(rv);
    }
  }

  // The request is done: counted, then destroyed once the stack above it
  // has unwound, and the next one started after that, as a caller that
  // drops each finished request would.
  void End(net::URLRequest* request, int result) {
    if (result == net::OK) {
      ++totals.completed;
    } else {
      ++totals.failed;
      if (totals.first_error == 0) totals.first_error = result;
    }
    std::unique_ptr<net::URLRequestImpl> finished;
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
      if (it->get() == request) {
        finished = std::move(*it);
        requests_.erase(it);
        break;
      }
    }
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](FetchRun* self,
                          std::unique_ptr<net::URLRequestImpl> finished) {
                         finished.reset();
                         // Lowered only after the destruction, so the loop cannot quit, and `self`
                         // on FetchAll's stack cannot go away, while such a task is still due.
                         --self->alive_;
                         self->StartNext();
                       },
                       this, std::move(finished)));
  }

  net::URLRequestContextImpl* const context_;
  const std::vector<std::string>& urls_;
  const net::NetRequestPriority priority_;
  const bool incremental_;
  base::RunLoop* const loop_;
  size_t next_ = 0;
  // Requests made and not yet destroyed.
  int alive_ = 0;
  std::vector<std::unique_ptr<net::URLRequestImpl>> requests_;
  // Shared by all requests in flight: they may overwrite each other's bytes, which are counted but
  // not looked at.
  net::NetBufferRef<net::SizedNetBuffer> buffer_ =
      net::SizedNetBuffer::Create(64 * 1024);
};

}  // namespace

FetchTotals FetchAll(net::URLRequestContextImpl* context,
                     const std::vector<std::string>& urls, int in_flight,
                     net::NetRequestPriority priority, bool incremental) {
  base::RunLoop loop;
  FetchRun run(context, urls, priority, incremental, &loop);
  const Stopwatch watch;
  for (int i = 0; i < in_flight && i < static_cast<int>(urls.size()); ++i)
    run.StartNext();
  // With no URLs nothing would ever quit the loop, so it is not entered.
  if (!urls.empty()) loop.Run();
  run.totals.seconds = watch.Seconds();
  return run.totals;
}

}  // namespace bench
