#include "fetch/chunk_writer.h"

namespace hm::fetch {
namespace {

constexpr int kBuffers = 3;  // one filling, one queued, one in the sink

}  // namespace

ChunkWriter::ChunkWriter(size_t chunkSize, Sink sink)
    : chunkSize_(chunkSize), sink_(std::move(sink)) {
  for (int i = 0; i < kBuffers; i++) {
    free_.emplace_back();
    free_.back().reserve(chunkSize_);
  }
  if (Error err = writer_.Go([this] { run(); })) err_ = err;
}

ChunkWriter::~ChunkWriter() {
  Abandon();
}

Error ChunkWriter::Append(std::string_view data) {
  while (!data.empty()) {
    if (cur_.capacity() < chunkSize_) {  // no buffer in hand
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !free_.empty() || err_; });
      if (err_) return err_;
      cur_ = std::move(free_.front());
      free_.pop_front();
    }
    size_t n = std::min(data.size(), chunkSize_ - cur_.size());
    cur_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (cur_.size() == chunkSize_) {
      std::lock_guard lk(mu_);
      if (err_) return err_;
      full_.push_back(std::move(cur_));
      cur_ = std::string();
      cv_.notify_all();
    }
  }
  std::lock_guard lk(mu_);
  return err_;
}

Error ChunkWriter::Finish() {
  return close(true);
}

void ChunkWriter::Abandon() {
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
    if (full_.empty()) return;
    std::string buf = std::move(full_.front());
    full_.pop_front();
    if (!err_ && !dropping_) {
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
