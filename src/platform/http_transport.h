// The system's transport under Do: one request and its one response, never
// following a redirect (Do follows them itself, see http_redirects.cpp).
#pragma once

#include "platform/http.h"

namespace hm::platform {

Result<HTTPResponse> doRequest(const Context& ctx, const HTTPRequest& request);

}  // namespace hm::platform
