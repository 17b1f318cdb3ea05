#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "web/SteadyNow.h"
#include "web/UserStore.h"

struct WebSession {
    std::string user;
    UserRole role = UserRole::Viewer;
    // Sent back by the console with each request that acts, so that another site cannot act
    // through the browser's cookie.
    std::string antiForgeryToken;
};

// The wall clock in seconds since 1970, which the sessions file counts idle times in.
using WallNow = std::function<std::int64_t()>;
WallNow SystemWallNow();

// The signed-in browsers: each session is known by a random token (the cookie's value) and
// ends after 12 hours without a request. Only a digest of each token is kept, as the key, so
// that the table's lookup tells an attacker nothing of how much of a guess was right, and the
// table can be kept in a file that lets nobody in. Thread-safe.
class CSessions {
public:
    static constexpr std::chrono::hours IdleLimit{12};
    // Sessions are made only after a right password, but a script that signs in on every run
    // must not grow the table without end: past this, the longest idle one goes.
    static constexpr std::size_t MaxSessions = 1000;
    // How often a request's use alone (which only moves the idle time) writes the file.
    static constexpr std::chrono::minutes UseSaveInterval{1};

    explicit CSessions(SteadyNow now = SystemSteadyNow(), WallNow wall = SystemWallNow());

    using Reporter = std::function<void(const std::string& problem)>;
    // From now on keeps the table in the file at path: takes the sessions there (but those of
    // users for whom exists says false, and those idle past the limit), and writes the table
    // whenever a session is made or ended, and at most once a minute for uses. A file that
    // cannot be used, and the first of a run of failed writes, go to report; the table then
    // starts empty. Call once, before the table is used.
    void KeepIn(std::string path, const std::function<bool(const std::string& user)>& exists,
                Reporter report);

    struct Created {
        std::string token;
        WebSession session;
    };
    Created Create(const std::string& user, UserRole role);
    // The session of token, which counts as a use (its idle time starts again); nullopt when
    // there is none or it has expired.
    std::optional<WebSession> Use(const std::string& token);
    void End(const std::string& token);
    // Ends every session of user, after the account was removed or changed.
    void EndAllOf(const std::string& user);

    static bool SameToken(const std::string& a, const std::string& b);

private:
    struct Entry {
        WebSession session;
        std::chrono::steady_clock::time_point lastUse;
    };
    using Table = std::unordered_map<std::string, Entry>;  // by the token's digest

    static std::string Digest(const std::string& token);
    void DropExpired(std::chrono::steady_clock::time_point now);
    void DropLongestIdle();
    // Writes the table when it is kept in a file; the caller holds the lock.
    void SaveLocked(std::chrono::steady_clock::time_point now);

    SteadyNow now_;
    WallNow wall_;
    std::mutex mutex_;
    Table sessions_;
    std::string path_;  // empty: not kept
    Reporter report_;
    std::chrono::steady_clock::time_point savedAt_{};
    bool saveFailing_ = false;
};

// 32 random bytes from the system's generator, URL-safe base64 without padding (43 characters).
std::string RandomToken();
