#include "fetch/chunk_writer.h"

namespace hm::fetch {
namespace {

constexpr int kBuffers = 3;  // one filling, one queued, one in the sink

}  // namespace

ChunkWriter::ChunkWriter(size_t chunkSize, Sink sink)
    : chunkSize_(chunkSize), sink_(std::move(sink)) {}

ChunkWriter::~ChunkWriter() {
  Abandon();
}

// The buffers and the thread come with the first full chunk; a stream that
// never fills one is handed to the sink by Finish, on the caller's thread.
void ChunkWriter::startWriter() {
  started_ = true;
  for (int i = 1; i < kBuffers; i++) {
    free_.emplace_back();
    free_.back().reserve(chunkSize_);
  }
  if (Error err = writer_.Go([this] { run(); })) {
    std::lock_guard lk(mu_);
    err_ = err;
  }
}

Error ChunkWriter::Append(std::string_view data) {
  while (!data.empty()) {
    if (cur_.capacity() < chunkSize_) {  // no buffer in hand
      if (!started_) {
        cur_.reserve(chunkSize_);
      } else {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !free_.empty() || err_; });
        if (err_) return err_;
        cur_ = std::move(free_.front());
        free_.pop_front();
      }
    }
    size_t n = std::min(data.size(), chunkSize_ - cur_.size());
    cur_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (cur_.size() == chunkSize_) {
      if (!started_) startWriter();
      std::lock_guard lk(mu_);
      if (err_) return err_;
      full_.push_back(std::move(cur_));
      cur_ = std::string();
      cv_.notify_all();
    }
  }
  if (!started_) return Error();
  std::lock_guard lk(mu_);
  return err_;
}

Error ChunkWriter::Finish() {
  if (!started_) {
    Error err = cur_.empty() ? Error() : sink_(cur_);
    cur_ = std::string();
    closing_ = true;
    return err;
  }
  return close(true);
}

void ChunkWriter::Abandon() {
  if (!started_) {
    cur_ = std::string();
    closing_ = true;
    return;
  }
  close(false).ignore();
}

Error ChunkWriter::close(bool flush) {
  {
    std::lock_guard lk(mu_);
    if (flush && !cur_.empty()) full_.push_back(std::move(cur_));
    cur_ = std::string();
    closing_ = true;
    dropping_ = dropping_ || !flush;
    cv_.notify_all();
  }
  writer_.Wait();
  std::lock_guard lk(mu_);
  return err_;
}

void ChunkWriter::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return !full_.empty() || closing_; });
    // Closing alone does not end the loop; chunks still queued are taken first, and are written or
    // dropped according to dropping_.
    if (full_.empty()) return;
    std::string buf = std::move(full_.front());
    full_.pop_front();
    if (!err_ && !dropping_) {
      // The sink runs unlocked, so Append can go on filling and queuing meanwhile.
      lk.unlock();
      Error err = sink_(buf);
      lk.lock();
      if (err && !err_) err_ = err;
    }
    buf.clear();
    free_.push_back(std::move(buf));
    cv_.notify_all();
  }
}

}  // namespace hm::fetch
