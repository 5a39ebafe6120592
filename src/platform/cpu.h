// Processor facts.
#pragma once

namespace hm::platform {

// The number of logical processors this process may run on (at least 1).
int NumCPU();

}  // namespace hm::platform
