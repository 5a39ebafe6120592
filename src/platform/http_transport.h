// The system's transport under Do: one request and its one response, never
// following a redirect (Do follows them itself, see http_redirects.cpp).
#pragma once

#include "platform/http.h"

namespace hm::platform {

Result<HTTPResponse> doRequest(const Context& ctx, const HTTPRequest& request);

// What a transfer ended by its context returns: a cancellation as it is, the
// deadline inside a TransportError naming the request.
Error TransportEnded(const HTTPRequest& req, Error ctxErr);

// A proxy's 407: the answer is the proxy's, never the server's.
Error ProxyRefused(const HTTPRequest& req);

}  // namespace hm::platform
