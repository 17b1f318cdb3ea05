#pragma once

// Whether a signed-in request may act on the site: the operator role, the session's
// anti-forgery token in X-CSRF-Token (which another site's page cannot send), no Origin but
// the service's own, and a JSON body (which another site's form cannot send).
#include <optional>
#include <string_view>

#include "web/Authentication.h"
#include "web/WebAction.h"
#include "web/WebHandler.h"

// nullopt when the request may go on; the refusal (403 or 415) otherwise. tls: the scheme of
// the service's own origin.
std::optional<WebActionResult> RefuseAction(const WebRequest& request, const AuthResult& who,
                                            bool tls);

// Whether origin is scheme://host as the request's Host header names the service.
bool SameOrigin(std::string_view origin, std::string_view host, bool tls);
