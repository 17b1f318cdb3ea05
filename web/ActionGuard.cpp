#include "web/ActionGuard.h"

#include <QJsonObject>
#include <string>

namespace {

WebActionResult Refused(int status, const char* why) {
    return {status, QJsonObject{{"error", QString::fromLatin1(why)}}};
}

bool TokenMatches(const WebRequest& request, const AuthResult& who) {
    // A session made by HTTP Basic has no token: such a client acts through no browser page.
    const std::string sent = request.Header("X-CSRF-Token");
    return !who.antiForgeryToken.empty() && CSessions::SameToken(sent, who.antiForgeryToken);
}

bool IsJson(const std::string& type) {
    const std::string_view media = std::string_view(type).substr(0, type.find(';'));
    const std::size_t end = media.find_last_not_of(" \t");
    return SameWord(media.substr(0, end == std::string_view::npos ? 0 : end + 1),
                    "application/json");
}

}  // namespace

bool SameOrigin(std::string_view origin, std::string_view host, bool tls) {
    const std::string_view scheme = tls ? "https://" : "http://";
    if (host.empty() || origin.size() != scheme.size() + host.size()) return false;
    return SameWord(origin.substr(0, scheme.size()), scheme) &&
           SameWord(origin.substr(scheme.size()), host);
}

std::optional<WebActionResult> RefuseAction(const WebRequest& request, const AuthResult& who,
                                            bool tls) {
    if (who.role != UserRole::Operator)
        return Refused(403, "Switching devices needs the operator role");
    if (!TokenMatches(request, who))
        return Refused(403, "The page's security token is missing or out of date; reload the page");
    if (request.Has("Origin") && !SameOrigin(request.Header("Origin"), request.Header("Host"), tls))
        return Refused(403, "Refused: the request came from another site");
    if (!IsJson(request.Header("Content-Type")))
        return Refused(415, "The body must be JSON (Content-Type: application/json)");
    return std::nullopt;
}
