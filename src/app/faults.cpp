#include "app/faults.h"

#include "base/context.h"

namespace hm::app {

Fault faultOf(const Error& err) {
  if (!err) return {};
  if (Is(err, ErrBusy)) return {"The launcher is already working on that.", "", "busy"};
  if (Is(err, Canceled) || Is(err, ErrCancelled)) return {"", "", "cancelled"};
  std::string text = err.message();
  if (Is(err, DeadlineExceeded))
    return {"That took too long. Check your connection and try again.", text, "offline"};
  return {text, text, "internal"};
}

}  // namespace hm::app
