#include "web/WebRoutes.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "web/ActionGuard.h"
#include "web/DevicesJson.h"
#include "web/MetricsPage.h"

namespace {

constexpr std::string_view DevicesPrefix = "/api/devices/";

WebResponse JsonResponse(int status, QByteArray body) {
    WebResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = body.toStdString();
    return response;
}

QByteArray ToJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

WebResponse JsonError(int status, const QString& why) {
    return JsonResponse(status, ToJson(QJsonObject{{"error", why}}));
}

// A plain-text refusal as {"error": text}, its status and other headers kept.
WebResponse AsJsonError(WebResponse response) {
    std::string text = response.body;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    WebResponse json = JsonError(response.status, QString::fromStdString(text));
    for (auto& header : response.headers)
        if (!SameWord(header.first, "Content-Type")) json.headers.push_back(std::move(header));
    return json;
}

WebResponse MethodNotAllowed(const char* allow) {
    WebResponse response = TextResponse(405, "Method not allowed");
    response.headers.emplace_back("Allow", allow);
    return response;
}

bool IsApi(const std::string& path) {
    return path == "/api" || path.rfind("/api/", 0) == 0;
}

// The methods a known path takes, or null for an unknown one. HEAD goes with every GET: the
// server sends the GET's header without its body.
const char* AllowedMethods(const std::string& path) {
    if (path == "/metrics" || path == "/api/devices" || path == "/api/events" ||
        path == "/api/events.csv" || path == "/api/stream")
        return "GET, HEAD";
    if (CConsoleFiles::Serves(path)) return "GET, HEAD";
    if (path == "/api/session") return "GET, HEAD, POST, DELETE";
    if (path.size() <= DevicesPrefix.size() || path.rfind(DevicesPrefix, 0) != 0) return nullptr;
    const std::string_view device = std::string_view(path).substr(DevicesPrefix.size());
    const std::size_t slash = device.find('/');
    if (slash == std::string_view::npos) return "GET, HEAD";
    return WebActionOfPath(device.substr(slash + 1)) ? "POST" : nullptr;
}

// The device's id in "/api/devices/ID" or "/api/devices/ID/ACTION".
std::optional<std::uint16_t> DeviceIdOf(const std::string& path) {
    std::string_view idText = std::string_view(path).substr(DevicesPrefix.size());
    idText = idText.substr(0, idText.find('/'));
    std::uint16_t id = 0;
    const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (error != std::errc() || end != idText.data() + idText.size()) return std::nullopt;
    return id;
}

bool Allows(std::string_view allowed, std::string_view method) {
    while (!allowed.empty()) {
        const std::size_t comma = allowed.find(", ");
        if (allowed.substr(0, comma) == method) return true;
        allowed = comma == std::string_view::npos ? std::string_view() : allowed.substr(comma + 2);
    }
    return false;
}

void AddSecurityHeaders(const WebRequest& request, bool tls, WebResponse& response) {
    if (IsApi(request.path)) {
        response.headers.emplace_back("Cache-Control", "no-store");
        response.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
    }
    if (tls) response.headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
}

// Whether a 401 may ask for a password: a browser shows its own box for it, which the
// console's fetch() and EventSource must never bring up; a navigation, or a client that is no
// browser (it sends no Sec-Fetch-Mode), may be asked.
bool MayChallenge(const WebRequest& request) {
    return !request.Has("Sec-Fetch-Mode") || request.Header("Sec-Fetch-Mode") == "navigate";
}

WebResponse Unauthorized(const char* text, bool challenge) {
    WebResponse response = TextResponse(401, text);
    if (challenge)
        response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"AVLO Monitor\"");
    return response;
}

// What the refusal of an identification looks like on the wire; nullopt when signed in.
std::optional<WebResponse> Refusal(const AuthResult& result, bool challenge) {
    switch (result.outcome) {
        case AuthOutcome::SignedIn:
            return std::nullopt;
        case AuthOutcome::NoAccounts:
            return TextResponse(403, std::string(NoAccountsText));
        case AuthOutcome::Throttled: {
            WebResponse response = TextResponse(429, "Too many failed sign-ins; try again later");
            const auto seconds = (result.retryAfter.count() + 999) / 1000;
            response.headers.emplace_back("Retry-After", std::to_string(seconds));
            return response;
        }
        case AuthOutcome::Refused:
            return Unauthorized("Wrong user name or password", challenge);
        case AuthOutcome::NotSignedIn:
            break;
    }
    return Unauthorized("Sign-in required", challenge);
}

struct Credentials {
    std::string user;
    std::string password;
};

// The sign-in form's fields, sent as JSON or form-encoded; nullopt with *why when unreadable.
std::optional<Credentials> ReadCredentials(const WebRequest& request, QString* why) {
    const std::string type = request.Header("Content-Type");
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
        QString body = QString::fromStdString(request.body);
        body.replace('+', ' ');
        const QUrlQuery form(body);
        return Credentials{form.queryItemValue("user", QUrl::FullyDecoded).toStdString(),
                           form.queryItemValue("password", QUrl::FullyDecoded).toStdString()};
    }
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *why = QStringLiteral("The body is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (!object.value("user").isString() || !object.value("password").isString()) {
        *why = QStringLiteral("\"user\" and \"password\" must be strings");
        return std::nullopt;
    }
    return Credentials{object.value("user").toString().toStdString(),
                       object.value("password").toString().toStdString()};
}

// Who is signed in, and the token the console sends back with each action ("" with HTTP
// Basic, which has no session).
WebResponse SessionJson(int status, const AuthResult& who) {
    const QJsonObject session{{"user", QString::fromStdString(who.user)},
                              {"role", UserRoleName(who.role)},
                              {"csrf", QString::fromStdString(who.antiForgeryToken)}};
    return JsonResponse(status, QJsonDocument(session).toJson(QJsonDocument::Compact));
}

QByteArray Sha256(std::string_view text) {
    return QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                                    QCryptographicHash::Sha256);
}

// The stream of one client: its own subscription to the hub for as long as it is open.
class CHubStream : public IWebStream {
public:
    explicit CHubStream(std::shared_ptr<CEventStream> hub) : hub_(std::move(hub)) {}
    ~CHubStream() override {
        if (subscriber_) hub_->Unsubscribe(subscriber_);
    }
    void Start(std::function<void()> wake) override { subscriber_ = hub_->Subscribe(wake); }
    std::string Take(bool* finished) override {
        std::string text = subscriber_ ? subscriber_->Take() : std::string();
        *finished = subscriber_ && subscriber_->Dropped() && text.empty();
        return text;
    }

private:
    std::shared_ptr<CEventStream> hub_;
    std::shared_ptr<CStreamSubscriber> subscriber_;
};

}  // namespace

bool BearerMatches(std::string_view authorization, const std::string& token) {
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
            std::tolower(static_cast<unsigned char>(scheme[i])))
            return false;
    }
    // Digests of equal length, compared without an early end: neither the time nor the
    // length of the comparison says how much of a guess was right.
    const QByteArray given = Sha256(authorization.substr(scheme.size()));
    const QByteArray wanted = Sha256(token);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ wanted[i]);
    return difference == 0;
}

WebResponse CWebRoutes::Handle(const WebRequest& request) {
    WebResponse response = Route(request);
    AddSecurityHeaders(request, parts_.tls, response);
    return response;
}

bool CWebRoutes::Quick(const WebRequest& request) const {
    return request.path == "/metrics";
}

WebResponse CWebRoutes::Route(const WebRequest& request) {
    const char* allowed = AllowedMethods(request.path);
    if (!allowed) return TextResponse(404, "Not found");
    if (!Allows(allowed, request.method)) return MethodNotAllowed(allowed);
    if (request.path == "/metrics") return Metrics(request);
    if (CConsoleFiles::Serves(request.path)) return console_.Get(request);
    if (request.path == "/api/session" && request.method == "POST") return SignIn(request);
    if (request.path == "/api/session" && request.method == "DELETE") return SignOut(request);
    return Api(request);
}

WebResponse CWebRoutes::Metrics(const WebRequest& request) {
    if (!parts_.metricsToken.empty() &&
        !BearerMatches(request.Header("Authorization"), parts_.metricsToken)) {
        WebResponse response = TextResponse(401, "A bearer token is required");
        response.headers.emplace_back("WWW-Authenticate", "Bearer");
        return response;
    }
    WebResponse response;
    response.headers.emplace_back("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    response.body = metrics_.Page(parts_.site(), ReadProcessFigures());
    return response;
}

WebResponse CWebRoutes::Api(const WebRequest& request) {
    const AuthResult who = parts_.authentication->Identify(
        request.Header("Cookie"), request.Header("Authorization"), request.peerAddress);
    if (auto refused = Refusal(who, MayChallenge(request))) {
        // The console reads an action's refusal as JSON, as every other of its refusals.
        if (request.method == "POST") return AsJsonError(std::move(*refused));
        return std::move(*refused);
    }
    if (request.path == "/api/session") return SessionJson(200, who);
    if (request.path == "/api/events") {
        const JsonReply reply = parts_.events->Get(request.query);
        return JsonResponse(reply.status, reply.body);
    }
    if (request.path == "/api/events.csv") return EventsCsv(request.query);
    if (request.path == "/api/stream") return Stream();
    if (request.method == "POST") return Act(request, who);
    return Devices(request.path);
}

WebResponse CWebRoutes::SignIn(const WebRequest& request) {
    QString why;
    const auto credentials = ReadCredentials(request, &why);
    if (!credentials) return JsonError(400, why);
    const AuthResult result = parts_.authentication->SignIn(
        credentials->user, credentials->password, request.peerAddress);
    if (auto refused = Refusal(result, MayChallenge(request))) return std::move(*refused);
    WebResponse response = SessionJson(200, result);
    response.headers.emplace_back("Set-Cookie", result.setCookie);
    return response;
}

WebResponse CWebRoutes::SignOut(const WebRequest& request) {
    WebResponse response;
    response.status = 204;
    response.headers.emplace_back("Set-Cookie",
                                  parts_.authentication->SignOut(request.Header("Cookie")));
    return response;
}

WebResponse CWebRoutes::Devices(const std::string& path) {
    const std::shared_ptr<const SiteSnapshot> site = parts_.site();
    if (path == "/api/devices") return JsonResponse(200, DevicesJson(*site));
    const auto id = DeviceIdOf(path);
    auto body = id ? DeviceJsonById(*site, *id) : std::nullopt;
    if (!body) return JsonError(404, QStringLiteral("No such device"));
    return JsonResponse(200, std::move(*body));
}

WebResponse CWebRoutes::EventsCsv(const std::string& query) {
    CsvReply reply = parts_.events->Csv(query);
    if (!reply.csv) return JsonResponse(reply.status, QByteArray::fromStdString(reply.body));
    WebResponse response;
    response.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"avlo-events.csv\"");
    response.body = std::move(reply.body);
    return response;
}

WebResponse CWebRoutes::Stream() {
    WebResponse response;
    response.headers.emplace_back("Content-Type", "text/event-stream");
    response.stream = std::make_shared<CHubStream>(parts_.hub);
    return response;
}

WebResponse CWebRoutes::Act(const WebRequest& request, const AuthResult& who) {
    if (auto refusal = RefuseAction(request, who, parts_.tls))
        return JsonResponse(refusal->status, ToJson(refusal->body));
    const auto id = DeviceIdOf(request.path);
    if (!id) return JsonError(404, QStringLiteral("No such device"));
    const std::string_view name =
        std::string_view(request.path).substr(request.path.find('/', DevicesPrefix.size()) + 1);
    QString why;
    auto action = ParseWebAction(*WebActionOfPath(name), *id, request.body, &why);
    if (!action) return JsonError(400, why);
    action->user = who.user;
    action->peer = request.peerAddress;
    const WebActionResult result = parts_.actions->Run(*action);
    return JsonResponse(result.status, ToJson(result.body));
}
