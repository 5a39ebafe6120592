// Cuts a byte stream into fixed-size chunks and hands each to a sink on a
// thread of its own, so that receiving the next chunk overlaps with writing
// and hashing the last one. A few buffers circulate between the two sides;
// nothing is allocated per chunk. A stream shorter than one chunk (most files
// of a client) starts no thread: Finish hands it to the sink directly.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/tasks.h"

namespace hm::fetch {

class ChunkWriter {
 public:
  using Sink = std::function<Error(std::string_view chunk)>;
  ChunkWriter(size_t chunkSize, Sink sink);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Queues data; waits only while every buffer is in use. Returns the sink's
  // first error once there is one (later data is then dropped).
  Error Append(std::string_view data);
  // Hands over the last partial chunk, waits until the sink has had every
  // chunk and returns its first error.
  Error Finish();
  // Drops what is still queued and waits for the chunk in the sink to end.
  void Abandon();

 private:
  void startWriter();
  void run();
  Error close(bool flush);

  const size_t chunkSize_;
  Sink sink_;
  bool started_ = false;  // the caller's side only
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> full_, free_;
  std::string cur_;
  bool closing_ = false;
  bool dropping_ = false;
  Error err_;
  TaskGroup writer_;  // last: joined before the rest goes
};

}  // namespace hm::fetch
