#include "web/ConsoleFiles.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <array>
#include <utility>

namespace {

constexpr std::string_view StaticPrefix = "/static/";
constexpr std::size_t MaxParts = 2;

// The pages keep all script and style in their own files, so the policy allows nothing inline
// and nothing from another site.
constexpr const char* ConsolePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

bool NameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool GoodPart(std::string_view part) {
    if (part.empty() || part.front() == '.') return false;
    for (const char c : part)
        if (!NameCharacter(c)) return false;
    return true;
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Whether an If-None-Match header names etag (weakly: a W/ prefix does not matter for GET).
bool Matches(std::string_view ifNoneMatch, const std::string& etag) {
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        std::string tag = Trimmed(ifNoneMatch.substr(0, comma));
        if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
        if (tag == "*" || tag == etag) return true;
        ifNoneMatch =
            comma == std::string_view::npos ? std::string_view() : ifNoneMatch.substr(comma + 1);
    }
    return false;
}

CConsoleFiles::File ReadFile(const QString& resource, const std::string& name) {
    QFile file(resource);
    CConsoleFiles::File read;
    if (!file.open(QIODevice::ReadOnly)) return read;
    const QByteArray bytes = file.readAll();
    read.body = bytes.toStdString();
    read.type = ConsoleFileType(name);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    read.etag = "\"" + digest.left(16).toHex().toStdString() + "\"";
    return read;
}

void AddPageHeaders(const CConsoleFiles::File& file, WebResponse& response) {
    response.headers.emplace_back("Content-Type", file.type);
    response.headers.emplace_back("Content-Security-Policy", ConsolePolicy);
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.headers.emplace_back("ETag", file.etag);
}

}  // namespace

std::optional<std::string> ConsoleFileName(std::string_view path) {
    if (path == "/") return "index.html";
    if (path.rfind(StaticPrefix, 0) != 0) return std::nullopt;
    std::string_view rest = path.substr(StaticPrefix.size());
    std::size_t parts = 0;
    for (std::string_view left = rest;;) {
        const std::size_t slash = left.find('/');
        if (++parts > MaxParts || !GoodPart(left.substr(0, slash))) return std::nullopt;
        if (slash == std::string_view::npos) break;
        left = left.substr(slash + 1);
    }
    return std::string(rest);
}

std::string ConsoleFileType(std::string_view name) {
    static const std::array<std::pair<std::string_view, const char*>, 8> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"},
    }};
    for (const auto& [extension, type] : types)
        if (name.size() > extension.size() && name.ends_with(extension)) return type;
    return "application/octet-stream";
}

CConsoleFiles::CConsoleFiles(const QString& root) {
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString resource = it.next();
        const std::string name = resource.mid(root.size() + 1).toStdString();
        files_.emplace(name, ReadFile(resource, name));
    }
}

bool CConsoleFiles::Serves(std::string_view path) {
    return path == "/" || path.rfind(StaticPrefix, 0) == 0;
}

WebResponse CConsoleFiles::Get(const WebRequest& request) const {
    const auto name = ConsoleFileName(request.path);
    const auto found = name ? files_.find(*name) : files_.end();
    if (found == files_.end()) return TextResponse(404, "Not found");
    WebResponse response;
    AddPageHeaders(found->second, response);
    if (Matches(request.Header("If-None-Match"), found->second.etag)) {
        response.status = 304;
        return response;
    }
    response.body = found->second.body;
    return response;
}
