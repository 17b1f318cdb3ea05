#include "web/Sessions.h"

#include <sodium.h>

#include <algorithm>

#include "web/SessionFile.h"
#include "web/SodiumInit.h"

std::string RandomToken() {
    EnsureSodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    constexpr int Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, Variant)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, Variant);
    return text;
}

WallNow SystemWallNow() {
    return [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

CSessions::CSessions(SteadyNow now, WallNow wall) : now_(std::move(now)), wall_(std::move(wall)) {}

void CSessions::KeepIn(std::string path, const std::function<bool(const std::string& user)>& exists,
                       Reporter report) {
    std::string failure;
    const auto kept = ReadSessionFile(path, &failure);
    if (!kept && report) report(failure);
    const auto now = now_();
    const std::int64_t wall = wall_();
    const std::lock_guard lock(mutex_);
    path_ = std::move(path);
    report_ = std::move(report);
    for (const KeptSession& k : kept.value_or(std::vector<KeptSession>())) {
        const std::chrono::seconds idle(std::max<std::int64_t>(wall - k.lastUse, 0));
        if (idle >= IdleLimit || !exists(k.user)) continue;
        sessions_[k.digest] = Entry{WebSession{k.user, k.role, k.antiForgeryToken}, now - idle};
    }
    // Those dropped are dropped from the file too.
    SaveLocked(now);
}

void CSessions::SaveLocked(std::chrono::steady_clock::time_point now) {
    if (path_.empty()) return;
    savedAt_ = now;
    const std::int64_t wall = wall_();
    std::vector<KeptSession> kept;
    kept.reserve(sessions_.size());
    for (const auto& [digest, entry] : sessions_) {
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - entry.lastUse);
        kept.push_back({digest, entry.session.user, entry.session.role,
                        entry.session.antiForgeryToken, wall - idle.count()});
    }
    std::string failure;
    const bool saved = WriteSessionFile(path_, kept, &failure);
    if (!saved && !saveFailing_ && report_) report_("The web sessions cannot be kept: " + failure);
    saveFailing_ = !saved;
}

bool CSessions::SameToken(const std::string& a, const std::string& b) {
    // The length of a token is no secret (all are 43 characters); its content is.
    if (a.size() != b.size()) return false;
    EnsureSodium();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string CSessions::Digest(const std::string& token) {
    EnsureSodium();
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

CSessions::Created CSessions::Create(const std::string& user, UserRole role) {
    Created created{RandomToken(), WebSession{user, role, RandomToken()}};
    const auto now = now_();
    const std::lock_guard lock(mutex_);
    DropExpired(now);
    if (sessions_.size() >= MaxSessions) DropLongestIdle();
    sessions_[Digest(created.token)] = Entry{created.session, now};
    SaveLocked(now);
    return created;
}

std::optional<WebSession> CSessions::Use(const std::string& token) {
    const std::string key = Digest(token);
    const auto now = now_();
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return std::nullopt;
    if (now - found->second.lastUse >= IdleLimit) {
        sessions_.erase(found);
        SaveLocked(now);
        return std::nullopt;
    }
    found->second.lastUse = now;
    const WebSession session = found->second.session;
    if (now - savedAt_ >= UseSaveInterval) SaveLocked(now);
    return session;
}

void CSessions::End(const std::string& token) {
    const std::string key = Digest(token);
    const std::lock_guard lock(mutex_);
    if (sessions_.erase(key) != 0) SaveLocked(now_());
}

void CSessions::EndAllOf(const std::string& user) {
    const std::lock_guard lock(mutex_);
    if (std::erase_if(sessions_,
                      [&](const auto& item) { return item.second.session.user == user; }))
        SaveLocked(now_());
}

void CSessions::DropExpired(std::chrono::steady_clock::time_point now) {
    std::erase_if(sessions_,
                  [&](const auto& item) { return now - item.second.lastUse >= IdleLimit; });
}

void CSessions::DropLongestIdle() {
    const auto oldest = std::min_element(
        sessions_.begin(), sessions_.end(),
        [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    if (oldest != sessions_.end()) sessions_.erase(oldest);
}
