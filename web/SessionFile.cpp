#include "web/SessionFile.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/PrivateFiles.h"

namespace {

std::optional<KeptSession> SessionOf(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    const QByteArray digest = QByteArray::fromBase64(o.value("digest").toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    const auto role = ParseUserRole(o.value("role").toString().toStdString());
    const QString user = o.value("user").toString();
    const QString csrf = o.value("csrf").toString();
    if (!value.isObject() || digest.isEmpty() || !role || user.isEmpty() || csrf.isEmpty() ||
        !o.value("lastUse").isDouble())
        return std::nullopt;
    return KeptSession{digest.toStdString(), user.toStdString(), *role, csrf.toStdString(),
                       static_cast<std::int64_t>(o.value("lastUse").toDouble())};
}

std::optional<std::vector<KeptSession>> Parse(const QByteArray& bytes, std::string& why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonValue list = document.object().value("sessions");
    if (error.error != QJsonParseError::NoError || !list.isArray()) {
        why = "it is not a sessions file";
        return std::nullopt;
    }
    std::vector<KeptSession> sessions;
    for (const QJsonValue& value : list.toArray()) {
        auto session = SessionOf(value);
        if (!session) {
            why = "session " + std::to_string(sessions.size() + 1) + " cannot be read";
            return std::nullopt;
        }
        sessions.push_back(std::move(*session));
    }
    return sessions;
}

}  // namespace

std::string SessionsFilePath(const std::string& usersPath) {
    return std::filesystem::path(usersPath).replace_extension(".sessions").string();
}

std::optional<std::vector<KeptSession>> ReadSessionFile(const std::string& path,
                                                        std::string* failure) {
    std::string why;
    const int fd = OpenOwnPrivateFile(path, why);
    if (fd < 0 && why.empty()) return std::vector<KeptSession>();
    std::optional<std::vector<KeptSession>> sessions;
    if (fd >= 0) {
        std::string bytes;
        const bool read = ReadToEnd(fd, bytes);
        const int error = errno;
        close(fd);
        if (read) sessions = Parse(QByteArray::fromStdString(bytes), why);
        if (!read) why = std::string("it cannot be read (") + std::strerror(error) + ")";
    }
    if (!sessions && failure)
        *failure = "The web sessions file \"" + path + "\" is not used: " + why;
    return sessions;
}

bool WriteSessionFile(const std::string& path, const std::vector<KeptSession>& sessions,
                      std::string* failure) {
    QJsonArray list;
    for (const KeptSession& s : sessions) {
        list.append(QJsonObject{
            {"digest", QString::fromLatin1(QByteArray::fromStdString(s.digest).toBase64())},
            {"user", QString::fromStdString(s.user)},
            {"role", UserRoleName(s.role)},
            {"csrf", QString::fromStdString(s.antiForgeryToken)},
            {"lastUse", static_cast<double>(s.lastUse)}});
    }
    const QByteArray text = QJsonDocument(QJsonObject{{"sessions", list}}).toJson();
    return ReplacePrivateFile(path, text.toStdString(), failure);
}
